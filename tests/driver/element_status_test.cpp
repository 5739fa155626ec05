// SPDX-License-Identifier: Apache-2.0
#include <algorithm>

#include "driver/bytes.h"
#include "host/status_names.h"
#include "tests/support/case_name.h"
#include "tests/support/element_data.h"
#include "tests/support/opcodes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// Records of 100 and 156 bytes. The output length picks between them: room for N Large records
// gets Large ones, less room gets Small ones, and less than N Small ones is refused.
constexpr ULONG Small = sizeof(CHANGER_ELEMENT_STATUS);
constexpr ULONG Large = sizeof(CHANGER_ELEMENT_STATUS_EX);

// The fixture's library: transport 0, slots from 0x1000, import/export 0x10, drives from 0x100.
ReportSpec slotReport() {
  // Three tagged slots, labelled TQ0000L8 to TQ0002L8, out of the library's 24. Tests that ask for
  // more than three elements therefore get records with no descriptor behind them.
  PageSpec page(ChangerSlot, true, TaggedDescriptorLength);
  for (std::uint16_t i = 0; i < 3; ++i) {
    page.descriptors.push_back(slot(static_cast<std::uint16_t>(0x1000 + i), "TQ000" + std::to_string(i) + "L8"));
  }
  return ReportSpec({page});
}

// Lays out a drive identifier as 8 bytes of vendor, 16 of product and then the serial. The two
// text parts are padded with spaces to their full width, and strlen leaves out their terminators,
// so the serial starts at byte 24.
Bytes driveIdentifier(const std::string& serial) {
  Bytes id;
  for (const char* part : {"VOLMARA ", "TQ-DRIVE 8      "}) id.insert(id.end(), part, part + std::strlen(part));
  id.insert(id.end(), serial.begin(), serial.end());
  return id;
}

// Two drives, at 0x100 and 0x101, with the same volume tag. They differ in address and in the last
// digit of the serial number, so a test can tell which descriptor a record came from.
ReportSpec driveReport() {
  PageSpec page(ChangerDrive, true, DriveDescriptorLength);
  for (std::uint16_t i = 0; i < 2; ++i) {
    DescriptorSpec d = slot(static_cast<std::uint16_t>(0x100 + i), "TQ0100L8");
    // 8 bytes of vendor, 16 of product and 12 of serial, since "DRV00000000" plus one digit is 12
    // characters. Change this length together with the strings.
    d.identifierLength = 36;
    d.identifier = driveIdentifier("DRV00000000" + std::to_string(i));
    page.descriptors.push_back(d);
  }
  return ReportSpec({page});
}

// Bytes 7 to 9 of READ ELEMENT STATUS.
ULONG allocationLength(const RecordedCommand& command) { return Be24(command.cdb.data() + 7); }
// Bit 0 of byte 6 asks the library to add device identifiers to the drive descriptors.
bool asksForDeviceIds(const RecordedCommand& command) { return (command.cdb[6] & 0x01) != 0; }

// Sense key 5 is ILLEGAL REQUEST and code 24/00 an invalid field in the CDB, which is how a
// library turns down a request bit it does not know.
Answer refusal() { return checkCondition(0x05, 0x24, 0x00); }

// Shared base of the tests here. It builds the input record, sends the request through the fixture
// and picks the READ ELEMENT STATUS commands out of what the device recorded.
class ElementStatusTest : public UnitFixture {
 protected:
  // Runs before the body of each test, so a test that changes library() or map() changes the state
  // the start left, and the next request sees that change.
  void SetUp() override { startLibrary(); }

  // Builds the request record. The element address in it is a number within its type, not a device
  // address: slot 3 stands for 0x1003. With AllElements it counts from the library's lowest
  // address.
  static CHANGER_READ_ELEMENT_STATUS input(ELEMENT_TYPE type, ULONG first, ULONG n, bool tags) {
    CHANGER_READ_ELEMENT_STATUS record{};
    record.ElementList.Element.ElementType = type;
    record.ElementList.Element.ElementAddress = first;
    record.ElementList.NumberOfElements = n;
    record.VolumeTagInfo = tags ? TRUE : FALSE;
    return record;
  }
  // Output room for N large records unless told otherwise.
  RequestResult read(ELEMENT_TYPE type, ULONG first, ULONG n, bool tags, std::optional<ULONG> outputLength = {}) {
    // The default length gives room for Large records, so tests that leave it out read the result
    // as CHANGER_ELEMENT_STATUS_EX.
    return call(Operation::GetElementStatus, input(type, first, n, tags), outputLength.value_or(n * Large));
  }
  // Leaves out other commands, such as the MODE SENSE that reads the address map. A test that must
  // rule those out looks at device.commands() instead.
  std::vector<RecordedCommand> reads() const { return device.commands(opcode::kReadElementStatus); }

  // The system buffer as the request brought it: the input record, then bytes nothing cleared.
  static void expectUntouched(const RequestResult& result, const CHANGER_READ_ELEMENT_STATUS& record) {
    // Comparing the whole buffer with the pool's fill byte shows a single written byte, even one
    // in the room for the output. The system buffer must be at least as long as the input record,
    // or the copy below would run past the end of expected.
    Bytes expected(result.systemBuffer.size(), Pool::kPoisonByte);
    std::memcpy(expected.data(), &record, sizeof record);
    EXPECT_EQ(result.systemBuffer, expected);
    EXPECT_EQ(result.information, 0u);
  }
};

// ---- the commands --------------------------------------------------------------

struct CdbCase {
  const char* name;
  ELEMENT_TYPE type;
  ULONG first;
  ULONG n;
  bool tags;
  // Copied into the library's DriveIdSupported flag before the request. While the flag is set, a
  // drive request carries the identifier bit and, with it, the tag bit.
  bool driveIdSupported;
  // For SlotsWithTags, byte 1 is 0x12: 0x10 for tags and 2 for slots. Bytes 2 and 3 are 0x1000 +
  // 3, bytes 4 and 5 the count 5, and bytes 7 to 9 the 8 bytes of the report header.
  Bytes probe;  // the whole probe; the full read differs only in the allocation length
  // GoogleTest finds this friend by argument lookup and prints the case's name in a failure
  // message, not a dump of its bytes.
  friend void PrintTo(const CdbCase& c, std::ostream* os) { *os << c.name; }
};

// Adds the parameter to the plain fixture through WithParamInterface, so tests with and without
// parameters share one base class. The other parameterized suites do the same.
class ReadElementStatusCdbTest : public ElementStatusTest, public ::testing::WithParamInterface<CdbCase> {};

// Compares whole CDBs, so a stray bit in any byte fails the case. The full read is expected to
// repeat the probe with a new allocation length and nothing else changed.
TEST_P(ReadElementStatusCdbTest, ProbeThenFullReadOfTheAnnouncedLength) {
  const CdbCase& c = GetParam();
  library().DriveIdSupported = c.driveIdSupported ? TRUE : FALSE;
  // The types other than drives get the slot report. That is enough here, because the test looks
  // at the commands and the final status, not at the records.
  const Bytes report = elementStatusData(c.type == ChangerDrive ? driveReport() : slotReport());
  // One answer serves both reads: the probe's buffer holds the first 8 bytes of the report, and
  // the full read's buffer takes all of it.
  device.on(opcode::kReadElementStatus, withData(report));

  ASSERT_STATUS(STATUS_SUCCESS, read(c.type, c.first, c.n, c.tags).status);
  // Counts commands of every kind, so a MODE SENSE sent for the map would show up as a third.
  ASSERT_EQ(device.commands().size(), 2u) << "a valid map is not read again";
  const auto sent = reads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cdb, c.probe);
  Bytes full = c.probe;
  // With three 52-byte descriptors after 8 bytes of header and 8 of page header, the slot report
  // has 172 bytes, and the field becomes 00 00 AC.
  PutBe24(full.data() + 7, static_cast<ULONG>(report.size()));
  EXPECT_EQ(sent[1].cdb, full);

  // The probe asks for the report header alone, whose byte count then sizes the second read.
  EXPECT_EQ(sent[0].bufferSize, 8u);
  EXPECT_EQ(sent[1].bufferSize, report.size());
  for (const RecordedCommand& command : sent) {
    EXPECT_EQ(command.timeoutSeconds, 200u);
    EXPECT_EQ(command.direction, Direction::In);
  }
}

// Element number 65539 is cut to 3 before the range check, since uncut it would be past the 24
// slots, and goes out as 0x1003. RunsPastTheLastSlot passes with slot 23 and a count of 10: the
// check covers the first element, not the end of the range.
INSTANTIATE_TEST_SUITE_P(
    Requests, ReadElementStatusCdbTest,
    ::testing::Values(
        CdbCase{"SlotsWithTags", ChangerSlot, 3, 5, true, true,
                {opcode::kReadElementStatus, 0x12, 0x10, 0x03, 0x00, 0x05, 0, 0, 0, 8, 0, 0}},
        CdbCase{"SlotsWithoutTags", ChangerSlot, 0, 24, false, true,
                {opcode::kReadElementStatus, 0x02, 0x10, 0x00, 0x00, 0x18, 0, 0, 0, 8, 0, 0}},
        // Drives are asked for identifiers, and with them for tags.
        CdbCase{"DriveIdentifiers", ChangerDrive, 1, 1, false, true,
                {opcode::kReadElementStatus, 0x14, 0x01, 0x01, 0x00, 0x01, 0x01, 0, 0, 8, 0, 0}},
        CdbCase{"DriveWithoutIdentifiers", ChangerDrive, 0, 2, false, false,
                {opcode::kReadElementStatus, 0x04, 0x01, 0x00, 0x00, 0x02, 0x00, 0, 0, 8, 0, 0}},
        CdbCase{"DriveTagsWithoutIdentifiers", ChangerDrive, 0, 2, true, false,
                {opcode::kReadElementStatus, 0x14, 0x01, 0x00, 0x00, 0x02, 0x00, 0, 0, 8, 0, 0}},
        CdbCase{"ImportExport", ChangerIEPort, 0, 1, true, true,
                {opcode::kReadElementStatus, 0x13, 0x00, 0x10, 0x00, 0x01, 0, 0, 0, 8, 0, 0}},
        CdbCase{"Transport", ChangerTransport, 0, 1, false, true,
                {opcode::kReadElementStatus, 0x01, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 8, 0, 0}},
        // The whole library from its lowest address on, without a range check.
        CdbCase{"AllElements", AllElements, 0x20, 28, true, true,
                {opcode::kReadElementStatus, 0x10, 0x00, 0x20, 0x00, 0x1C, 0, 0, 0, 8, 0, 0}},
        CdbCase{"ElementNumberLow16Bits", ChangerSlot, 65536 + 3, 2, false, true,
                {opcode::kReadElementStatus, 0x02, 0x10, 0x03, 0x00, 0x02, 0, 0, 0, 8, 0, 0}},
        CdbCase{"NumberOfElementsLow16Bits", ChangerSlot, 0, 65536 + 2, false, true,
                {opcode::kReadElementStatus, 0x02, 0x10, 0x00, 0x00, 0x02, 0, 0, 0, 8, 0, 0}},
        CdbCase{"RunsPastTheLastSlot", ChangerSlot, 23, 10, false, true,
                {opcode::kReadElementStatus, 0x02, 0x10, 0x17, 0x00, 0x0A, 0, 0, 0, 8, 0, 0}}),
    caseName<CdbCase>);

struct LengthCase {
  // The count the probe's header announces in its bytes 5 to 7. It leaves out the 8 bytes of the
  // header itself.
  std::uint32_t byteCount;
  ULONG bufferSize;
  ULONG allocationLength;
};

// A namespace-scope function does the same as a friend here, because GoogleTest looks in the
// namespace of the parameter's type.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << "report byte count " << c.byteCount; }

class ReportLengthTest : public ElementStatusTest, public ::testing::WithParamInterface<LengthCase> {};

// The full read's buffer is the announced count plus the header; its allocation
// length field carries the low 24 bits of that.
TEST_P(ReportLengthTest, FullReadSizedByTheProbe) {
  // Keeps the header and drops the page, so the announced count can be far above what arrives. The
  // device then answers the full read with the same 8 bytes.
  Bytes header = elementStatusData(slotReport());
  header.resize(8);
  PutBe24(header.data() + 5, GetParam().byteCount);
  device.on(opcode::kReadElementStatus, withData(header));

  const RequestResult result = read(ChangerSlot, 0, 2, true);
  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  const auto sent = reads();
  ASSERT_EQ(sent.size(), 2u);
  // The buffer size and the CDB field are checked apart because they differ once the length needs
  // more than 24 bits.
  EXPECT_EQ(sent[1].bufferSize, GetParam().bufferSize);
  EXPECT_EQ(allocationLength(sent[1]), GetParam().allocationLength);
  // The report had no element in it, yet the request succeeds and counts both records it was asked
  // for.
  EXPECT_EQ(result.information, 2 * Large);
}

// 0xFFFFF7 + 8 is 0xFFFFFF, the largest length the field can carry. 0xFFFFFF + 8 is 0x1000007: the
// buffer gets that full size while the field keeps 0x000007.
INSTANTIATE_TEST_SUITE_P(Lengths, ReportLengthTest,
                         ::testing::Values(LengthCase{0, 8, 8}, LengthCase{0x123456, 0x12345E, 0x12345E},
                                           LengthCase{0xFFFFF7, 0xFFFFFF, 0xFFFFFF},
                                           LengthCase{0xFFFFFF, 0x1000007, 0x000007}));

// ---- what the request reports ---------------------------------------------------

TEST_F(ElementStatusTest, DecodesTheReportIntoLargeRecords) {
  device.on(opcode::kReadElementStatus, withData(elementStatusData(driveReport())));
  const RequestResult result = read(ChangerDrive, 0, 2, true);
  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  ASSERT_EQ(result.information, 2 * Large);

  // The second record is the telling one: it is right only if the step between records is the
  // Large size and the second descriptor was decoded.
  const auto second = recordAt<CHANGER_ELEMENT_STATUS_EX>(result, Large);
  EXPECT_EQ(second.Element.ElementType, ChangerDrive);
  // Device address 0x101 less the first drive address 0x100. Records give the number within the
  // type, as the request does.
  EXPECT_EQ(second.Element.ElementAddress, 1u);
  EXPECT_FLAGS(ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG | ELEMENT_STATUS_PRODUCT_DATA, second.Flags);
  // The comparison takes 8 characters by length, since nothing here relies on a terminator in the
  // field.
  EXPECT_EQ(std::string(second.PrimaryVolumeID, second.PrimaryVolumeID + 8), "TQ0100L8");
  EXPECT_EQ(std::string(second.SerialNumber, second.SerialNumber + 12), "DRV000000001");
}

// A report that ends 8 bytes short of its byte count, as tgtd sends every one:
// its last element is reported all the same, with the fields that arrived whole.
Bytes eightShort(const ReportSpec& report) {
  Bytes data = elementStatusData(report);
  // Cuts the data after it was built, so the byte count in the header still announces the full
  // length.
  data.resize(data.size() - 8);
  return data;
}

TEST_F(ElementStatusTest, AReportCutShortKeepsItsLastElement) {
  // Descriptors of 16 bytes, without tags: the last keeps its first 8.
  PageSpec page(ChangerSlot, false, 16);
  // The report is 8 + 8 + 3 x 16 = 64 bytes long. Cut to 56, it ends 8 bytes into the third
  // descriptor, which starts at byte 48.
  for (std::uint16_t i = 0; i < 3; ++i) page.descriptors.push_back(slot(static_cast<std::uint16_t>(0x1000 + i)));
  device.on(opcode::kReadElementStatus, withData(eightShort(ReportSpec({page}))));
  const RequestResult result = read(ChangerSlot, 0, 3, false);
  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  const auto last = recordAt<CHANGER_ELEMENT_STATUS_EX>(result, 2 * Large);
  EXPECT_EQ(last.Element.ElementType, ChangerSlot);
  EXPECT_EQ(last.Element.ElementAddress, 2u);
  // The flags expected here come from the first 8 bytes of the descriptor. Nothing may be claimed
  // for the part that did not arrive.
  EXPECT_FLAGS(ELEMENT_STATUS_FULL, last.Flags);
}

TEST_F(ElementStatusTest, ADriveShowsItsWholeSerialNumberOrNone) {
  // The serial number is the last field of the last descriptor, so the cut leaves 4 of its 12
  // bytes. The first drive is complete and serves as the comparison.
  device.on(opcode::kReadElementStatus, withData(eightShort(driveReport())));
  const RequestResult result = read(ChangerDrive, 0, 2, true);
  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  const auto first = recordAt<CHANGER_ELEMENT_STATUS_EX>(result);
  EXPECT_EQ(std::string(first.SerialNumber, first.SerialNumber + 12), "DRV000000000");
  const auto last = recordAt<CHANGER_ELEMENT_STATUS_EX>(result, Large);
  // ELEMENT_STATUS_PRODUCT_DATA depends on the whole serial number. The product text is still
  // filled in without the flag, as the next check shows.
  EXPECT_FLAGS(ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG, last.Flags) << "no product data without a serial";
  EXPECT_EQ(std::string(last.ProductIdentification, last.ProductIdentification + 16), "TQ-DRIVE 8      ");
  // Checks the whole field, so the 4 serial bytes that did arrive must not appear as a shorter
  // serial number.
  EXPECT_TRUE(std::all_of(std::begin(last.SerialNumber), std::end(last.SerialNumber), [](UCHAR b) { return b == 0; }))
      << "the serial number's last 8 bytes did not arrive";
}

// ---- descriptors the transfer cut short ------------------------------------------

// The full read delivers `arrived` bytes of the report, the probe its header.
// Twice: the device stops there, and the device leaves the rest of the report
// in the buffer while it counts only those bytes, so that a read even one byte
// past the transfer takes real values and shows in the record.
struct CutTransfer {
  const char* name;
  // When set, the answer hands over the whole report but sets a smaller transfer count. Decoding
  // that goes by the buffer's size or the announced length, not by the count, then gives a
  // different record.
  bool restInTheBuffer;
};
constexpr CutTransfer kCutTransfers[] = {{"transfer ending there", false},
                                         {"data past the transfer left in the buffer", true}};

// Base of the suites that cut a report inside its second descriptor. The first one arrives whole,
// so the request has a good element ahead of the cut one.
class CutTransferTest : public ElementStatusTest {
 protected:
  // The last of the report's two descriptors, after the full read delivered
  // all of the first one and `arrived` bytes of the second.
  CHANGER_ELEMENT_STATUS_EX lastRecord(const ReportSpec& spec, std::size_t arrived, bool tags,
                                       const CutTransfer& cut) {
    const Bytes report = elementStatusData(spec);
    // The 16 bytes are the report header and one page header of 8 bytes each. With 16-byte
    // descriptors and 10 bytes arrived, the transfer is 16 + 16 + 10 = 42 bytes.
    const std::size_t length = 16 + spec.pages.at(0).descriptorLength + arrived;
    // The handler refers to the local report, so it is valid until this method returns. Each call
    // sets a new handler before it reads.
    device.on(opcode::kReadElementStatus, [&report, length, cut](const RecordedCommand& command) {
      // A buffer of 8 bytes marks the probe. It gets an uncut header, so the full read is sized
      // for the whole report and the cut takes effect in that read alone.
      if (command.bufferSize == 8) return withData(report);
      if (!cut.restInTheBuffer) {
        return withData(Bytes(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(length)));
      }
      Answer answer = withData(report);
      // The count is lowered after the answer is built, so the data past it still reaches the
      // buffer.
      answer.bytesTransferred = static_cast<std::uint32_t>(length);
      return answer;
    });
    const RequestResult result = read(ChangerSlot, 0, 2, tags);
    // Checks that do not stop the test are needed here: GoogleTest's fatal ones return without a
    // value, which a method with a return type cannot do.
    EXPECT_STATUS(STATUS_SUCCESS, result.status);
    EXPECT_EQ(result.information, 2 * Large);
    return recordAt<CHANGER_ELEMENT_STATUS_EX>(result, Large);
  }
};

// The last descriptor of a page without tags, cut after `arrived` of its 16 bytes.
struct DescriptorCutCase {
  const char* name;
  // Counts bytes, so the last byte present is arrived - 1: with 10, bytes 0 to 9 are there.
  std::size_t arrived;
  // False below 8 bytes, where the record must stay as if the library had sent no such element.
  bool reported;
  ULONG flags;
  bool source;  // slot:2, from bytes 10-11
  friend void PrintTo(const DescriptorCutCase& c, std::ostream* os) { *os << c.name; }
};

class DescriptorCutTest : public CutTransferTest, public ::testing::WithParamInterface<DescriptorCutCase> {};

// Gives every field of the descriptor a value that differs from zero, so a field taken too early
// or dropped too late shows in the record.
TEST_P(DescriptorCutTest, DecodedOnceItsFirstEightBytesArrived) {
  const DescriptorCutCase& c = GetParam();
  DescriptorSpec d;
  d.address = 0x1003;
  d.status = element_bit::Full | element_bit::Except | element_bit::Access;
  // The sense code sits in the first 8 bytes, so ERROR_SLOT_NOT_PRESENT is expected in each case
  // that reports the element, even the shortest.
  d.asc = 0x30;
  d.ascq = 0x03;
  // Two validity bits and, in the low bits, logical unit 2, which the record must return in Lun.
  d.bus = bus_bit::IdValid | bus_bit::LunValid | 0x02;
  d.targetId = 6;
  d.sourceFlags = 0xC0;  // SVALID, INVERT
  // Device address 0x1002 must come back as slot 2, translated like the element's own address.
  d.source = 0x1002;
  DescriptorSpec first;
  first.address = 0x1000;
  first.status = element_bit::Full;
  const ReportSpec report({PageSpec(ChangerSlot, false, 16, {first, d})});

  // Both ways of cutting must give the same record, so one set of expected values serves for the
  // two.
  for (const CutTransfer& cut : kCutTransfers) {
    SCOPED_TRACE(cut.name);
    const CHANGER_ELEMENT_STATUS_EX r = lastRecord(report, c.arrived, false, cut);
    if (!c.reported) {
      EXPECT_FLAGS(0u, r.Flags) << "a descriptor without its first 8 bytes is no element";
      // AllElements is 0, so this is what a zeroed record shows as its type.
      EXPECT_EQ(r.Element.ElementType, AllElements);
      continue;
    }
    EXPECT_EQ(r.Element.ElementType, ChangerSlot);
    EXPECT_EQ(r.Element.ElementAddress, 3u);
    EXPECT_FLAGS(c.flags, r.Flags);
    EXPECT_EQ(r.ExceptionCode, ULONG{ERROR_SLOT_NOT_PRESENT});
    EXPECT_EQ(r.TargetId, 6);
    EXPECT_EQ(r.Lun, 2);
    // Without the whole source address the record's source stays zero, which reads as type
    // AllElements and number 0.
    EXPECT_EQ(r.SrcElementAddress.ElementType, c.source ? ChangerSlot : AllElements);
    EXPECT_EQ(r.SrcElementAddress.ElementAddress, c.source ? 2u : 0u);
  }
}

// The flags that bytes 0 to 7 of the test's descriptor produce. The cases add INVERT and SVALID as
// the bytes behind those arrive.
constexpr ULONG FirstEight = ELEMENT_STATUS_FULL | ELEMENT_STATUS_EXCEPT | ELEMENT_STATUS_ACCESS |
                             ELEMENT_STATUS_LUN_VALID | ELEMENT_STATUS_ID_VALID;

// At9 ends with byte 8, just ahead of the flag byte, so neither flag is expected. At12 is the
// first length with both bytes of the source address, 10 and 11.
INSTANTIATE_TEST_SUITE_P(
    Cuts, DescriptorCutTest,
    ::testing::Values(DescriptorCutCase{"At4", 4, false, 0, false}, DescriptorCutCase{"At7", 7, false, 0, false},
                      DescriptorCutCase{"At8", 8, true, FirstEight, false},
                      DescriptorCutCase{"At9", 9, true, FirstEight, false},
                      // Byte 9 arrived, the source address only half: INVERT stands, SVALID goes.
                      DescriptorCutCase{"At10", 10, true, FirstEight | ELEMENT_STATUS_INVERT, false},
                      DescriptorCutCase{"At11", 11, true, FirstEight | ELEMENT_STATUS_INVERT, false},
                      DescriptorCutCase{"At12", 12, true, FirstEight | ELEMENT_STATUS_INVERT | ELEMENT_STATUS_SVALID,
                                        true},
                      DescriptorCutCase{"Whole", 16, true, FirstEight | ELEMENT_STATUS_INVERT | ELEMENT_STATUS_SVALID,
                                        true}),
    caseName<DescriptorCutCase>);

// The last descriptor of a tagged page, cut after `arrived` of its bytes: the
// volume identifier is bytes 12-43, the reserved bytes 44-45 and the volume
// sequence number 46-47, each of those four told apart here.
struct TagCutCase {
  const char* name;
  // Less 12, this gives the tag bytes that arrived: 45 leaves 33, the identifier's 32 and one
  // reserved byte.
  std::size_t arrived;
  bool blankLabel;         // the first 14 bytes of the tag zero
  std::size_t tagCopied;   // bytes of PrimaryVolumeID from the tag, the rest zero
  // The blank-label cases differ here by one byte of transfer: a label is judged unreadable once
  // its 32 bytes are in, and before that nothing is said about it.
  ULONG flags;
  ULONG exceptionCode;
  // The length the page header announces. Most cases keep the default and vary the transfer; the
  // last two change the descriptor itself.
  std::uint16_t descriptorLength = TaggedDescriptorLength;
  friend void PrintTo(const TagCutCase& c, std::ostream* os) { *os << c.name; }
};

// Builds the 36-byte tag field. The four closing bytes differ from each other and from zero, so a
// copy that ends one byte early or late is seen.
Bytes tagField(bool blank) {
  Bytes tag = volumeTag("TQ0002L6");
  // Clears the start of the tag and leaves the bytes after it as they were. For a blank label the
  // cases still expect a PrimaryVolumeID of zeros throughout.
  if (blank) std::fill_n(tag.begin(), 14, 0);
  tag.resize(32);
  tag.insert(tag.end(), {0xA1, 0xA2, 0xA3, 0xA4});
  return tag;
}

class TagCutTest : public CutTransferTest, public ::testing::WithParamInterface<TagCutCase> {};

TEST_P(TagCutTest, TheLabelIsReadOnceItsIdentifierArrived) {
  const TagCutCase& c = GetParam();
  DescriptorSpec d = slot(0x1001);
  d.tag = tagField(c.blankLabel);
  const ReportSpec report({PageSpec(ChangerSlot, true, c.descriptorLength, {slot(0x1000), d})});

  for (const CutTransfer& cut : kCutTransfers) {
    SCOPED_TRACE(cut.name);
    const CHANGER_ELEMENT_STATUS_EX r = lastRecord(report, c.arrived, true, cut);
    EXPECT_EQ(r.Element.ElementAddress, 1u);
    EXPECT_FLAGS(c.flags, r.Flags);
    EXPECT_EQ(r.ExceptionCode, c.exceptionCode);
    // Starts from zeros and copies in the part of the tag that may appear. Comparing all 36 bytes
    // also catches tag bytes taken from beyond the transfer.
    Bytes expected(36, 0);
    const Bytes tag = tagField(c.blankLabel);
    std::copy_n(tag.begin(), c.tagCopied, expected.begin());
    EXPECT_EQ(Bytes(std::begin(r.PrimaryVolumeID), std::end(r.PrimaryVolumeID)), expected);
  }
}

constexpr ULONG Tagged = ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG;
constexpr ULONG Unreadable = ELEMENT_STATUS_FULL | ELEMENT_STATUS_EXCEPT;

// At47 and DescriptorLength47 both deliver 47 bytes but differ in the result. In a 52-byte
// descriptor the tag field was cut and 47 - 12 = 35 bytes are kept; a 47-byte descriptor has no
// room for the field, which ends at byte 48, so no tag is read.
INSTANTIATE_TEST_SUITE_P(
    Cuts, TagCutTest,
    ::testing::Values(
        // One byte of the identifier missing: no tag, and no unreadable label either.
        TagCutCase{"At43", 43, false, 0, ELEMENT_STATUS_FULL, 0},
        // tgtd's last descriptor: 8 bytes short of 52, the identifier whole.
        TagCutCase{"EightShortOf52", 44, false, 32, Tagged, 0},
        TagCutCase{"At45", 45, false, 33, Tagged, 0}, TagCutCase{"At47", 47, false, 35, Tagged, 0},
        TagCutCase{"At48", 48, false, 36, Tagged, 0}, TagCutCase{"Whole", 52, false, 36, Tagged, 0},
        TagCutCase{"BlankLabelWhoseIdentifierArrived", 44, true, 0, Unreadable, ERROR_LABEL_UNREADABLE},
        TagCutCase{"BlankLabelCutInItsIdentifier", 43, true, 0, ELEMENT_STATUS_FULL, 0},
        // A page whose descriptors are too short for the whole tag field reports no tag.
        TagCutCase{"DescriptorLength47", 47, false, 0, ELEMENT_STATUS_FULL, 0, 47},
        TagCutCase{"DescriptorLength48", 48, false, 36, Tagged, 0, 48}),
    caseName<TagCutCase>);

struct CountCase {
  const char* name;
  ULONG n;
  ULONG outputLength;
  // The record size the routine is expected to choose for this output length. It gives both the
  // count reported and the place where the zeroed records begin.
  ULONG recordSize;
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class InformationCountTest : public ElementStatusTest, public ::testing::WithParamInterface<CountCase> {};

// The count follows N, whatever the library reported; records past the report stay zero.
TEST_P(InformationCountTest, IsNRecordsOfTheSizeUsed) {
  const CountCase& c = GetParam();
  device.on(opcode::kReadElementStatus, withData(elementStatusData(slotReport())));
  const RequestResult result = read(ChangerSlot, 0, c.n, true, c.outputLength);
  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  // Multiplies in the width of the information field, so the expected value is not limited to 32
  // bits.
  EXPECT_EQ(result.information, ULONG_PTR{c.n} * c.recordSize);
  // The Small layout reads both kinds of record, because the Large record begins with the same
  // fields and adds the product data behind them.
  const auto first = recordAt<CHANGER_ELEMENT_STATUS>(result);
  EXPECT_EQ(std::string(first.PrimaryVolumeID, first.PrimaryVolumeID + 8), "TQ0000L8");
  // The report has three elements, so the fourth record starts here. The check runs to the end of
  // the buffer and so covers room beyond the N records as well.
  const auto* past = result.systemBuffer.data() + 3 * c.recordSize;
  const auto* end = result.systemBuffer.data() + result.systemBuffer.size();
  EXPECT_TRUE(std::all_of(past, end, [](std::uint8_t b) { return b == 0; }));
}

// For five records 780 bytes give the Large size. With 779 the records shrink to 100 bytes, and
// the count is 500 although more room was offered.
INSTANTIATE_TEST_SUITE_P(Counts, InformationCountTest,
                         ::testing::Values(CountCase{"Large", 5, 5 * Large, Large},
                                           CountCase{"OneByteShortOfLarge", 5, 5 * Large - 1, Small},
                                           CountCase{"ExactlySmall", 5, 5 * Small, Small},
                                           CountCase{"RoomToSpare", 5, 64 * Large, Large}),
                         caseName<CountCase>);

struct RoomCase {
  const char* name;
  ULONG n;
  ULONG outputLength;
  friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
};

class RoomTest : public ElementStatusTest, public ::testing::WithParamInterface<RoomCase> {};

// A count of N records must fit the output; the request is refused before anything is sent.
TEST_P(RoomTest, RefusesOutputWithoutRoomForNRecords) {
  const RoomCase& c = GetParam();
  // With the map marked invalid, a routine that read it ahead of the length check would send a
  // command and fail the test.
  map().Valid = FALSE;
  const unsigned allocations = pool.allocations();
  const auto record = input(ChangerSlot, 0, c.n, true);
  const RequestResult result = call(Operation::GetElementStatus, record, c.outputLength);
  EXPECT_STATUS(STATUS_BUFFER_TOO_SMALL, result.status);
  EXPECT_TRUE(device.commands().empty());
  // A refused request must not have taken memory either, so the count has to equal the one from
  // before the call.
  EXPECT_EQ(pool.allocations(), allocations);
  expectUntouched(result, record);
}

// Five Small records need 500 bytes, and the first case gives 499. 0x40000000 x 100 is 25 x 2^32,
// so a 32-bit product would be 0 and seem to fit; the request has to be refused all the same.
INSTANTIATE_TEST_SUITE_P(Room, RoomTest,
                         ::testing::Values(RoomCase{"OneByteShort", 5, 5 * Small - 1}, RoomCase{"NoOutput", 1, 0},
                                           // N x 100 and N x 156 both wrap to 0 in 32 bits
                                           RoomCase{"ProductWrapsToZero", 0x40000000, 2 * Large}),
                         caseName<RoomCase>);

// ---- refusals before any command -----------------------------------------------

struct RefusalCase {
  const char* name;
  ELEMENT_TYPE type;
  ULONG first;
  // A type that exists but has no elements here gives an illegal address. A value outside the
  // known types gives an invalid parameter.
  NTSTATUS status;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class RefusalTest : public ElementStatusTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, SendsNothing) {
  const RefusalCase& c = GetParam();
  const unsigned allocations = pool.allocations();
  const auto record = input(c.type, c.first, 1, true);
  // The output has room for the one record asked for, so its length cannot be the cause of the
  // refusal.
  const RequestResult result = call(Operation::GetElementStatus, record, Large);
  EXPECT_STATUS(c.status, result.status);
  EXPECT_TRUE(device.commands().empty());
  EXPECT_EQ(pool.allocations(), allocations);
  expectUntouched(result, record);
}

// Slots run from 0 to 23, so 24 is the first number out of range. Drive number 65538 has 2 as its
// low 16 bits, and that is refused as well: cutting the number does not do away with the range
// check.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(RefusalCase{"SlotNumberEqualToCount", ChangerSlot, 24, STATUS_ILLEGAL_ELEMENT_ADDRESS},
                      RefusalCase{"DriveNumberPastCount", ChangerDrive, 65536 + 2, STATUS_ILLEGAL_ELEMENT_ADDRESS},
                      RefusalCase{"Door", ChangerDoor, 0, STATUS_ILLEGAL_ELEMENT_ADDRESS},
                      RefusalCase{"Keypad", ChangerKeypad, 0, STATUS_ILLEGAL_ELEMENT_ADDRESS},
                      RefusalCase{"TypeSeven", static_cast<ELEMENT_TYPE>(7), 0, STATUS_INVALID_PARAMETER},
                      RefusalCase{"TypeAllOnes", static_cast<ELEMENT_TYPE>(0xFFFFFFFF), 0, STATUS_INVALID_PARAMETER}),
    caseName<RefusalCase>);

TEST_F(ElementStatusTest, UnknownTypeRefusedBeforeTheMapIsRead) {
  // An invalid map would have to be read before its counts could be used. No command may go out,
  // so the type has to be checked first.
  map().Valid = FALSE;
  EXPECT_STATUS(STATUS_INVALID_PARAMETER, read(static_cast<ELEMENT_TYPE>(7), 0, 1, false).status);
  EXPECT_TRUE(device.commands().empty());
}

// ---- the address map -------------------------------------------------------------

TEST_F(ElementStatusTest, InvalidMapIsReadBeforeTheRangeCheck) {
  map().Valid = FALSE;
  map().ElementCount[ChangerSlot] = 0;  // stale: would refuse every slot
  device.on(opcode::kReadElementStatus, withData(elementStatusData(slotReport())));

  // Slot 23 is the last one, so it passes if the range check uses the count just read and fails
  // with the stale zero.
  ASSERT_STATUS(STATUS_SUCCESS, read(ChangerSlot, 23, 1, true).status);
  // One MODE SENSE for the map, then the probe and the full read.
  ASSERT_EQ(device.commands().size(), 3u);
  EXPECT_EQ(device.commands()[0].opcode(), opcode::kModeSense6);
  // The map is marked valid again, so the next request can go without reading it.
  EXPECT_TRUE(map().Valid);
}

TEST_F(ElementStatusTest, FailedMapReadEndsTheRequestWithInsufficientResources) {
  map().Valid = FALSE;
  // The device reports a hardware error, but the request ends with one fixed status for a failed
  // map read. The same sense key on an element status read gives STATUS_IO_DEVICE_ERROR.
  device.on(opcode::kModeSense6, checkCondition(0x04, 0x44, 0x00));
  // Even a request for all elements needs the map, because its start address comes from there.
  const auto record = input(AllElements, 0, 1, false);
  const RequestResult result = call(Operation::GetElementStatus, record, Large);
  EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, result.status);
  EXPECT_TRUE(reads().empty());
  expectUntouched(result, record);
}

// ---- the command sequence ---------------------------------------------------------

enum class Reply {
  Report,      // the report, as much as the buffer holds
  Refused,     // CHECK CONDITION, ILLEGAL REQUEST
  CutHeader,   // 7 bytes of the header
  CutReport,   // all but the last 10 bytes of the report
  Overlong,    // one byte more than the buffer
  Overrun,     // the report as much as the buffer holds, reported as an overrun of the buffer
  DeviceError  // CHECK CONDITION, HARDWARE ERROR
};

// Turns a scripted reply into the device's answer. The buffer size matters for Overlong alone,
// which has to claim one byte more than the command allowed.
Answer answer(Reply reply, const Bytes& report, ULONG bufferSize) {
  switch (reply) {
    case Reply::Report: return withData(report);
    case Reply::Refused: return refusal();
    case Reply::CutHeader: {
      // The byte count's last byte missing: what did arrive of it is not to be taken.
      Bytes header(report.begin(), report.begin() + 8);
      // Bytes 5 and 6 arrive as 01 02. A routine that used them would ask for more than 0x010200
      // bytes, while ShortProbe expects a read of 8.
      PutBe24(header.data() + 5, 0x010203);
      header.resize(7);
      return withData(header);
    }
    case Reply::CutReport: return withData(Bytes(report.begin(), report.end() - 10));
    case Reply::Overlong: {
      Answer a = withData(report);
      // Raises the count without adding data, so the answer claims a transfer that the buffer
      // could not have held.
      a.bytesTransferred = bufferSize + 1;
      return a;
    }
    case Reply::Overrun: return withOverrun(report);
    case Reply::DeviceError: return checkCondition(0x04, 0x40, 0x80);
  }
  // Not reached by any enumerator, since every case above returns.
  return {};
}

constexpr ULONG Header = 8;
// Zero is free for this use because no command in the table is expected to ask for zero bytes.
constexpr ULONG Whole = 0;  // stands for the report's length

struct SequenceCase {
  const char* name;
  ELEMENT_TYPE type;
  bool driveIdSupported;
  // Taken one per command. Once they run out the device refuses, so a command too many shows up in
  // the count of commands sent.
  std::vector<Reply> replies;  // to the READ ELEMENT STATUS commands, in order
  NTSTATUS status;
  std::vector<ULONG> lengths;  // allocation length of each command sent
  // One entry for each entry of lengths, since the test uses the same index for both.
  std::vector<bool> deviceIds;
  bool driveIdSupportedAfter;
  // How many of the two records must carry flags. A request can succeed with none, when the last
  // read returned just the header.
  std::size_t records;  // reported on success
  friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class SequenceTest : public ElementStatusTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, FollowsTheOutcomeOfEachRead) {
  const SequenceCase& c = GetParam();
  library().DriveIdSupported = c.driveIdSupported ? TRUE : FALSE;
  const Bytes report = elementStatusData(c.type == ChangerDrive ? driveReport() : slotReport());
  // Scripted per command: the buffer the reply is meant for is the one the routine should use.
  std::size_t next = 0;
  device.on(opcode::kReadElementStatus, [&](const RecordedCommand& command) {
    // Takes the replies in order through next, which belongs to this test run. The handler refers
    // to locals of the test and must not outlive it.
    return next < c.replies.size() ? answer(c.replies[next++], report, command.bufferSize) : refusal();
  });

  const auto record = input(c.type, 0, 2, false);
  const RequestResult result = call(Operation::GetElementStatus, record, 2 * Large);
  EXPECT_STATUS(c.status, result.status);

  const auto sent = reads();
  // Has to stop the test on a mismatch, because the loop below uses the index of a sent command in
  // lengths and deviceIds.
  ASSERT_EQ(sent.size(), c.lengths.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const ULONG length = c.lengths[i] == Whole ? static_cast<ULONG>(report.size()) : c.lengths[i];
    EXPECT_EQ(allocationLength(sent[i]), length) << i;
    EXPECT_EQ(sent[i].bufferSize, length) << i;
    EXPECT_EQ(asksForDeviceIds(sent[i]), c.deviceIds[i]) << i;
  }
  EXPECT_EQ(library().DriveIdSupported != FALSE, c.driveIdSupportedAfter);

  if (NT_SUCCESS(c.status)) {
    EXPECT_EQ(result.information, 2 * Large);
    const auto first = recordAt<CHANGER_ELEMENT_STATUS_EX>(result);
    const auto second = recordAt<CHANGER_ELEMENT_STATUS_EX>(result, Large);
    // The descriptors in both reports mark their element as full, so any flag at all tells a
    // decoded record from a zeroed one.
    EXPECT_EQ(first.Flags != 0, c.records >= 1);
    EXPECT_EQ(second.Flags != 0, c.records >= 2);
  } else {
    expectUntouched(result, record);
  }
}

using enum Reply;

// A refusal while DriveIdSupported is set clears it and repeats the same read. With the flag
// clear, a refused probe is followed by a full read of 8 bytes, and a refused full read ends the
// request. Refused, Refused, Report therefore sends three 8-byte reads: the probe, the probe
// again, and the fallback.
const SequenceCase sequenceCases[] = {
    {"Plain", ChangerSlot, true, {Report, Report}, STATUS_SUCCESS, {Header, Whole}, {false, false}, true, 2},
    {"DriveIdsRefusedOnProbe", ChangerDrive, true, {Refused, Report, Report}, STATUS_SUCCESS,
     {Header, Header, Whole}, {true, false, false}, false, 2},
    {"DriveIdsRefusedOnFullRead", ChangerDrive, true, {Report, Refused, Report}, STATUS_SUCCESS,
     {Header, Whole, Whole}, {true, true, false}, false, 2},
    {"DriveRefusedOnProbeThenOnFullRead", ChangerDrive, true, {Refused, Report, Refused},
     STATUS_INVALID_DEVICE_REQUEST, {Header, Header, Whole}, {true, false, false}, false, 0},
    // A refusal clears the flag whatever the type; the repeated command is the same.
    {"SlotRefusedThrice", ChangerSlot, true, {Refused, Refused, Refused}, STATUS_INVALID_DEVICE_REQUEST,
     {Header, Header, Header}, {false, false, false}, false, 0},
    // The header alone holds no page: success, and zeroed records.
    {"HeaderOnlyFallback", ChangerSlot, true, {Refused, Refused, Report}, STATUS_SUCCESS, {Header, Header, Header},
     {false, false, false}, false, 0},
    {"DriveHeaderOnlyFallback", ChangerDrive, true, {Refused, Refused, Report}, STATUS_SUCCESS,
     {Header, Header, Header}, {true, false, false}, false, 0},
    {"RefusedWithoutIdSupport", ChangerDrive, false, {Refused, Report}, STATUS_SUCCESS, {Header, Header},
     {false, false}, false, 0},
    {"FullReadRefusedWithoutIdSupport", ChangerSlot, false, {Report, Refused}, STATUS_INVALID_DEVICE_REQUEST,
     {Header, Whole}, {false, false}, false, 0},
    // A header cut short announces nothing: the full read asks for the header alone.
    {"ShortProbe", ChangerSlot, true, {CutHeader, Report}, STATUS_SUCCESS, {Header, Header}, {false, false}, true, 0},
    {"OverlongProbe", ChangerSlot, true, {Overlong}, STATUS_DATA_OVERRUN, {Header}, {false}, true, 0},
    {"ShortReportDecoded", ChangerSlot, true, {Report, CutReport}, STATUS_SUCCESS, {Header, Whole}, {false, false},
     true, 2},
    {"OverlongReport", ChangerSlot, true, {Report, Overlong}, STATUS_DATA_OVERRUN, {Header, Whole}, {false, false},
     true, 0},
    // The class driver may report an overrun when the whole length arrived: that is success.
    {"ProbeOverrunWithTheWholeHeader", ChangerSlot, true, {Overrun, Report}, STATUS_SUCCESS, {Header, Whole},
     {false, false}, true, 2},
    {"FullReadOverrunWithTheWholeReport", ChangerSlot, true, {Report, Overrun}, STATUS_SUCCESS, {Header, Whole},
     {false, false}, true, 2},
    {"DriveOverrunOnBothReads", ChangerDrive, true, {Overrun, Overrun}, STATUS_SUCCESS, {Header, Whole},
     {true, true}, true, 2},
    {"ProbeFails", ChangerDrive, true, {DeviceError}, STATUS_IO_DEVICE_ERROR, {Header}, {true}, true, 0},
    {"FullReadFails", ChangerDrive, true, {Report, DeviceError}, STATUS_IO_DEVICE_ERROR, {Header, Whole},
     {true, true}, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Sequences, SequenceTest, ::testing::ValuesIn(sequenceCases), caseName<SequenceCase>);

TEST_F(ElementStatusTest, LaterDriveRequestsGoWithoutIdentifiers) {
  // Queued for a single command, so the first probe is refused and later reads get the standing
  // answer set below.
  device.then(opcode::kReadElementStatus, refusal());
  device.on(opcode::kReadElementStatus, withData(elementStatusData(driveReport())));
  ASSERT_STATUS(STATUS_SUCCESS, read(ChangerDrive, 0, 2, false).status);
  // Drops the three commands of the first request, so the checks below see those of the second
  // alone.
  device.clearCommands();

  ASSERT_STATUS(STATUS_SUCCESS, read(ChangerDrive, 0, 2, false).status);
  const auto sent = reads();
  // Two commands and not three: the cleared flag outlasts the request, so the refusal is not
  // provoked again.
  ASSERT_EQ(sent.size(), 2u);
  for (const RecordedCommand& command : sent) {
    // 4 is the drive type. The 0x10 bit for tags would be there if identifiers were asked for, as
    // the request itself wants no tags.
    EXPECT_EQ(command.cdb[1], 0x04) << "neither identifiers nor forced tags";
    EXPECT_FALSE(asksForDeviceIds(command));
  }
}

struct WarningCase {
  const char* name;
  // Chooses which read meets the warning: the probe, or the full read after a probe that went
  // well.
  bool probeAnswered;
  friend void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }
};

class WarningTest : public ElementStatusTest, public ::testing::WithParamInterface<WarningCase> {};

// A warning chosen by the error hook is a failure: the request ends with it.
TEST_P(WarningTest, MediaChangedEndsTheRequest) {
  if (GetParam().probeAnswered) device.then(opcode::kReadElementStatus, withData(elementStatusData(slotReport())));
  // It persists through the class driver's retries.
  device.on(opcode::kReadElementStatus, checkCondition(0x06, 0x28, 0x01));

  const auto record = input(ChangerSlot, 0, 2, true);
  const RequestResult result = call(Operation::GetElementStatus, record, 2 * Large);
  // STATUS_MEDIA_CHANGED has warning severity, so NT_SUCCESS is false for it. No record may be
  // written, and the information count stays zero.
  EXPECT_STATUS(STATUS_MEDIA_CHANGED, result.status);
  expectUntouched(result, record);
  const auto sent = reads();
  ASSERT_FALSE(sent.empty());
  // The class driver may send the failing command several times, so the number of reads is left
  // open. The length of the last one shows in which phase the request ended.
  EXPECT_EQ(allocationLength(sent.back()), GetParam().probeAnswered ? elementStatusData(slotReport()).size() : 8u);
}

INSTANTIATE_TEST_SUITE_P(Warnings, WarningTest,
                         ::testing::Values(WarningCase{"OnProbe", false}, WarningCase{"OnFullRead", true}),
                         caseName<WarningCase>);

// ---- pool ----------------------------------------------------------------------

TEST_F(ElementStatusTest, AllocatesPerPhaseAndReleasesOnEveryPath) {
  const Bytes report = elementStatusData(driveReport());
  device.on(opcode::kReadElementStatus, withData(report));
  // Starting the library may already have used the pool, so the test looks at the entries added
  // after this point.
  const std::size_t before = pool.history().size();
  ASSERT_STATUS(STATUS_SUCCESS, read(ChangerDrive, 0, 2, true).status);

  const auto history = pool.history();
  ASSERT_EQ(history.size() - before, 4u);
  const std::uint32_t srbSize = sizeof(SCSI_REQUEST_BLOCK);
  // Two allocations per read, in this order: a cache-aligned data buffer, then the request block.
  // The second data buffer has the size of the report the probe announced.
  const std::pair<std::uint32_t, std::uint32_t> expected[] = {
      {NonPagedPoolCacheAligned, 8}, {NonPagedPool, srbSize},
      {NonPagedPoolCacheAligned, static_cast<std::uint32_t>(report.size())}, {NonPagedPool, srbSize}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(history[before + i].poolType, expected[i].first) << i;
    EXPECT_EQ(history[before + i].size, expected[i].second) << i;
  }
}

struct SweepCase {
  const char* name;
  bool mapValid;
  // Entry k - 1 belongs to allocation k. With a valid map, allocations 1 and 2 serve the probe and
  // 3 and 4 the full read, so a failure at 3 or 4 leaves one command sent.
  std::vector<std::size_t> readsSent;  // READ ELEMENT STATUS commands sent when allocation k fails
  friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

class AllocationFailureTest : public ElementStatusTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(AllocationFailureTest, EachFailureEndsTheRequestCleanly) {
  device.on(opcode::kReadElementStatus, withData(elementStatusData(driveReport())));
  const auto record = input(ChangerDrive, 0, 2, true);
  RequestResult result;
  sweepAllocationFailures(
      pool,
      [&] {
        // Set again before every run, because a run that gets past the map read marks the map
        // valid and would skip those allocations the next time.
        map().Valid = GetParam().mapValid ? TRUE : FALSE;
        device.clearCommands();
        result = call(Operation::GetElementStatus, record, 2 * Large);
        return result.status;
      },
      [&](unsigned k, NTSTATUS status) {
        EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, status) << k;
        // Guards the index below. An allocation the table does not list is reported here, not read
        // from past its end.
        ASSERT_LE(k, GetParam().readsSent.size());
        EXPECT_EQ(reads().size(), GetParam().readsSent[k - 1]) << k;
        expectUntouched(result, record);
      });
  // The last run of the sweep has no failure left to inject, so the result it leaves must be a
  // complete request with both reads sent.
  EXPECT_STATUS(STATUS_SUCCESS, result.status);
  EXPECT_EQ(reads().size(), 2u);
}

// Reading the map takes two allocations of its own before the probe's. That puts two more zeros at
// the front of the second list, as no element status read has gone out by then.
INSTANTIATE_TEST_SUITE_P(Sweeps, AllocationFailureTest,
                         ::testing::Values(SweepCase{"ValidMap", true, {0, 0, 1, 1}},
                                           SweepCase{"InvalidMap", false, {0, 0, 0, 0, 1, 1}}),
                         caseName<SweepCase>);

}  // namespace
}  // namespace tq::test
