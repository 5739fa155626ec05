// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "driver/bytes.h"
#include "tests/support/address_map.h"
#include "tests/support/case_name.h"
#include "tests/support/element_data.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// The two record layouts, 100 and 156 bytes. The 56 bytes between them are the vendor (8), product
// (16) and serial number (32) fields. The decoder uses one size for the whole output, so the tests
// reckon offsets and room in multiples of these.
constexpr ULONG Small = sizeof(CHANGER_ELEMENT_STATUS);
constexpr ULONG Large = sizeof(CHANGER_ELEMENT_STATUS_EX);

// Transport 0x10-0x13 and slots 0x12-0x1B overlap; the import/export range runs
// past 0xFFFF; the drives have a first address but no elements.
ELEMENT_ADDRESS_MAP testMap() {
  // An element's number needs only its type's first address, while the lookup of a source address
  // needs the count too. So a drive descriptor at 0x100 decodes as drive 0 although the drives'
  // count is 0, and a source address of 0x100 matches no range.
  return addressMap({.transportFirst = 0x10, .transportCount = 4, .slotFirst = 0x12, .slotCount = 10,
                     .ieFirst = 0xFFF0, .ieCount = 0x20, .driveFirst = 0x100, .driveCount = 0},
                    0x10);
}

// The default length leaves room for a drive identifier whatever the page's type. When a slot page
// shows no identifier, it is therefore the type that kept it out and not a lack of bytes.
ReportSpec onePage(std::uint8_t type, DescriptorSpec descriptor, bool volumeTags = false,
                   std::uint16_t length = DriveDescriptorLength) {
  return ReportSpec({PageSpec(type, volumeTags, length, {descriptor})});
}

// Decodes a report for N elements with room for N records of the larger size.
Decoded decodeFor(const ReportSpec& report, ULONG n, bool volumeTagInfo = true) {
  // n * Large is the least output that still gives large records, so the tests can look at the
  // identification fields.
  return decode(elementStatusData(report), testMap(), n, volumeTagInfo, n * Large);
}

// Takes exactly length bytes and does not stop at a zero, unlike a string built from the pointer
// alone.
std::string text(const UCHAR* bytes, std::size_t length) { return std::string(bytes, bytes + length); }
bool allZero(const UCHAR* bytes, std::size_t length) {
  return std::all_of(bytes, bytes + length, [](UCHAR b) { return b == 0; });
}

// ---- exception codes -----------------------------------------------------------

struct ExceptionCase {
  std::uint8_t asc;
  std::uint8_t ascq;
  ULONG code;
};

// googletest finds this overload through the argument's type and uses it to show the parameter of
// a failing case; without it the struct would be printed as raw bytes.
void PrintTo(const ExceptionCase& c, std::ostream* os) {
  *os << "ASC " << std::hex << unsigned{c.asc} << "h ASCQ " << unsigned{c.ascq} << "h";
}

class MapExceptionCodeTest : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(MapExceptionCodeTest, TranslatesSenseCodeAndQualifier) {
  DescriptorSpec d;
  d.asc = GetParam().asc;
  d.ascq = GetParam().ascq;
  // Twelve bytes are enough for this call: the sense code and qualifier stand in bytes 4 and 5 of
  // a descriptor, before any tag.
  const Bytes descriptor = descriptorBytes(d, PageSpec(ChangerSlot, false, 12));
  EXPECT_EQ(MapExceptionCode(descriptor.data()), GetParam().code);
}

// Code 00h gives 0 whatever the qualifier. Codes 30h and 3Bh give an error only for the qualifiers
// they know and 0 for others, while the remaining codes give ERROR_UNHANDLED_ERROR. Qualifiers 03h
// and 83h both stand for an absent slot but 13h does not, so the low four bits alone must not
// decide.
INSTANTIATE_TEST_SUITE_P(
    Codes, MapExceptionCodeTest,
    ::testing::Values(ExceptionCase{0x00, 0x00, 0}, ExceptionCase{0x00, 0x7F, 0},
                      ExceptionCase{0x30, 0x03, ERROR_SLOT_NOT_PRESENT},
                      ExceptionCase{0x30, 0x83, ERROR_SLOT_NOT_PRESENT}, ExceptionCase{0x30, 0x00, 0},
                      ExceptionCase{0x30, 0x13, 0}, ExceptionCase{0x3B, 0x12, ERROR_LABEL_QUESTIONABLE},
                      ExceptionCase{0x3B, 0x0E, 0}, ExceptionCase{0x04, 0x00, ERROR_UNHANDLED_ERROR},
                      ExceptionCase{0x83, 0x03, ERROR_UNHANDLED_ERROR},
                      ExceptionCase{0xFF, 0xFF, ERROR_UNHANDLED_ERROR}));

// ---- one descriptor ------------------------------------------------------------

struct FlagCase {
  const char* name;
  std::uint8_t status;
  std::uint8_t bus;
  std::uint8_t sourceFlags;
  ULONG flags;
  friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
};

class DescriptorFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DescriptorFlagsTest, SelectsThePlatformFlags) {
  const FlagCase& c = GetParam();
  DescriptorSpec d;
  d.address = 0x13;
  d.status = c.status;
  d.bus = c.bus;
  d.sourceFlags = c.sourceFlags;
  // The page has no tags and none are asked for, so only the three bytes under test can set flags.
  // With tags in play, a full element whose tag is blank would gain ELEMENT_STATUS_EXCEPT. Address
  // 0x13 lies in the transport range, as number 3.
  const Decoded out = decodeFor(onePage(ChangerTransport, d), 1, false);
  EXPECT_FLAGS(c.flags, out.records[0].Flags);
}

// NotReported sets exactly the bits that the single cases leave out: F2h is the complement of the
// status bits 01h, 04h and 08h, 4Fh that of the bus bits 10h, 20h and 80h, and 3Fh that of 40h and
// 80h. A decoder that copied a byte instead of picking bits would fail there.
INSTANTIATE_TEST_SUITE_P(
    Bits, DescriptorFlagsTest,
    ::testing::Values(FlagCase{"Full", element_bit::Full, 0, 0, ELEMENT_STATUS_FULL},
                      FlagCase{"Except", element_bit::Except, 0, 0, ELEMENT_STATUS_EXCEPT},
                      FlagCase{"Access", element_bit::Access, 0, 0, ELEMENT_STATUS_ACCESS},
                      FlagCase{"LunValid", 0, bus_bit::LunValid, 0, ELEMENT_STATUS_LUN_VALID},
                      FlagCase{"IdValid", 0, bus_bit::IdValid, 0, ELEMENT_STATUS_ID_VALID},
                      FlagCase{"NotBus", 0, bus_bit::NotBus, 0, ELEMENT_STATUS_NOT_BUS},
                      FlagCase{"Invert", 0, 0, 0x40, ELEMENT_STATUS_INVERT},
                      FlagCase{"SValid", 0, 0, 0x80, ELEMENT_STATUS_SVALID},
                      // IMPEXP, EXENAB, INENAB, the reserved bits and the LUN itself select nothing.
                      FlagCase{"NotReported", 0xF2, 0x4F, 0x3F, 0},
                      FlagCase{"All", 0xFF, 0xFF, 0xFF,
                               ELEMENT_STATUS_FULL | ELEMENT_STATUS_EXCEPT | ELEMENT_STATUS_ACCESS |
                                   ELEMENT_STATUS_LUN_VALID | ELEMENT_STATUS_ID_VALID | ELEMENT_STATUS_NOT_BUS |
                                   ELEMENT_STATUS_INVERT | ELEMENT_STATUS_SVALID}),
    caseName<FlagCase>);

TEST(DecodeDescriptor, BusAddressAndLunOnlyWhenMarkedValid) {
  DescriptorSpec d;
  d.targetId = 5;
  d.bus = 0x0B;  // LUN 3 and the reserved bit 3, neither marked valid
  EXPECT_EQ(decodeFor(onePage(ChangerSlot, d), 1).records[0].TargetId, 0);
  EXPECT_EQ(decodeFor(onePage(ChangerSlot, d), 1).records[0].Lun, 0);

  // With the valid bits set, the LUN is the low three bits of 0Bh, which is 3. A mask that also
  // kept the reserved bit 3 would give 11.
  d.bus = 0x0B | bus_bit::IdValid | bus_bit::LunValid;
  const Decoded out = decodeFor(onePage(ChangerSlot, d), 1);
  EXPECT_EQ(out.records[0].TargetId, 5);
  EXPECT_EQ(out.records[0].Lun, 3);
}

TEST(DecodeDescriptor, ElementNumberIsTheAddressLessTheFirstAddressIn32Bits) {
  DescriptorSpec d;
  d.address = 0x1B;
  Decoded out = decodeFor(onePage(ChangerSlot, d), 1);
  EXPECT_EQ(out.records[0].Element.ElementType, ChangerSlot);
  EXPECT_EQ(out.records[0].Element.ElementAddress, 9u);

  // 0x11 - 0x12 is -1, which is 0xFFFFFFFF in 32 bits; a subtraction cut to 16 bits would give
  // 0xFFFF. The element is still reported, not dropped, although it lies outside the slots' range.
  d.address = 0x11;  // below the slots' first address
  out = decodeFor(onePage(ChangerSlot, d), 1);
  EXPECT_EQ(out.records[0].Element.ElementAddress, 0xFFFFFFFFu);
}

TEST(DecodeDescriptor, ExceptionCodeOnlyWithExcept) {
  DescriptorSpec d;
  // A sense code without the EXCEPT bit is ignored: it reaches ExceptionCode only once the bit is
  // set below.
  d.asc = 0x04;
  EXPECT_EQ(decodeFor(onePage(ChangerSlot, d), 1).records[0].ExceptionCode, 0u);
  d.status = element_bit::Except;
  EXPECT_EQ(decodeFor(onePage(ChangerSlot, d), 1).records[0].ExceptionCode, ERROR_UNHANDLED_ERROR);
  d.asc = 0x00;  // EXCEPT without a code: the flag, and code 0
  const Decoded out = decodeFor(onePage(ChangerSlot, d), 1);
  EXPECT_FLAGS(ELEMENT_STATUS_EXCEPT, out.records[0].Flags);
  EXPECT_EQ(out.records[0].ExceptionCode, 0u);
}

// ---- the source of a medium ------------------------------------------------------

struct SourceCase {
  std::uint16_t source;
  ELEMENT_TYPE type;
  // Counted from the first address of the type found. For AllElements there is no range to count
  // from, so this is the source address itself.
  ULONG number;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << "source address " << std::hex << c.source << "h"; }

class SourceAddressTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceAddressTest, FindsTheFirstTypeWhoseRangeHoldsIt) {
  DescriptorSpec d;
  // This bit marks the source address as valid; without it the decoder does not look at the
  // address.
  d.sourceFlags = 0x80;
  d.source = GetParam().source;
  const CHANGER_ELEMENT_STATUS_EX record = decodeFor(onePage(ChangerDrive, d), 1).records[0];
  EXPECT_EQ(record.SrcElementAddress.ElementType, GetParam().type);
  EXPECT_EQ(record.SrcElementAddress.ElementAddress, GetParam().number);
}

// Types are tried in ascending order: 0x12 is transport 2 and also slot 0, and transport wins. The
// end of a range is exclusive, so 0x1B is slot 9 and 0x1C, which is 0x12 + 10, is nothing. The
// wrap case needs sums wider than 16 bits: in 16 bits 0x0005 - 0xFFF0 is 0x15, which is below the
// count 0x20 and would pass for an import/export element.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SourceAddressTest,
    ::testing::Values(SourceCase{0x10, ChangerTransport, 0},
                      SourceCase{0x12, ChangerTransport, 2},  // overlap: the lower type number wins
                      SourceCase{0x13, ChangerTransport, 3}, SourceCase{0x14, ChangerSlot, 2},
                      SourceCase{0x1B, ChangerSlot, 9},
                      SourceCase{0x1C, AllElements, 0x1C},   // first address + count lies outside
                      SourceCase{0x0F, AllElements, 0x0F},   // below every range
                      SourceCase{0xFFF5, ChangerIEPort, 5},
                      SourceCase{0x0005, AllElements, 5},    // the range past 0xFFFF does not wrap
                      SourceCase{0x100, AllElements, 0x100}  // a type without elements never matches
                      ));

TEST(DecodeDescriptor, SourceIgnoredWithoutSValid) {
  DescriptorSpec d;
  // 0x14 would be slot 2 if it were marked valid. An unmarked source gives number 0, whereas a
  // marked one outside the ranges keeps its address.
  d.source = 0x14;
  const CHANGER_ELEMENT_STATUS_EX record = decodeFor(onePage(ChangerDrive, d), 1).records[0];
  EXPECT_EQ(record.SrcElementAddress.ElementType, AllElements);
  EXPECT_EQ(record.SrcElementAddress.ElementAddress, 0u);
}

// ---- volume tags ---------------------------------------------------------------

struct TagCase {
  const char* name;
  std::uint8_t status;
  // The page says whether its descriptors carry tags, and volumeTagInfo whether the caller wants
  // them. Both must be true before a tag is judged: with either one false, a full element gets
  // neither the PVOLTAG flag nor the error for an unreadable label.
  bool pageVolumeTags;
  bool volumeTagInfo;
  Bytes tag;
  ULONG flags;
  ULONG exceptionCode;
  bool copied;
  friend void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }
};

// The test for a blank label looks at the first 14 bytes only. Here the 22 bytes after them are
// filled and the label still counts as unreadable; oneByteTag(13) marks the other side of that
// boundary, with one filled byte in the last place that counts.
Bytes blankPrefixTag() {
  Bytes tag(36, 0);
  std::fill(tag.begin() + 14, tag.end(), 'X');
  return tag;
}

Bytes oneByteTag(std::size_t position) {
  Bytes tag(36, 0);
  tag[position] = 'Q';
  return tag;
}

class VolumeTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(VolumeTagTest, ReportsReadableAndUnreadableLabels) {
  const TagCase& c = GetParam();
  DescriptorSpec d;
  d.status = c.status;
  // Every case carries 3Bh/12h, the code for a questionable label, but it shows in the record only
  // where the status has the EXCEPT bit.
  d.asc = 0x3B;
  d.ascq = 0x12;
  d.tag = c.tag;
  const CHANGER_ELEMENT_STATUS_EX record =
      decodeFor(onePage(ChangerSlot, d, c.pageVolumeTags), 1, c.volumeTagInfo).records[0];
  EXPECT_FLAGS(c.flags, record.Flags);
  EXPECT_EQ(record.ExceptionCode, c.exceptionCode);
  if (c.copied) {
    // All 36 bytes are compared, so the reserved bytes and the sequence number behind the
    // identifier have to be copied as well.
    EXPECT_EQ(Bytes(record.PrimaryVolumeID, record.PrimaryVolumeID + 36), c.tag);
  } else {
    EXPECT_TRUE(allZero(record.PrimaryVolumeID, 36));
  }
  EXPECT_TRUE(allZero(record.AlternateVolumeID, 36));
}

constexpr std::uint8_t FullExcept = element_bit::Full | element_bit::Except;

// A blank tag is an error only on a full element; on an empty one it sets nothing. The error for
// an unreadable label replaces the code the descriptor brought along, since the record has one
// place for both. A readable tag leaves that code alone, so the questionable label is copied and
// flagged too.
INSTANTIATE_TEST_SUITE_P(
    Tags, VolumeTagTest,
    ::testing::Values(
        TagCase{"Readable", element_bit::Full, true, true, volumeTag("TQ0042L8"),
                ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG, 0, true},
        TagCase{"BlankFirst14", element_bit::Full, true, true, blankPrefixTag(),
                ELEMENT_STATUS_FULL | ELEMENT_STATUS_EXCEPT, ERROR_LABEL_UNREADABLE, false},
        TagCase{"LastOfFirst14", element_bit::Full, true, true, oneByteTag(13),
                ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG, 0, true},
        TagCase{"Empty", 0, true, true, Bytes(36, 0), 0, 0, false},
        TagCase{"NotAskedFor", element_bit::Full, true, false, volumeTag("TQ0042L8"), ELEMENT_STATUS_FULL, 0, false},
        TagCase{"PageWithoutTags", element_bit::Full, false, true, volumeTag("TQ0042L8"), ELEMENT_STATUS_FULL, 0,
                false},
        TagCase{"UnreadableReplacesQuestionable", FullExcept, true, true, Bytes(36, 0),
                ELEMENT_STATUS_FULL | ELEMENT_STATUS_EXCEPT, ERROR_LABEL_UNREADABLE, false},
        TagCase{"QuestionableButRead", FullExcept, true, true, volumeTag("TQ0042L8"),
                ELEMENT_STATUS_FULL | ELEMENT_STATUS_EXCEPT | ELEMENT_STATUS_PVOLTAG, ERROR_LABEL_QUESTIONABLE, true}),
    caseName<TagCase>);

// ---- drive identifiers ---------------------------------------------------------

// Bytes 52 to 87 numbered 1 to 36, so that every copy shows where it came from.
Bytes numberedIdentifier() {
  // The numbering starts at 1, so a byte left at zero in the record cannot pass for a copied one.
  // The vendor is 1 to 8, the product 9 to 24 and the serial number 25 to 36.
  Bytes identifier(36);
  std::iota(identifier.begin(), identifier.end(), std::uint8_t{1});
  return identifier;
}

struct IdentifierCase {
  std::uint8_t length;
  bool vendor;
  bool product;
  std::size_t serial;  // bytes copied from descriptor byte 76
};

void PrintTo(const IdentifierCase& c, std::ostream* os) { *os << "identifier length " << unsigned{c.length}; }

class DriveIdentifierTest : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(DriveIdentifierTest, TakesWhatTheLengthAllows) {
  const IdentifierCase& c = GetParam();
  DescriptorSpec d;
  d.identifierLength = c.length;
  // All 36 bytes are present whatever length is declared, so a decoder that ignored the length
  // would copy bytes that the expectations leave zero.
  d.identifier = numberedIdentifier();
  const CHANGER_ELEMENT_STATUS_EX record = decodeFor(onePage(ChangerDrive, d, true), 1).records[0];

  const Bytes id = numberedIdentifier();
  EXPECT_EQ(Bytes(record.VendorIdentification, record.VendorIdentification + 8),
            c.vendor ? Bytes(id.begin(), id.begin() + 8) : Bytes(8, 0));
  EXPECT_EQ(Bytes(record.ProductIdentification, record.ProductIdentification + 16),
            c.product ? Bytes(id.begin() + 8, id.begin() + 24) : Bytes(16, 0));
  Bytes serial(32, 0);
  std::copy_n(id.begin() + 24, c.serial, serial.begin());
  EXPECT_EQ(Bytes(record.SerialNumber, record.SerialNumber + 32), serial);
  // The flag follows the serial number alone: a record with vendor and product but no serial
  // number does not carry it.
  EXPECT_EQ((record.Flags & ELEMENT_STATUS_PRODUCT_DATA) != 0, c.serial != 0);
}

// The vendor needs a length of 8 and the product one of 24. What remains behind them must be
// exactly 10 or 12 to count as a serial number: 34 - 24 is 10, and 36 - 24 is 12. Below 24 the
// product is left out and the rest counts from the vendor: 20 - 8 is 12, still copied from byte
// 76. Length 255 leaves 231, so no serial number is taken.
INSTANTIATE_TEST_SUITE_P(Lengths, DriveIdentifierTest,
                         ::testing::Values(IdentifierCase{36, true, true, 12}, IdentifierCase{34, true, true, 10},
                                           IdentifierCase{24, true, true, 0}, IdentifierCase{20, true, false, 12},
                                           IdentifierCase{18, true, false, 10}, IdentifierCase{12, true, false, 0},
                                           IdentifierCase{7, false, false, 0}, IdentifierCase{0, false, false, 0},
                                           IdentifierCase{255, true, true, 0},
                                           // 9, 11 and 13 bytes left for the serial number: none taken.
                                           IdentifierCase{33, true, true, 0}, IdentifierCase{35, true, true, 0},
                                           IdentifierCase{37, true, true, 0}, IdentifierCase{19, true, false, 0}));

TEST(DriveIdentifier, OnlyForDrivePagesWithLargeRecords) {
  DescriptorSpec d;
  d.identifierLength = 36;
  d.identifier = numberedIdentifier();

  const Decoded slotPage = decodeFor(onePage(ChangerSlot, d), 1);
  EXPECT_FLAGS(0u, slotPage.records[0].Flags);
  // The 56 bytes run over the vendor, product and serial number fields, which follow one another
  // in the record.
  EXPECT_TRUE(allZero(slotPage.records[0].VendorIdentification, 56));

  // One byte short of a large record: 100-byte records, no identifier, nothing written past them.
  const Decoded small = decode(elementStatusData(onePage(ChangerDrive, d)), testMap(), 1, true, Large - 1);
  EXPECT_EQ(small.recordSize, Small);
  EXPECT_FLAGS(0u, small.records[0].Flags);
  EXPECT_TRUE(allZero(small.output.data() + Small, small.output.size() - Small));
}

// Where the identification header stands for each pair of tag bits. The offsets
// are written out here rather than taken from the builder, so that the builder
// and the decoder cannot agree on a wrong place.
struct TagBitsCase {
  const char* name;
  bool primary;    // PVOLTAG
  bool alternate;  // AVOLTAG
  // Offset in the descriptor: 12 bytes of status and source come first, then 36 for each tag the
  // page declares, which gives 12, 48 or 84.
  std::size_t header;
  friend void PrintTo(const TagBitsCase& c, std::ostream* os) { *os << c.name; }
};

class IdentifierPlaceTest : public ::testing::TestWithParam<TagBitsCase> {};

TEST_P(IdentifierPlaceTest, FollowsTheVolumeTagsThePageHolds) {
  const TagBitsCase& c = GetParam();
  // 124 bytes are just enough for the farthest place: 84 of status and tags, 4 of identification
  // header and 36 of identifier.
  PageSpec page(ChangerDrive, c.primary, 124, {DescriptorSpec{}});
  page.alternateTags = c.alternate;
  Bytes data = elementStatusData(ReportSpec({page}));
  const Bytes id = numberedIdentifier();
  // The descriptor starts at byte 16, after the 8-byte data header and the 8-byte page header. The
  // identifier's length is the fourth byte of its header and the identifier follows at once: with
  // one tag these are descriptor bytes 51 and 52.
  data[16 + c.header + 3] = 36;
  std::copy(id.begin(), id.end(), data.begin() + static_cast<std::ptrdiff_t>(16 + c.header + 4));
  // The data ends with the serial number's last byte: a read one further is caught.
  data.resize(16 + c.header + 4 + id.size());

  // Volume tags are not asked for here, yet the header's place still has to follow the page's tag
  // bits: the bytes are there whether the caller wants them or not.
  const CHANGER_ELEMENT_STATUS_EX record = decode(data, testMap(), 1, false, Large).records[0];
  EXPECT_EQ(Bytes(record.VendorIdentification, record.VendorIdentification + 8), Bytes(id.begin(), id.begin() + 8));
  EXPECT_EQ(Bytes(record.ProductIdentification, record.ProductIdentification + 16),
            Bytes(id.begin() + 8, id.begin() + 24));
  EXPECT_EQ(Bytes(record.SerialNumber, record.SerialNumber + 12), Bytes(id.begin() + 24, id.end()));
  EXPECT_FLAGS(ELEMENT_STATUS_PRODUCT_DATA, record.Flags);
}

INSTANTIATE_TEST_SUITE_P(TagBits, IdentifierPlaceTest,
                         ::testing::Values(TagBitsCase{"PrimaryOnlyAsEver", true, false, 48},
                                           TagBitsCase{"NoTagsFromALibraryIgnoringVoltag", false, false, 12},
                                           TagBitsCase{"AlternateOnly", false, true, 48},
                                           TagBitsCase{"BothTags", true, true, 84}),
                         caseName<TagBitsCase>);

// ---- record size ---------------------------------------------------------------

struct SizeCase {
  ULONG n;
  ULONG outputLength;
  ULONG recordSize;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << "N " << c.n << ", output length " << c.outputLength; }

class RecordSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RecordSizeTest, LargeRecordsWhenNOfThemFit) {
  const SizeCase& c = GetParam();
  const Decoded out = decode(elementStatusData(ReportSpec({PageSpec(ChangerSlot, true, 52, {slot(0x12)})})),
                             testMap(), c.n, true, c.outputLength);
  EXPECT_EQ(out.recordSize, c.recordSize);
  // The report holds one slot, so one record appears if a record of the chosen size fits and none
  // otherwise. For N 0 and 50 bytes the large size is chosen although not even one such record has
  // room.
  EXPECT_EQ(out.reported(), c.outputLength >= c.recordSize ? 1u : 0u);
}

// Three large records take 468 bytes; with 467 the decoder falls back to 100-byte records for all
// of them. N 0 needs no room, so it gets the large size.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordSizeTest,
                         ::testing::Values(SizeCase{3, 3 * Large, Large}, SizeCase{3, 3 * Large - 1, Small},
                                           SizeCase{0, 0, Large}, SizeCase{0, 50, Large},
                                           // N x 156 wraps to 0 in 32 bits
                                           SizeCase{0x40000000, 2 * Large, Small}));

// ---- the walk over pages -------------------------------------------------------

PageSpec slots(std::size_t count, std::uint16_t first = 0x12) {
  PageSpec page(ChangerSlot, true, TaggedDescriptorLength);
  for (std::size_t i = 0; i < count; ++i) page.descriptors.push_back(slot(static_cast<std::uint16_t>(first + i)));
  return page;
}

PageSpec emptyPage(std::uint8_t type = ChangerIEPort) { return PageSpec(type, false, TaggedDescriptorLength); }

// Each drive has a tag and a whole identifier, so it decodes with the PVOLTAG and PRODUCT_DATA
// flags set together.
PageSpec drives(std::size_t count) {
  PageSpec page(ChangerDrive, true, DriveDescriptorLength);
  for (std::size_t i = 0; i < count; ++i) {
    DescriptorSpec d = slot(static_cast<std::uint16_t>(0x100 + i), "DRIVE");
    d.identifierLength = 36;
    d.identifier = numberedIdentifier();
    page.descriptors.push_back(d);
  }
  return page;
}

struct WalkCase {
  const char* name;
  ReportSpec report;
  std::vector<ELEMENT_TYPE> types;  // of the records reported, in order
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, FollowsTheElementsAvailableCount) {
  const WalkCase& c = GetParam();
  // There is room for 8 records and no case has more than 5 elements to report, so the page count
  // or a type code ends the walk, never the output.
  const Decoded out = decodeFor(c.report, 8);
  ASSERT_EQ(out.reported(), c.types.size());
  for (std::size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(out.records[i].Element.ElementType, c.types[i]) << i;
}

// Only the type code of a slot page is changed. The addresses stay those of slots, which does no
// harm where only the types or the number of records are compared.
PageSpec typed(std::uint8_t type, std::size_t count) {
  PageSpec page = slots(count);
  page.typeCode = type;
  return page;
}

// The number after the pages is the header's count of available elements. Each page takes its
// descriptors off it, an empty page takes one, and the walk goes on while something is left. In
// EmptyPagesCountOneEach 5 becomes 3, 2 and then 0, so the drive page is not reached. The count is
// looked at between pages only: the first page is decoded even for 0, and a page once begun is
// decoded to its end.
const WalkCase walkCases[] = {
    {"EmptyFirstPageCountsOne", {{emptyPage(), slots(2)}, 1}, {}},
    {"FirstPageDecodedWhateverTheCount", {{slots(2), slots(1)}, 0}, {ChangerSlot, ChangerSlot}},
    {"EmptyPagesCountOneEach",
     {{typed(ChangerTransport, 2), emptyPage(), typed(ChangerSlot, 2), typed(ChangerDrive, 1)}, 5},
     {ChangerTransport, ChangerTransport, ChangerSlot, ChangerSlot}},
    {"LastPageDecodedWholly", {{typed(ChangerTransport, 2), typed(ChangerSlot, 3)}, 3},
     {ChangerTransport, ChangerTransport, ChangerSlot, ChangerSlot, ChangerSlot}},
    {"DefaultCountsReachEveryPage",
     {{typed(ChangerTransport, 1), emptyPage(), drives(2), typed(ChangerSlot, 2)}},
     {ChangerTransport, ChangerDrive, ChangerDrive, ChangerSlot, ChangerSlot}},
    // A type code outside the map ends the walk; what came before stays.
    {"TypeSevenEndsTheWalk", {{typed(ChangerSlot, 1), typed(7, 1), typed(ChangerDrive, 1)}},
     {ChangerSlot}},
    {"EmptyTypeSevenEndsTheWalk", {{typed(ChangerSlot, 1), emptyPage(7), typed(ChangerDrive, 1)}}, {ChangerSlot}},
    {"DoorAndKeypadPages", {{typed(ChangerDoor, 1), typed(ChangerKeypad, 1)}}, {ChangerDoor, ChangerKeypad}},
};

INSTANTIATE_TEST_SUITE_P(Pages, WalkTest, ::testing::ValuesIn(walkCases),
                         caseName<WalkCase>);

struct LargePageCase {
  const char* name;
  std::uint16_t descriptorLength;
  std::uint16_t descriptors;
  std::uint32_t byteCount;  // of the page's descriptor data
  friend void PrintTo(const LargePageCase& c, std::ostream* os) { *os << c.name; }
};

class LargePageTest : public ::testing::TestWithParam<LargePageCase> {};

// The page's byte count is 24 bits wide: a page of 64 KiB or more, as some 1,300
// tagged slots make, keeps every descriptor.
TEST_P(LargePageTest, ByteCountTakesAll24Bits) {
  const LargePageCase& c = GetParam();
  PageSpec page(ChangerSlot, true, c.descriptorLength);
  for (std::uint16_t i = 0; i < c.descriptors; ++i) {
    page.descriptors.push_back(slot(static_cast<std::uint16_t>(0x12 + i)));
  }
  const ReportSpec report({page});
  // Byte 13 is the 8-byte data header plus byte 5 of the page header, where the 24-bit count
  // starts. Without this check a builder that cut the count short would make the test pass or fail
  // for the wrong reason.
  ASSERT_EQ(Be24(elementStatusData(report).data() + 13), c.byteCount) << "the page built is not the one meant";

  const Decoded out = decodeFor(report, c.descriptors);
  ASSERT_EQ(out.reported(), c.descriptors) << "page of " << c.byteCount << " bytes";
  // The last descriptor's number is one less than the count because the addresses start at the
  // slots' first one. It proves that the walk arrived at the end of the page and not merely that
  // enough records were filled.
  EXPECT_EQ(out.records.back().Element.ElementAddress, c.descriptors - 1u);
  EXPECT_EQ(text(out.records.back().PrimaryVolumeID, 8), "TQ0001L8");
}

// 255 x 257 is 65535, the most that 16 bits hold, and 256 x 256 is 65536, which 16 bits would turn
// into 0. At 52 bytes each, 1261 tagged slots make 65572 bytes, the smallest number of them to
// pass 64 KiB; cut to 16 bits that would be 36, less than one descriptor.
INSTANTIATE_TEST_SUITE_P(Pages, LargePageTest,
                         ::testing::Values(LargePageCase{"JustBelow64KiB", 255, 257, 0xFFFF},
                                           LargePageCase{"Exactly64KiB", 256, 256, 0x10000},
                                           LargePageCase{"TaggedSlotsPast64KiB", TaggedDescriptorLength, 1261,
                                                         1261 * TaggedDescriptorLength}),
                         caseName<LargePageCase>);

TEST(Walk, RecordsFollowOneAnotherAcrossPages) {
  // The slots start at 0x14, so their numbers are 2 and 3 while their records are 0 and 1: a
  // record's place follows the order of the report and not the element number. The empty page in
  // between uses up no record.
  const Decoded out = decodeFor(ReportSpec{{slots(2, 0x14), emptyPage(), drives(1)}}, 3);
  ASSERT_EQ(out.recordSize, Large);
  EXPECT_EQ(out.records[0].Element.ElementAddress, 2u);
  EXPECT_EQ(text(out.records[0].PrimaryVolumeID, 8), "TQ0001L8");
  EXPECT_EQ(out.records[1].Element.ElementAddress, 3u);
  EXPECT_EQ(out.records[2].Element.ElementType, ChangerDrive);
  EXPECT_EQ(out.records[2].Element.ElementAddress, 0u);
  EXPECT_FLAGS(ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG | ELEMENT_STATUS_PRODUCT_DATA, out.records[2].Flags);
}

TEST(Walk, FewerElementsThanAskedForLeavesTheRestZero) {
  const Decoded out = decodeFor(ReportSpec{{slots(2)}}, 5);
  EXPECT_EQ(out.records.size(), 5u);
  // Asking for more than there is counts as no error: the number reported is 2, and the three
  // records behind stay zero.
  EXPECT_EQ(out.reported(), 2u);
  EXPECT_TRUE(allZero(out.output.data() + 2 * Large, 3 * Large));
}

TEST(Walk, EveryTypeCodeOutsideTheMapReportsNothing) {
  // The counter is wider than the type code on purpose: a std::uint8_t is never greater than 0xFF,
  // so the loop would not end. The slot page after the unknown one shows that the walk stops there
  // instead of skipping to the next page.
  for (unsigned type = ELEMENT_TYPE_COUNT; type <= 0xFF; ++type) {
    const Decoded out = decodeFor(ReportSpec{{typed(static_cast<std::uint8_t>(type), 2), slots(1)}}, 4);
    EXPECT_EQ(out.reported(), 0u) << type;
    EXPECT_TRUE(allZero(out.output.data(), out.output.size())) << type;
  }
}

// ---- what the data does not hold ------------------------------------------------

// Cuts the data at length bytes, as a short transfer delivers it.
Bytes cut(Bytes data, std::size_t length) {
  // The minimum keeps a length beyond the data from appending zeros, which resize() would
  // otherwise do.
  data.resize(std::min(length, data.size()));
  return data;
}

// The data as a transfer that delivered `arrived` bytes of it, decoded twice:
// from a buffer that ends where the transfer did (a read past it is the
// sanitizer's to catch), and from the whole data with only `arrived` bytes
// counted, where a read even one byte too far takes the real bytes that follow
// and shows in the records.
struct CutDecode {
  const char* buffer;
  Decoded out;
};

std::vector<CutDecode> decodeCut(const Bytes& data, std::size_t arrived, ULONG n, bool volumeTagInfo = true) {
  // Both runs get room for n large records, and the callers hold them to the same expectations.
  // The first shows a read past the end as a sanitizer error, the second as wrong text in a
  // record.
  return {{"buffer ending with the transfer", decode(cut(data, arrived), testMap(), n, volumeTagInfo, n * Large)},
          {"data past the transfer left in the buffer", decode(data, arrived, testMap(), n, volumeTagInfo, n * Large)}};
}

// A drive's identifier as text, so that a failure shows which bytes went where.
const std::string kVendor = "VENDOR01";
const std::string kProduct = "PRODUCT-NUMBER01";
const std::string kSerial = "DRV3281020AB";  // 10 bytes of it under identifier length 34

DescriptorSpec drive(std::uint16_t address, std::uint8_t identifierLength, const std::string& tag = "") {
  DescriptorSpec d;
  d.address = address;
  if (!tag.empty()) {
    d.status = element_bit::Full;
    d.tag = volumeTag(tag);
  }
  // The length is only what the descriptor declares; the 36 identifier bytes are always put in.
  // With length 34 the expected serial number is therefore the first 10 of its 12 bytes. Without a
  // tag the status stays zero, so such a drive does not show the full flag.
  d.identifierLength = identifierLength;
  const std::string id = kVendor + kProduct + kSerial;
  d.identifier.assign(id.begin(), id.end());
  return d;
}

// A record field as text, without the zeros that fill it after what was copied.
std::string field(const UCHAR* bytes, std::size_t size) {
  std::string text(bytes, bytes + size);
  // For a field of zeros alone, find_last_not_of() returns npos, and npos + 1 is 0, so the whole
  // text is erased and the result is empty. Zeros inside the text are kept.
  text.erase(text.find_last_not_of('\0') + 1);
  return text;
}

// What a record shows, for comparing whole reports.
struct Shown {
  ELEMENT_TYPE type;
  ULONG number;
  ULONG flags;
  std::string tag = {};
  std::string vendor = {};
  std::string product = {};
  std::string serial = {};
  ULONG exceptionCode = 0;
  // Compares every member, so an expected record that names only type, number and flags also
  // demands empty texts and exception code 0.
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{type " << s.type << " number " << s.number << " flags " << std::hex << s.flags << "h exception "
      << s.exceptionCode << std::dec << " tag [" << s.tag << "] vendor [" << s.vendor << "] product [" << s.product
      << "] serial [" << s.serial << "]}";
}

std::vector<Shown> shown(const Decoded& out) {
  std::vector<Shown> records;
  // Takes the reported records only, so comparing the lists also compares how many there are.
  for (std::size_t i = 0; i < out.reported(); ++i) {
    const CHANGER_ELEMENT_STATUS_EX& r = out.records[i];
    records.push_back({r.Element.ElementType, r.Element.ElementAddress, r.Flags,
                       field(r.PrimaryVolumeID, sizeof r.PrimaryVolumeID),
                       field(r.VendorIdentification, sizeof r.VendorIdentification),
                       field(r.ProductIdentification, sizeof r.ProductIdentification),
                       field(r.SerialNumber, sizeof r.SerialNumber), r.ExceptionCode});
  }
  return records;
}

// This keeps all 36 bytes, while field() drops trailing zeros from what the record holds. The two
// can be equal only for a tag whose last byte is not zero.
std::string tagText(const std::string& tag) {
  const Bytes bytes = volumeTag(tag);
  return std::string(bytes.begin(), bytes.end());
}
// The tag's 32-byte volume identifier alone.
std::string identifierText(const std::string& tag) { return tagText(tag).substr(0, 32); }

constexpr ULONG Full = ELEMENT_STATUS_FULL;
constexpr ULONG Tagged = ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG;
constexpr ULONG ProductData = ELEMENT_STATUS_PRODUCT_DATA;

// A full slot with nothing in its tag's place.
DescriptorSpec untaggedSlot(std::uint16_t address) {
  DescriptorSpec d;
  d.address = address;
  d.status = element_bit::Full;
  return d;
}

struct ReportCase {
  const char* name;
  Bytes data;
  std::size_t arrived;
  ULONG n;
  std::vector<Shown> records;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Whole reports as libraries send them, whole and cut short by the transfer.
class CutReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CutReportTest, ReportsOnlyWhatEachDescriptorHolds) {
  const ReportCase& c = GetParam();
  for (const CutDecode& run : decodeCut(c.data, c.arrived, c.n)) {
    SCOPED_TRACE(run.buffer);
    // Both runs are compared with the same list: what lies behind the transfer in the buffer must
    // make no difference.
    EXPECT_EQ(shown(run.out), c.records);
  }
}

Bytes report(std::vector<PageSpec> pages) { return elementStatusData(ReportSpec(std::move(pages))); }
std::size_t eightShort(const Bytes& data) { return data.size() - 8; }

// tgtd sends its reports 8 bytes short: without tags (16-byte descriptors) the
// last keeps its first 8 bytes, with tags (52) it loses the tag's last 4 (the
// reserved bytes and the sequence number), with device identifiers (86,
// identifier length 34) the serial number's last 8.
const Bytes kUntagged =
    report({PageSpec(ChangerSlot, false, 16, {untaggedSlot(0x12), untaggedSlot(0x13), untaggedSlot(0x14)})});
// The data is 16 + 2 x 52 = 120 bytes, and 112 of them arrive when it is cut. The second
// descriptor starts at 68 and keeps 44 bytes, which hold the 12 in front of the tag and its
// 32-byte identifier exactly.
const Bytes kTagged = report({PageSpec(ChangerSlot, true, 52, {slot(0x12, "TQ0001L6"), slot(0x13, "TQ0002L6")})});
const Bytes kDvcid34 =
    report({PageSpec(ChangerDrive, true, 86, {drive(0x100, 34, "TQ0003L6"), drive(0x101, 34, "TQ0004L6")})});
// A 12-byte serial number in 86-byte descriptors would end 2 bytes into the next one.
const Bytes kDvcid36 = report({PageSpec(ChangerDrive, true, 86, {drive(0x100, 36), drive(0x101, 36)})});
// Tags declared, but the descriptors are too short to hold them.
const Bytes kTaggedLength40 =
    report({PageSpec(ChangerSlot, true, 40, {slot(0x12, "TQ0001L6"), slot(0x13, "TQ0002L6")})});

// A drive page whose descriptors hold no identifier, before a page of slots: the
// identifier's place lies in the next page.
Bytes identifierPageOfLength(std::uint16_t length, bool volumeTags) {
  DescriptorSpec d = drive(0x100, 36, volumeTags ? "TQ0003L6" : "");
  // Set here because drive() marks a drive as full only when it is given a tag.
  d.status = element_bit::Full;
  return report({PageSpec(ChangerDrive, volumeTags, length, {d}), PageSpec(ChangerSlot, true, 52, {slot(0x12)})});
}

// The slot that follows the drive page in the identifier cases. Finding it intact shows that the
// walk steps on by the page's own lengths, even where the drive's identifier was left out.
const Shown kSlot0{ChangerSlot, 0, Tagged, tagText("TQ0001L8")};

// A tag counts as soon as its 32-byte identifier has arrived; with one byte less it is left out
// whole, and the element is reported as full without an error for an unreadable label. In
// DvcidLength34CutEightShort the last descriptor keeps 78 of its 86 bytes: the product ends at 76
// and is kept, while only 2 of the 10 serial number bytes are there, so that field stays zero and
// the flag goes with it.
const ReportCase cutReportCases[] = {
    {"UntaggedWhole", kUntagged, kUntagged.size(), 3,
     {{ChangerSlot, 0, Full}, {ChangerSlot, 1, Full}, {ChangerSlot, 2, Full}}},
    {"UntaggedCutEightShort", kUntagged, eightShort(kUntagged), 3,
     {{ChangerSlot, 0, Full}, {ChangerSlot, 1, Full}, {ChangerSlot, 2, Full}}},
    {"TaggedWhole", kTagged, kTagged.size(), 2,
     {{ChangerSlot, 0, Tagged, tagText("TQ0001L6")}, {ChangerSlot, 1, Tagged, tagText("TQ0002L6")}}},
    // The last tag loses its reserved bytes and sequence number, not its identifier.
    {"TagCutByTheTransfer", kTagged, eightShort(kTagged), 2,
     {{ChangerSlot, 0, Tagged, tagText("TQ0001L6")}, {ChangerSlot, 1, Tagged, identifierText("TQ0002L6")}}},
    {"TagIdentifierCutByTheTransfer", kTagged, eightShort(kTagged) - 1, 2,
     {{ChangerSlot, 0, Tagged, tagText("TQ0001L6")}, {ChangerSlot, 1, Full}}},
    {"TaggedPageOfLength40", kTaggedLength40, kTaggedLength40.size(), 2,
     {{ChangerSlot, 0, Full}, {ChangerSlot, 1, Full}}},
    {"DvcidLength34Whole", kDvcid34, kDvcid34.size(), 2,
     {{ChangerDrive, 0, Tagged | ProductData, tagText("TQ0003L6"), kVendor, kProduct, "DRV3281020"},
      {ChangerDrive, 1, Tagged | ProductData, tagText("TQ0004L6"), kVendor, kProduct, "DRV3281020"}}},
    {"DvcidLength34CutEightShort", kDvcid34, eightShort(kDvcid34), 2,
     {{ChangerDrive, 0, Tagged | ProductData, tagText("TQ0003L6"), kVendor, kProduct, "DRV3281020"},
      {ChangerDrive, 1, Tagged, tagText("TQ0004L6"), kVendor, kProduct}}},
    {"DvcidLength36SerialPastTheDescriptor", kDvcid36, kDvcid36.size(), 2,
     {{ChangerDrive, 0, 0, "", kVendor, kProduct}, {ChangerDrive, 1, 0, "", kVendor, kProduct}}},
    {"IdentifierPageOfLength12", identifierPageOfLength(12, false), identifierPageOfLength(12, false).size(), 2,
     {{ChangerDrive, 0, Full}, kSlot0}},
    // The identifier length (byte 15) lies inside the descriptor, its vendor not.
    {"IdentifierPageOfLength16", identifierPageOfLength(16, false), identifierPageOfLength(16, false).size(), 2,
     {{ChangerDrive, 0, Full}, kSlot0}},
    {"IdentifierPageOfLength52", identifierPageOfLength(52, true), identifierPageOfLength(52, true).size(), 2,
     {{ChangerDrive, 0, Tagged, tagText("TQ0003L6")}, kSlot0}},
};

INSTANTIATE_TEST_SUITE_P(Reports, CutReportTest, ::testing::ValuesIn(cutReportCases), caseName<ReportCase>);

// A drive identifier (length 36: vendor at 52, product at 60, serial at 76 to 87)
// of which only the first `there` bytes of the descriptor are there, once
// because the transfer ends, once because the descriptor length does. One byte
// short of a field's end leaves that field and the ones after it zero.
struct FieldEndCase {
  const char* name;
  // Counted from the start of the descriptor. Either the transfer stops there or the descriptor
  // length is set to it, and both have to give the same fields.
  std::size_t there;
  bool vendor;
  bool product;
  bool serial;
};

void PrintTo(const FieldEndCase& c, std::ostream* os) { *os << c.name << " (" << c.there << " bytes)"; }

class IdentifierFieldEndTest : public ::testing::TestWithParam<FieldEndCase> {
 protected:
  void expectFields(const CHANGER_ELEMENT_STATUS_EX& r) {
    const FieldEndCase& c = GetParam();
    EXPECT_EQ(field(r.VendorIdentification, 8), c.vendor ? kVendor : "");
    EXPECT_EQ(field(r.ProductIdentification, 16), c.product ? kProduct : "");
    EXPECT_EQ(field(r.SerialNumber, 32), c.serial ? kSerial : "");
    // The drive is not marked full and has no tag, so the product data flag is the only one that
    // can appear.
    EXPECT_FLAGS(c.serial ? ProductData : 0u, r.Flags);
  }
};

TEST_P(IdentifierFieldEndTest, TransferEndsThere) {
  const Bytes data = report({PageSpec(ChangerDrive, true, 88, {drive(0x100, 36)})});
  // 16 bytes of data header and page header come before the descriptor. Its declared length stays
  // at 88, so only the number of bytes that arrived can stop the decoder.
  for (const CutDecode& run : decodeCut(data, 16 + GetParam().there, 1)) {
    SCOPED_TRACE(run.buffer);
    expectFields(run.out.records[0]);
  }
}

TEST_P(IdentifierFieldEndTest, DescriptorEndsThere) {
  // The next descriptor's first byte, 24h, would make an identifier length of 36.
  DescriptorSpec next = drive(0x2401, 36, "TQ0009L6");
  const Bytes data =
      report({PageSpec(ChangerDrive, true, static_cast<std::uint16_t>(GetParam().there), {drive(0x100, 36), next})});
  // The second descriptor begins right where the first one ends. An identifier read past the
  // descriptor length would find real bytes there, not zeros, and so show up in the first record,
  // the only one checked.
  expectFields(decode(data, testMap(), 2, true, 2 * Large).records[0]);
}

INSTANTIATE_TEST_SUITE_P(Ends, IdentifierFieldEndTest,
                         ::testing::Values(FieldEndCase{"LengthMissing", 51, false, false, false},
                                           FieldEndCase{"LengthOnly", 52, false, false, false},
                                           FieldEndCase{"VendorOneShort", 59, false, false, false},
                                           FieldEndCase{"VendorWhole", 60, true, false, false},
                                           FieldEndCase{"ProductOneShort", 75, true, false, false},
                                           FieldEndCase{"ProductWhole", 76, true, true, false},
                                           FieldEndCase{"SerialOneShort", 87, true, true, false},
                                           FieldEndCase{"SerialWhole", 88, true, true, true}),
                         caseName<FieldEndCase>);

TEST(Truncated, IdentifierOfShortDescriptorsStaysZero) {
  // Drive descriptors of 12 bytes, as a read without tags and identifiers returns
  // them: byte 51 of the last one lies past the data.
  PageSpec page = drives(2);
  // The descriptors are cut to 12 bytes although drives() gave them tags and identifiers. With no
  // tags declared, the identification header would start at byte 12, which is already outside the
  // descriptor.
  page.descriptorLength = 12;
  page.volumeTags = false;
  const Decoded out = decode(elementStatusData(ReportSpec{{page}}), testMap(), 2, false, 2 * Large);
  ASSERT_EQ(out.reported(), 2u);
  EXPECT_FLAGS(ELEMENT_STATUS_FULL, out.records[1].Flags);
  EXPECT_TRUE(allZero(out.records[1].VendorIdentification, 56));
}

struct MalformedCase {
  const char* name;
  Bytes data;
  ULONG n;
  ULONG outputLength;
  std::size_t reported;
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// Run under the address sanitizer: the data and the output are exactly sized.
TEST_P(MalformedTest, StaysInsideTheDataAndTheOutput) {
  const MalformedCase& c = GetParam();
  const Decoded out = decode(c.data, testMap(), c.n, true, c.outputLength);
  EXPECT_EQ(out.reported(), c.reported);
  // The limit is checked by division, because N times the record size could wrap in 32 bits. The
  // size depends on N and the room alone, so it is expected even where the data holds no header.
  EXPECT_EQ(out.recordSize, c.n <= c.outputLength / Large ? Large : Small);
}

Bytes withPage(std::uint16_t available, std::uint8_t type, std::uint16_t length, std::uint32_t byteCount,
               std::size_t bodyBytes, std::uint8_t fill = 0x01) {
  // Written by hand rather than with the builder, so that counts and lengths can contradict the
  // bytes that are there. The total byte count is always FFFFFFh, far more than any case holds:
  // the decoder has to go by the size of the data. The fill byte 01h gives the descriptors a
  // status with the full bit and a tag that is not blank.
  Bytes data(16 + bodyBytes, fill);
  std::fill_n(data.begin(), 16, 0);
  PutBe16(data.data() + 2, available);
  PutBe24(data.data() + 5, 0xFFFFFF);
  data[8] = type;
  data[9] = 0x80;
  PutBe16(data.data() + 10, length);
  PutBe24(data.data() + 13, byteCount);
  return data;
}

Bytes manyPages(std::size_t pages) {
  ReportSpec report;
  // One slot on each page, so the walk has to stop between pages once the records are full and not
  // only inside a page.
  for (std::size_t i = 0; i < pages; ++i) report.pages.push_back(slots(1, static_cast<std::uint16_t>(0x12 + i)));
  return elementStatusData(report);
}

// An element counts once its first 8 bytes are there: a third descriptor cut at 7 bytes is
// dropped, at 8 it is reported. So 100 bytes in steps of 8 give 12 elements, the last 4 bytes
// being too few. In NextPageHeaderPastTheData 4 bytes remain after the descriptor, less than a
// page header. RoomNotAWholeRecord has 299 bytes: one large record would fit but not two, so the
// small size is used, and 299 / 100 leaves room for 2.
const MalformedCase malformedCases[] = {
    {"NoData", {}, 2, 2 * Large, 0},
    {"HalfHeader", Bytes(7, 0xFF), 2, 2 * Large, 0},
    {"HeaderOnly", cut(elementStatusData(ReportSpec{{slots(2)}}), 8), 2, 2 * Large, 0},
    {"PageHeaderCut", cut(elementStatusData(ReportSpec{{slots(2)}}), 15), 2, 2 * Large, 0},
    {"PageHeaderOnly", cut(elementStatusData(ReportSpec{{slots(2)}}), 16), 2, 2 * Large, 0},
    {"StatusBytesCutBeforeTheBusAddress", cut(elementStatusData(ReportSpec{{slots(3)}}), 16 + 2 * 52 + 7), 3,
     3 * Large, 2},
    {"StatusBytesCutAfterTheBusAddress", cut(elementStatusData(ReportSpec{{slots(3)}}), 16 + 2 * 52 + 8), 3,
     3 * Large, 3},
    {"CountsLargerThanTheData", withPage(0xFFFF, ChangerSlot, 52, 52 * 1000, 3 * 52), 8, 8 * Large, 3},
    // Descriptors shorter than their first 8 bytes hold no element: the walk ends at them.
    {"HugeByteCount", withPage(0xFFFF, ChangerSlot, 1, 0xFFFFFF, 40), 64, 64 * Large, 0},
    {"DescriptorLengthZero", withPage(1, ChangerSlot, 0, 0xFFFFFF, 200), 4, 4 * Large, 0},
    {"DescriptorLengthOne", withPage(0xFFFF, ChangerDrive, 1, 0xFFFFFF, 100), 200, 200 * Large, 0},
    {"DescriptorLengthEight", withPage(0xFFFF, ChangerDrive, 8, 0xFFFFFF, 100), 20, 20 * Large, 12},
    {"DescriptorLongerThanTheData", withPage(0xFFFF, ChangerDrive, 0xFFFF, 0xFFFFFF, 30), 2, 2 * Large, 1},
    {"NextPageHeaderPastTheData", withPage(0xFFFF, ChangerSlot, 20, 20, 24), 4, 4 * Large, 1},
    {"MoreDescriptorsThanRoom", elementStatusData(ReportSpec{{slots(5), drives(3)}}), 2, 2 * Small, 2},
    {"RoomNotAWholeRecord", elementStatusData(ReportSpec{{slots(5)}}), 2, 2 * Small + 99, 2},
    {"NoRoom", elementStatusData(ReportSpec{{slots(5)}}), 0, 0, 0},
    {"ManyPagesFewRecords", manyPages(300), 3, 3 * Large, 3},
};

INSTANTIATE_TEST_SUITE_P(Reports, MalformedTest, ::testing::ValuesIn(malformedCases),
                         caseName<MalformedCase>);

}  // namespace
}  // namespace tq::test
