// SPDX-License-Identifier: Apache-2.0
// READ ELEMENT STATUS: report layout, selection, truncation and descriptor fields.
#include <gtest/gtest.h>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

// Sends READ ELEMENT STATUS to simulated libraries and checks the bytes that come back. Most tests
// go through readStatus, which puts the allocation length in the command and offers a buffer of
// the same size, 1 MiB unless told otherwise. The tests of truncation and overrun build the
// command themselves, because they need those two sizes to differ. parseReport splits an answer
// into pages and descriptors; where the exact layout matters, tests read the raw bytes instead.
// Each test builds its own library, so no state passes from one to another.
Answer readStatus(SimulatedLibrary& library, std::uint8_t type, std::uint16_t start, std::uint16_t count,
                  bool voltag = false, bool dvcid = false, std::uint32_t allocation = 1 << 20) {
  return run(library, readElementStatusCdb(type, start, count, allocation, voltag, dvcid), allocation);
}

// Keeps the order of the report, page by page, which is by element type and not by address. The
// address is the first two bytes of a descriptor, high byte first.
std::vector<std::uint16_t> addresses(const Report& report) {
  std::vector<std::uint16_t> result;
  for (const ReportPage& page : report.pages) {
    for (const Bytes& d : page.descriptors) result.push_back(be16(d, 0));
  }
  return result;
}

TEST(ElementStatus, DefaultLibraryWithoutTagsByteForByte) {
  SimulatedLibrary library;
  const Answer answer = readStatus(library, 0, 0, 0xFFFF);
  ASSERT_TRUE(answer.good());
  // 28 elements: 4 pages of 8 header bytes, 28 descriptors of 12 bytes.
  ASSERT_EQ(answer.data.size(), 8u + 4 * 8 + 28 * 12);
  // The report has 8 + 32 + 336 = 376 bytes, and its byte count leaves out this header: 368 =
  // 0170h.
  EXPECT_EQ(Bytes(answer.data.begin(), answer.data.begin() + 8), (Bytes{0x00, 0x00, 0x00, 28, 0, 0x00, 0x01, 0x70}));
  // Transport page and its descriptor.
  EXPECT_EQ(Bytes(answer.data.begin() + 8, answer.data.begin() + 28),
            (Bytes{0x01, 0x00, 0x00, 12, 0, 0, 0, 12, /**/ 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Storage page header and its first descriptor (full, accessible).
  EXPECT_EQ(Bytes(answer.data.begin() + 28, answer.data.begin() + 48),
            (Bytes{0x02, 0x00, 0x00, 12, 0, 0, 0x01, 0x20, /**/ 0x10, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Report report = parseReport(answer.data);
  ASSERT_EQ(report.pages.size(), 4u);
  // Descriptor 20 is the slot at 1014h, the first one empty by default; the tag test below relies
  // on it as well.
  EXPECT_EQ(report.pages[1].descriptors[20][2], 0x08) << "an empty storage element: ACCESS alone";
  EXPECT_EQ(report.pages[2].type, 3);
  EXPECT_EQ(report.pages[2].descriptors[0], (Bytes{0x00, 0x10, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
      << "I/E: INENAB, EXENAB, ACCESS";
  EXPECT_EQ(report.pages[3].type, 4);
  EXPECT_EQ(report.pages[3].descriptors[1], (Bytes{0x01, 0x01, 0x08, 0, 0, 0, 0x30, 2, 0, 0, 0, 0}))
      << "drive: ACCESS, ID VALID, LU VALID, LUN 0, bus address 2";
}

TEST(ElementStatus, VolumeTagsFillThePrimaryTagField) {
  SimulatedLibrary library;
  // 1014h is index 20 of the page, and index 21 stays empty, so the two cases stand next to each
  // other.
  library.loadMedium(0x1014, "");  // a medium without a label
  const Answer answer = readStatus(library, 2, 0x1000, 0xFFFF, true);
  ASSERT_TRUE(answer.good());
  const Report report = parseReport(answer.data);
  ASSERT_EQ(report.pages.size(), 1u);
  const ReportPage& page = report.pages[0];
  EXPECT_TRUE(page.pvoltag);
  EXPECT_EQ(page.descriptorLength, 48u);
  // A tag adds 36 bytes to each descriptor of the page, also where there is none to report: 12 +
  // 36 = 48 for all 24 slots.
  EXPECT_EQ(page.byteCount, 24u * 48);
  // The field is 32 characters padded with spaces, then four zero bytes, so the padding must not
  // run to the end of the field.
  Bytes tag(36, 0);
  std::fill_n(tag.begin(), 32, ' ');
  std::copy_n("TQ0001", 6, tag.begin());
  EXPECT_EQ(Bytes(page.descriptors[0].begin() + 12, page.descriptors[0].end()), tag);
  EXPECT_EQ(Bytes(page.descriptors[20].begin() + 12, page.descriptors[20].end()), Bytes(36, 0)) << "untagged medium";
  // The tag field of an unlabelled medium is all zeros, just like that of an empty slot. Only the
  // FULL bit tells them apart.
  EXPECT_EQ(page.descriptors[20][2] & 1, 1);
  EXPECT_EQ(Bytes(page.descriptors[21].begin() + 12, page.descriptors[21].end()), Bytes(36, 0)) << "empty element";
}

TEST(ElementStatus, WithoutABarcodeReaderVolTagIsRefused) {
  LibraryConfig config;
  config.barcodeReader = false;
  SimulatedLibrary library(config);
  const Answer answer = readStatus(library, 2, 0x1000, 1, true);
  EXPECT_EQ(answer.senseKey(), sense_key::kIllegalRequest);
  EXPECT_EQ(answer.code(), asc::kInvalidFieldInCdb);
  // Byte 1 of the command holds the VOLTAG bit, so the sense data points at the field that was
  // refused.
  EXPECT_EQ(answer.fieldPointer(), 1);
  EXPECT_TRUE(readStatus(library, 2, 0x1000, 1, false).good()) << "without VOLTAG";
}

// The command succeeds, but PVOLTAG is clear and the descriptors stay at 12 bytes. A reader has to
// go by the page header and not by what it asked for.
TEST(ElementStatus, WithoutABarcodeReaderVolTagCanBeIgnored) {
  LibraryConfig config;
  config.barcodeReader = false;
  config.ignoresVoltag = true;
  SimulatedLibrary library(config);
  const Report report = parseReport(readStatus(library, 2, 0x1000, 1, true).data);
  EXPECT_FALSE(report.pages.at(0).pvoltag);
  EXPECT_EQ(report.pages[0].descriptorLength, 12u);
}

TEST(ElementStatus, DeviceIdentifiersAtTheOffsetsADriverReads) {
  SimulatedLibrary library;
  const Answer answer = readStatus(library, 4, 0x0100, 0xFFFF, true, true);
  ASSERT_TRUE(answer.good());
  const Report report = parseReport(answer.data);
  ASSERT_EQ(report.pages.size(), 1u);
  // Base descriptor, volume tag, identifier header and identifier: 12 + 36 + 4 + 36 = 88. The
  // identifier is itself 8 bytes of vendor, 16 of product and 12 of serial, which gives the
  // offsets 52, 60 and 76 below.
  EXPECT_EQ(report.pages[0].descriptorLength, 12u + 36 + 4 + 36);
  const Bytes& d = report.pages[0].descriptors[0];
  EXPECT_EQ(Bytes(d.begin() + 48, d.begin() + 52), (Bytes{0x02, 0x01, 0x00, 36})) << "ASCII, vendor-id form, length";
  EXPECT_EQ(text(d, 52, 8), "VOLMARA ");
  EXPECT_EQ(text(d, 60, 16), "TQ DRIVE        ");
  EXPECT_EQ(text(d, 76, 12), "TQD000000001");
}

TEST(ElementStatus, DeviceIdentifierWithoutVolTagFollowsTheBaseDescriptor) {
  SimulatedLibrary library;
  const Report report = parseReport(readStatus(library, 4, 0x0100, 1, false, true).data);
  const Bytes& d = report.pages.at(0).descriptors.at(0);
  ASSERT_EQ(d.size(), 12u + 4 + 36);
  // With no tag in between, the identifier header takes bytes 12 to 15 and its last byte is the
  // length; the identifier starts at 16 instead of 52.
  EXPECT_EQ(d[15], 36);
  EXPECT_EQ(text(d, 16, 8), "VOLMARA ");
}

// A page has one descriptor length, so the longest identifier sets it: 8 + 16 + 12 = 36 gives 88.
// The shorter one has 8 + 16 + 10 = 34 bytes and states that length itself, ending at 52 + 34 =
// 86, so bytes 86 and 87 are padding.
TEST(ElementStatus, IdentifiersOfDifferentLengthsShareOneDescriptorLength) {
  LibraryConfig config;
  config.drives = {DriveIdentity{"V1", "P1", "TENCHARSXX", std::nullopt, std::nullopt},
                   DriveIdentity{"V2", "P2", "TWELVECHARSX", 7, 3}};
  SimulatedLibrary library(config);
  const Report report = parseReport(readStatus(library, 4, 0x0100, 2, true, true).data);
  const ReportPage& page = report.pages.at(0);
  ASSERT_EQ(page.descriptorLength, 88u);
  EXPECT_EQ(page.descriptors[0][51], 34);
  EXPECT_EQ(text(page.descriptors[0], 76, 10), "TENCHARSXX");
  EXPECT_EQ(page.descriptors[0][86], 0) << "padding after the shorter identifier";
  EXPECT_EQ(page.descriptors[0][6], 0x00) << "neither bus address nor LUN known";
  EXPECT_EQ(page.descriptors[1][51], 36);
  // 30h marks bus address and LUN as valid, and the low bits hold the LUN, 3. The bus address, 7,
  // follows in the next byte.
  EXPECT_EQ(page.descriptors[1][6], 0x33);
  EXPECT_EQ(page.descriptors[1][7], 7);
}

// Asking for tags and identifiers together lengthens only the drive page to 88 bytes; the other
// three stay at 12 + 36 = 48. The length therefore has to be read anew for each page.
TEST(ElementStatus, DvcidOnlyChangesDataTransferPages) {
  SimulatedLibrary library;
  const Report report = parseReport(readStatus(library, 0, 0, 0xFFFF, true, true).data);
  ASSERT_EQ(report.pages.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(report.pages[i].descriptorLength, 48u) << "page " << i;
  EXPECT_EQ(report.pages[3].descriptorLength, 88u);
}

TEST(ElementStatus, TypeZeroReportsEveryTypeInOrder) {
  SimulatedLibrary library;
  const Report report = parseReport(readStatus(library, 0, 0, 0xFFFF).data);
  std::vector<std::uint8_t> types;
  for (const ReportPage& page : report.pages) types.push_back(page.type);
  // Type order, not address order: the import/export element at 0010h comes after the storage
  // slots at 1000h.
  EXPECT_EQ(types, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(report.available, 28);
  EXPECT_EQ(report.descriptorCount(), 28u);
}

struct SelectionCase {
  const char* name;
  std::uint8_t type;
  std::uint16_t start;
  std::uint16_t count;
  // In the order of the report, so by type first.
  std::vector<std::uint16_t> expected;
  // The header's first address: the lowest one reported, and 0 when nothing is.
  std::uint16_t firstReported;
  friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, StartingAddressAndNumberOfElements) {
  SimulatedLibrary library;
  const SelectionCase& c = GetParam();
  const Answer answer = readStatus(library, c.type, c.start, c.count);
  ASSERT_TRUE(answer.good());
  const Report report = parseReport(answer.data);
  EXPECT_EQ(addresses(report), c.expected);
  // The header counts what was selected after the limit on the number of elements, not what the
  // library holds.
  EXPECT_EQ(report.available, c.expected.size());
  EXPECT_EQ(report.firstAddress, c.firstReported);
  EXPECT_EQ(report.byteCount, answer.data.size() - 8);
}

std::vector<std::uint16_t> range(std::uint16_t first, std::uint16_t count) {
  std::vector<std::uint16_t> result;
  for (std::uint16_t i = 0; i < count; ++i) result.push_back(static_cast<std::uint16_t>(first + i));
  return result;
}

std::vector<std::uint16_t> join(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The start is a lower bound on the address within each type, and the count is then spent in type
// order: three elements from 0000h are 0000h, 1000h, 1001h, not 0010h. From 1016h with every type
// asked for, transport, import/export and drives all lie below the start and drop out. From 0010h
// the first descriptor is 1000h, yet the header names 0010h, the lowest address. A start that
// belongs to another type is no error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    ::testing::Values(
        SelectionCase{"AllFromZeroFirstThree", 0, 0x0000, 3, {0x0000, 0x1000, 0x1001}, 0x0000},
        SelectionCase{"StorageFromTheMiddle", 2, 0x1005, 2, {0x1005, 0x1006}, 0x1005},
        SelectionCase{"StoragePastItsEnd", 2, 0x1016, 10, {0x1016, 0x1017}, 0x1016},
        SelectionCase{"AllFromTheLastSlots", 0, 0x1016, 10, {0x1016, 0x1017}, 0x1016},
        SelectionCase{"AllAboveTheTransport", 0, 0x0010, 0xFFFF, join(join(range(0x1000, 24), {0x0010}), range(0x100, 2)),
                      0x0010},
        SelectionCase{"OneDrive", 4, 0x0101, 1, {0x0101}, 0x0101},
        SelectionCase{"StartOfAnotherType", 2, 0x0100, 1, {0x1000}, 0x1000},
        SelectionCase{"NoElementsAsked", 0, 0x0000, 0, {}, 0x0000},
        SelectionCase{"NoneOfTheTypeAboveTheStart", 3, 0x1000, 5, {}, 0x0000}),
    [](const auto& test) { return std::string(test.param.name); });

struct TruncationCase {
  std::uint32_t allocation;
  std::uint32_t expected;  // of the 8 + 8 + 24 * 12 = 304 bytes of the storage report
  friend void PrintTo(const TruncationCase& c, std::ostream* os) { *os << "allocation " << c.allocation; }
};

class Truncation : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(Truncation, DeliversWhatFitsAndKeepsTheFullCounts) {
  SimulatedLibrary library;
  const TruncationCase& c = GetParam();
  // The buffer of 4096 bytes is larger than the report, so only the allocation length in the
  // command can cut it.
  const Answer answer = run(library, readElementStatusCdb(2, 0x1000, 0xFFFF, c.allocation), 4096);
  ASSERT_TRUE(answer.good());
  EXPECT_EQ(answer.result.bytesTransferred, c.expected);
  // The counts can be checked only if their bytes were delivered. They describe the whole report,
  // 304 - 8 = 296, even when 8 bytes came back, which is how a caller learns the size to ask for.
  if (c.expected >= 8) {
    EXPECT_EQ(be16(answer.data, 2), 24) << "elements available";
    EXPECT_EQ(be24(answer.data, 5), 296u) << "byte count of report available";
  }
  // The page's own byte count ends at byte 15, so it needs 16 bytes delivered: 24 * 12 = 288.
  if (c.expected >= 16) {
    EXPECT_EQ(be24(answer.data, 13), 288u) << "byte count of descriptor data available";
  }
}

// 21 and 303 end inside a descriptor, since delivery is cut by bytes and not at whole descriptors.
// 303, 304 and 305 surround the exact size, and FFFFFFh is the largest value the three-byte length
// field can hold.
INSTANTIATE_TEST_SUITE_P(Lengths, Truncation,
                         ::testing::Values(TruncationCase{0, 0}, TruncationCase{8, 8}, TruncationCase{16, 16},
                                           TruncationCase{21, 21}, TruncationCase{303, 303},
                                           TruncationCase{304, 304}, TruncationCase{305, 304},
                                           TruncationCase{0xFFFFFF, 304}));

TEST(ElementStatus, AnAllocationBeyondTheBufferClaimsTheOverrunButTouchesOnlyTheBuffer) {
  SimulatedLibrary library;
  Bytes buffer(100, 0xEE);
  const Bytes cdb = readElementStatusCdb(2, 0x1000, 0xFFFF, 304);
  // The command asks for 304 bytes but offers only the first 64 of the 100, so the rest of the
  // buffer can show a write past the end.
  ScsiCommand command{cdb, Direction::In, std::span(buffer).first(64), 10};
  const ScsiResult result = library.execute(command);
  EXPECT_EQ(result.bytesTransferred, 304u);
  // The first byte after the span must still hold the fill value, although the result claims 304
  // bytes transferred.
  EXPECT_EQ(buffer[64], 0xEE);
}

TEST(ElementStatus, SourceInvertImportAndException) {
  LibraryConfig config;
  // Enabled for the move further down, which asks for the medium to be inverted.
  config.capabilities.rotate = true;
  SimulatedLibrary library(config);
  library.loadMedium(0x1000, "A1");
  library.loadMedium(0x0010, "B2");
  library.setException(0x1005, AdditionalSense{0x30, 0x03});
  ASSERT_TRUE(run(library, moveCdb(0, 0x1000, 0x0100, true)).good());
  const Report report = parseReport(readStatus(library, 0, 0, 0xFFFF).data);
  const Bytes& drive = report.pages.at(3).descriptors.at(0);
  EXPECT_EQ(drive[2] & 0x01, 0x01);
  // 80h says that the source address in bytes 10 and 11 is valid, and 40h that the medium was
  // turned over on the way.
  EXPECT_EQ(drive[9] & 0xC0, 0xC0) << "SVALID and INVERT";
  EXPECT_EQ(be16(drive, 10), 0x1000);
  const Bytes& ie = report.pages.at(2).descriptors.at(0);
  // 20h + 10h + 08h + 02h + 01h = 3Bh.
  EXPECT_EQ(ie[2], 0x3B) << "FULL, IMPEXP (placed by the operator), ACCESS, EXENAB, INENAB";
  EXPECT_EQ(ie[9] & 0x80, 0) << "no source: the operator put it there";
  const Bytes& slot = report.pages.at(1).descriptors.at(5);
  // 04h + 08h, with FULL clear. The exception's two codes follow in bytes 4 and 5.
  EXPECT_EQ(slot[2], 0x0C) << "EXCEPT and ACCESS";
  EXPECT_EQ(slot[4], 0x30);
  EXPECT_EQ(slot[5], 0x03);
}

// Opening clears ACCESS (08h), taking 38h to 30h, and closing restores it. The import and export
// enable bits stay set, as they tell what the element can do and not its present position.
TEST(ElementStatus, AnOpenImportExportElementIsNotAccessible) {
  SimulatedLibrary library;
  ASSERT_TRUE(run(library, openCloseCdb(0x0010, 0)).good());
  EXPECT_EQ(parseReport(readStatus(library, 3, 0x0010, 1).data).pages.at(0).descriptors.at(0)[2], 0x30);
  ASSERT_TRUE(run(library, openCloseCdb(0x0010, 1)).good());
  EXPECT_EQ(parseReport(readStatus(library, 3, 0x0010, 1).data).pages.at(0).descriptors.at(0)[2], 0x38);
}

TEST(ElementStatus, AMediumMovedByTheRobotIntoAnImportExportElementIsNotImported) {
  SimulatedLibrary library;
  ASSERT_TRUE(run(library, moveCdb(0, 0x1000, 0x0010)).good());
  const Report report = parseReport(readStatus(library, 3, 0x0010, 1).data);
  const Bytes& ie = report.pages.at(0).descriptors.at(0);
  // 38h + 01h: full, but without the IMPEXP bit (02h) that an operator's medium sets. A source
  // address is reported instead.
  EXPECT_EQ(ie[2], 0x39);
  EXPECT_EQ(be16(ie, 10), 0x1000);
}

// ---- libraries in the field: gaps, inaccessible elements, firmware faults, adapters ----

TEST(ElementStatus, ATypeNumberedWithGapsIsDeclaredAndReportedWhole) {
  LibraryConfig config;
  config.elements[1] = {0x1000, 12};
  config.moreRanges[1] = {{0x1100, 12}};
  SimulatedLibrary library(config);
  const Answer page = run(library, modeSenseCdb(0x1D, true, 255), 255);
  ASSERT_TRUE(page.good());
  // The page follows the four-byte mode header, so its fields are found at 4 plus their offset in
  // the page. The page has room for just one first address and one count per type, which is why
  // the gap cannot be seen in it.
  EXPECT_EQ(be16(page.data, 4 + 6), 0x1000) << "first storage address";
  EXPECT_EQ(be16(page.data, 4 + 8), 24) << "storage elements of both runs";

  // The count is of elements, not addresses: 24 from 1000h reach across the gap to 110Bh. Had the
  // empty addresses been counted, the second run would be missing.
  const Report report = parseReport(readStatus(library, 2, 0x1000, 24).data);
  const std::vector<std::uint16_t> reported = addresses(report);
  ASSERT_EQ(reported.size(), 24u);
  EXPECT_EQ(reported[11], 0x100B);
  EXPECT_EQ(reported[12], 0x1100);
  EXPECT_EQ(reported[23], 0x110B);
  EXPECT_EQ(addresses(parseReport(readStatus(library, 2, 0x1100, 2).data)),
            (std::vector<std::uint16_t>{0x1100, 0x1101}));
}

TEST(ElementStatus, AnInaccessibleElementIsReportedWithAccessClearAndKept) {
  SimulatedLibrary library;
  library.setInaccessible(0x0101, true);
  const Report report = parseReport(readStatus(library, 4, 0x0100, 2).data);
  EXPECT_EQ(report.pages.at(0).descriptors.at(0)[2] & 0x08, 0x08);
  EXPECT_EQ(report.pages.at(0).descriptors.at(1)[2] & 0x08, 0) << "drive:1: ACCESS clear";
  // The mark has to survive saving and loading, so the library is rebuilt from its own JSON.
  const SimulatedLibrary reread = SimulatedLibrary::fromJson(library.toJson());
  EXPECT_TRUE(reread.inventory().find(0x0101)->inaccessible) << library.toJson().dump();
  EXPECT_FALSE(SimulatedLibrary().toJson().contains("inaccessible")) << "written only when an element is";
}

// The page header states a length 2 bytes short of the descriptors sent; the
// byte count is what was sent.
TEST(ElementStatus, AFaultyDescriptorLengthIsStatedAsConfigured) {
  LibraryConfig config;
  config.descriptorLengthError = -2;
  SimulatedLibrary library(config);
  const Answer answer = readStatus(library, 4, 0x0100, 2, true, true);
  ASSERT_TRUE(answer.good());
  // Read from the raw page header, which starts at byte 8. The stated length is 86 while the
  // second descriptor really starts 88 bytes after the first, so a reader that steps by the stated
  // length lands two bytes early.
  EXPECT_EQ(be16(answer.data, 8 + 2), 88 - 2);
  EXPECT_EQ(be24(answer.data, 8 + 5), 2u * 88);
  EXPECT_EQ(answer.data.size(), 8u + 8 + 2 * 88);
}

// Tags without drive identifiers are what the condition refuses: the same request without tags
// succeeds, and so does one for the drives with both tags and identifiers.
TEST(ElementStatus, VoltagAbortedRefusesTagsAloneWithAbortedCommand) {
  SimulatedLibrary library;
  library.faults().set(Condition::VoltagAborted);
  const Answer tags = readStatus(library, 2, 0x1000, 24, true);
  EXPECT_EQ(tags.senseKey(), sense_key::kAbortedCommand);
  EXPECT_TRUE(readStatus(library, 2, 0x1000, 24, false).good()) << "without tags";
  EXPECT_TRUE(readStatus(library, 4, 0x0100, 2, true, true).good()) << "drive identifiers, tags with them";
}

// As an adapter that maps no more: the command never reaches the library.
TEST(ElementStatus, ATransferAboveTheLimitIsRefusedForItsSize) {
  LibraryConfig config;
  config.transferLimit = 1024;
  SimulatedLibrary library(config);
  // The size asked for decides, and the limit itself is still allowed: 1025 is refused, 1024
  // passes. The full report would be 8 + 8 + 24 * 48 = 1168 bytes, so the request that passes
  // brings a truncated one.
  const Answer refused = readStatus(library, 2, 0x1000, 24, true, false, 1025);
  EXPECT_EQ(refused.result.error, TransportError::Refused);
  EXPECT_TRUE(refused.result.tooLarge);
  EXPECT_EQ(refused.result.maxTransfer, 0u) << "an adapter names no limit";
  EXPECT_TRUE(readStatus(library, 2, 0x1000, 24, true, false, 1024).good());
}

TEST(ElementStatus, TheLargestLibraryReportsEveryElement) {
  LibraryConfig config;
  // 1 + 65000 + 34 + 500 = 65535 elements from 0001h on, so that the last drive is at FE0Ch + 499
  // = FFFFh, the highest address there is.
  config.elements = {{{0x0001, 1}, {0x0002, 65000}, {0xFDEA, 34}, {0xFE0C, 500}}};
  SimulatedLibrary library(config);
  library.loadMedium(0xFFFF, "LAST");
  // Eight bytes fetch just the header, whose byte count gives the size for the second request. The
  // slots alone take 65000 * 48 = 3120000 bytes, more than the default allocation of readStatus.
  const Answer probe = run(library, readElementStatusCdb(0, 1, 0xFFFF, 8, true, true), 8);
  ASSERT_TRUE(probe.good());
  const std::uint32_t total = be24(probe.data, 5) + 8;
  EXPECT_EQ(be16(probe.data, 2), 65535);
  const Answer full = run(library, readElementStatusCdb(0, 1, 0xFFFF, total, true, true), total);
  ASSERT_TRUE(full.good());
  ASSERT_EQ(full.result.bytesTransferred, total);
  const Report report = parseReport(full.data);
  EXPECT_EQ(report.descriptorCount(), 65535u);
  // The medium loaded at FFFFh must come last with its tag, which shows that the walk neither
  // stops before the top address nor wraps around after it.
  const Bytes& last = report.pages.at(3).descriptors.back();
  EXPECT_EQ(be16(last, 0), 0xFFFF);
  EXPECT_EQ(text(last, 12, 4), "LAST");
}

}  // namespace
}  // namespace tq::sim::test
