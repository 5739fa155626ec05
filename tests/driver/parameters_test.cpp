// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "host/status_names.h"
#include "tests/support/address_map.h"
#include "tests/support/case_name.h"
#include "tests/support/mode_pages.h"
#include "tests/support/opcodes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// Checks how a get-parameters request builds its record from three mode pages, asked for in the
// order 1Dh, 1Eh, 1Fh, and how the first page may refresh the address map. Expected records are
// built up in the same stages, so a call that fails part way can be compared with the stage it
// reached. Tables vary the library, the map's earlier contents and the failing page. Tests script
// the pages after the library has started, then send one request and compare the record, the map,
// the device's log and the pool.
constexpr ULONG recordSize = sizeof(GET_CHANGER_PARAMETERS);

// The example library after its element addresses were reassigned: the same
// counts, every first address moved, the drives' now the lowest.
const LibraryShape reassigned{.transportFirst = 0x20, .transportCount = 1, .slotFirst = 0x40, .slotCount = 24,
                              .ieFirst = 0x30, .ieCount = 1, .driveFirst = 0x01, .driveCount = 2};

// What the record of the example library (1 transport, 24 slots, 1 import/export
// element, 2 drives, recognised model with a bar code scanner) holds after each
// page has been taken in.
GET_CHANGER_PARAMETERS afterElementAddressPage() {
  // Zeroing matters: fields that no later line sets are expected to be zero, not left over from
  // the marked buffer. A call that got past the first page must therefore have cleared the rest of
  // the record too.
  GET_CHANGER_PARAMETERS record{};
  // A literal, and the same 60 that the tests expect as the number of bytes returned, so a change
  // in the structure's size would be noticed.
  record.Size = 60;
  record.NumberTransportElements = 1;
  record.NumberStorageElements = 24;
  record.NumberIEElements = 1;
  record.NumberDataTransferElements = 2;
  // These numbers are fixed and do not follow the element addresses: the reassigned library has
  // other addresses but the same values here.
  record.FirstSlotNumber = 1;
  record.FirstDriveNumber = 1;
  record.FirstTransportNumber = 0;
  record.FirstIEPortNumber = 1;
  record.DriveCleanTimeout = 300;
  return record;
}

GET_CHANGER_PARAMETERS afterTransportGeometryPage() {
  // Stages are cumulative; each one starts from the record of the stage before and adds only what
  // its page brings.
  GET_CHANGER_PARAMETERS record = afterElementAddressPage();
  record.Features0 = CHANGER_BAR_CODE_SCANNER_INSTALLED | CHANGER_OPEN_IEPORT | CHANGER_STATUS_NON_VOLATILE |
                     CHANGER_EXCHANGE_MEDIA | CHANGER_POSITION_TO_ELEMENT | CHANGER_REPORT_IEPORT_STATE |
                     CHANGER_DRIVE_CLEANING_REQUIRED | CHANGER_PREDISMOUNT_EJECT_REQUIRED;
  record.Features1 = CHANGER_CLEANER_OPS_NOT_SUPPORTED | CHANGER_IEPORT_USER_CONTROL_CLOSE;
  record.PositionCapabilities = CHANGER_TO_SLOT | CHANGER_TO_IEPORT | CHANGER_TO_DRIVE;
  return record;
}

// All four storage bits, used as a mask so that storageIn() can clear the old set before it puts
// in a new one.
constexpr ULONG kStorageFeatures =
    CHANGER_STORAGE_TRANSPORT | CHANGER_STORAGE_SLOT | CHANGER_STORAGE_IEPORT | CHANGER_STORAGE_DRIVE;

GET_CHANGER_PARAMETERS exampleRecord() {
  GET_CHANGER_PARAMETERS record = afterTransportGeometryPage();
  record.Features0 |= CHANGER_STORAGE_DRIVE | CHANGER_STORAGE_IEPORT | CHANGER_STORAGE_SLOT;
  // 0Eh is slot (02h), import/export (04h) and drive (08h), without the transport (01h). The
  // storage bits set above name the same three places.
  record.MoveFromTransport = record.MoveFromSlot = record.MoveFromIePort = record.MoveFromDrive = 0x0E;
  return record;
}

void dropFeatures(GET_CHANGER_PARAMETERS& record, ULONG features) { record.Features0 &= ~features; }

// The record of a library without an import/export element: no count, nothing
// to open, report or close, and nowhere to position to there.
void withoutImportExport(GET_CHANGER_PARAMETERS& record) {
  record.NumberIEElements = 0;
  dropFeatures(record, CHANGER_OPEN_IEPORT | CHANGER_REPORT_IEPORT_STATE);
  // Assigned as a whole, which drops the user-close flag along with the element.
  record.Features1 = CHANGER_CLEANER_OPS_NOT_SUPPORTED;
  record.PositionCapabilities = CHANGER_TO_SLOT | CHANGER_TO_DRIVE;
}

// Where media may be stored: those features alone, of the four.
void storageIn(GET_CHANGER_PARAMETERS& record, ULONG storage) {
  // Clearing comes first because the example record already has three of these bits set; adding
  // alone could not express a smaller set.
  dropFeatures(record, kStorageFeatures);
  record.Features0 |= storage;
}

// Needs variables called actual and expected in the calling function. The casts make byte-sized
// fields print as numbers instead of characters, and the field's name is added to the failure
// message.
#define EXPECT_FIELD(field) \
  EXPECT_EQ(static_cast<unsigned long>(actual.field), static_cast<unsigned long>(expected.field)) << #field

// Compares field by field, so a failure names the field. The reserved fields are included, which
// shows that they are cleared as well.
void expectRecord(const GET_CHANGER_PARAMETERS& actual, const GET_CHANGER_PARAMETERS& expected) {
  EXPECT_FIELD(Size);
  EXPECT_FIELD(NumberTransportElements);
  EXPECT_FIELD(NumberStorageElements);
  EXPECT_FIELD(NumberCleanerSlots);
  EXPECT_FIELD(NumberIEElements);
  EXPECT_FIELD(NumberDataTransferElements);
  EXPECT_FIELD(NumberOfDoors);
  EXPECT_FIELD(FirstSlotNumber);
  EXPECT_FIELD(FirstDriveNumber);
  EXPECT_FIELD(FirstTransportNumber);
  EXPECT_FIELD(FirstIEPortNumber);
  EXPECT_FIELD(FirstCleanerSlotAddress);
  EXPECT_FIELD(MagazineSize);
  EXPECT_FIELD(DriveCleanTimeout);
  // The two feature words go through tables of flags, so they are compared as sets of flags and
  // not as plain numbers.
  EXPECT_FEATURES(kFeatures0Flags, expected.Features0, actual.Features0) << "Features0";
  EXPECT_FEATURES(kFeatures1Flags, expected.Features1, actual.Features1) << "Features1";
  EXPECT_FIELD(MoveFromTransport);
  EXPECT_FIELD(MoveFromSlot);
  EXPECT_FIELD(MoveFromIePort);
  EXPECT_FIELD(MoveFromDrive);
  EXPECT_FIELD(ExchangeFromTransport);
  EXPECT_FIELD(ExchangeFromSlot);
  EXPECT_FIELD(ExchangeFromIePort);
  EXPECT_FIELD(ExchangeFromDrive);
  EXPECT_FIELD(LockUnlockCapabilities);
  EXPECT_FIELD(PositionCapabilities);
  EXPECT_FIELD(Reserved1[0]);
  EXPECT_FIELD(Reserved1[1]);
  EXPECT_FIELD(Reserved2[0]);
  EXPECT_FIELD(Reserved2[1]);
}

// Covers every element type, with the AllElements entry among them, and also the Valid flag. An
// expected map must therefore have the right flag as well as the right addresses.
void expectMap(const ELEMENT_ADDRESS_MAP& actual, const ELEMENT_ADDRESS_MAP& expected) {
  for (int type = 0; type < ELEMENT_TYPE_COUNT; ++type) {
    EXPECT_EQ(actual.FirstAddress[type], expected.FirstAddress[type]) << "FirstAddress of type " << type;
    EXPECT_EQ(actual.ElementCount[type], expected.ElementCount[type]) << "ElementCount of type " << type;
  }
  EXPECT_EQ(actual.Valid, expected.Valid) << "Valid";
}

// How far a failed call got in writing the record.
enum class Stage { Untouched, ElementAddress, TransportGeometry };

class ParametersTest : public UnitFixture {
 protected:
  // The library starts with its own pages, and the scripted ones are put in place afterwards, so a
  // test can answer the request differently from the start.
  void SetUp() override {
    startLibrary();
    scriptModePages(device, modePages());
  }

  // The system buffer starts out marked, so that what the routine leaves alone shows.
  RequestResult getParameters() { return call(Operation::GetParameters, marked, recordSize); }

  void expectStage(const RequestResult& result, Stage stage) {
    switch (stage) {
      case Stage::Untouched:
        // Reads recordSize bytes from the returned buffer, which must be at least that long. One
        // changed byte is enough to show that the record was touched.
        EXPECT_TRUE(std::equal(marked.begin(), marked.end(), result.systemBuffer.begin())) << "record written";
        break;
      case Stage::ElementAddress:
        expectRecord(recordAt<GET_CHANGER_PARAMETERS>(result), afterElementAddressPage());
        break;
      case Stage::TransportGeometry:
        expectRecord(recordAt<GET_CHANGER_PARAMETERS>(result), afterTransportGeometryPage());
        break;
    }
  }

  // The fill value is nonzero so that clearing the record counts as writing to it, just as filling
  // it in does.
  std::array<std::uint8_t, recordSize> marked = [] {
    std::array<std::uint8_t, recordSize> bytes;
    bytes.fill(0xEE);
    return bytes;
  }();
};

TEST_F(ParametersTest, AsksForTheThreePagesInOrderOneBufferAtATime) {
  const auto answers = modePages();
  std::vector<std::size_t> heldDuringCommand;
  // The answer is computed while the command is in progress, which is the only moment at which the
  // number of allocations held can be seen. Byte 2 of the command holds the page code and selects
  // the answer.
  device.on(opcode::kModeSense6, [&](const RecordedCommand& command) {
    heldDuringCommand.push_back(pool.outstanding());
    return answers.at(command.cdb[2]);
  });
  // The history also holds the allocations made by the start, so the request's own begin at this
  // index.
  const std::size_t allocationsBefore = pool.history().size();

  const auto result = getParameters();

  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  EXPECT_EQ(result.information, 60u);
  // Byte 4 is the length asked for and equals the buffer's size: 18h is 24, 08h is 8 and 14h is
  // 20.
  const Bytes cdbs[] = {{opcode::kModeSense6, 0x08, 0x1D, 0x00, 0x18, 0x00},
                        {opcode::kModeSense6, 0x08, 0x1E, 0x00, 0x08, 0x00},
                        {opcode::kModeSense6, 0x08, 0x1F, 0x00, 0x14, 0x00}};
  const std::uint32_t bufferSizes[] = {24, 8, 20};
  const auto& commands = device.commands();
  ASSERT_EQ(commands.size(), std::size(cdbs));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].cdb, cdbs[i]) << "command " << i;
    EXPECT_EQ(commands[i].direction, Direction::In) << "command " << i;
    EXPECT_EQ(commands[i].bufferSize, bufferSizes[i]) << "command " << i;
    EXPECT_EQ(commands[i].timeoutSeconds, 20u) << "command " << i;
  }
  // A request block and the one page buffer in use, never an earlier page's.
  EXPECT_EQ(heldDuringCommand, (std::vector<std::size_t>{2, 2, 2}));

  const auto history = pool.history();
  // Four allocations for three commands: one request block serves them all, and each page gets its
  // own buffer. Together with the two held during each command, this means a buffer is released
  // before the next is allocated.
  ASSERT_EQ(history.size() - allocationsBefore, 4u);
  const Pool::Allocation expected[] = {
      {NonPagedPool, sizeof(SCSI_REQUEST_BLOCK)},
      {NonPagedPoolCacheAligned, 24},
      {NonPagedPoolCacheAligned, 8},
      {NonPagedPoolCacheAligned, 20},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(history[allocationsBefore + i].poolType, expected[i].poolType) << "allocation " << i;
    EXPECT_EQ(history[allocationsBefore + i].size, expected[i].size) << "allocation " << i;
  }
}

// ---- the record, by what the library reports ---------------------------------

struct Variant {
  const char* name;
  void (*adjustExpected)(GET_CHANGER_PARAMETERS&);  // from the example library's record
  LibraryShape shape{};
  const char* product = "VOLMARA TQ 60LX ";
  // Only bit 0 counts: 01h means a bar code scanner is present, while FEh, with every other bit
  // set, means there is none.
  std::uint8_t inquiryByte55 = 0x01;
  std::uint8_t rotateByte = 0x00;
  DeviceCapabilities capabilities{};

  friend void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }
};

// Each row changes the example library's record where its library differs.
const Variant variants[] = {
    {.name = "ExampleLibrary", .adjustExpected = [](GET_CHANGER_PARAMETERS&) {}},
    {.name = "NoImportExportElement", .adjustExpected = withoutImportExport, .shape = {.ieCount = 0}},
    {.name = "OtherModelStillReportsItsExchanges",
     .adjustExpected =
         [](GET_CHANGER_PARAMETERS& r) {
           // The feature flag depends on the model, but the exchange bytes of the page are passed
           // on regardless, so the two can disagree in the record.
           dropFeatures(r, CHANGER_EXCHANGE_MEDIA);
           r.ExchangeFromTransport = 0x0F;
           r.ExchangeFromSlot = 0x0A;
           r.ExchangeFromIePort = 0x06;
           r.ExchangeFromDrive = 0x03;
         },
     .product = "VOLMARA TQ 40",
     .capabilities = {.exchanges = {0x0F, 0x0A, 0x06, 0x03}}},
    {.name = "ModelNameInOtherCase",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { dropFeatures(r, CHANGER_EXCHANGE_MEDIA); },
     .product = "volmara tq 60LX "},
    {.name = "NoBarCodeScanner",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { dropFeatures(r, CHANGER_BAR_CODE_SCANNER_INSTALLED); },
     .inquiryByte55 = 0xFE},
    {.name = "StorageOnTransportOnly",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { storageIn(r, CHANGER_STORAGE_TRANSPORT); },
     .capabilities = {.storage = 0x01}},
    {.name = "StorageInDrivesOnly",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { storageIn(r, CHANGER_STORAGE_DRIVE); },
     .capabilities = {.storage = 0x08}},
    {.name = "StorageInSlotsOnly",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { storageIn(r, CHANGER_STORAGE_SLOT); },
     .capabilities = {.storage = 0x02}},
    {.name = "StorageInImportExportElementsOnly",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { storageIn(r, CHANGER_STORAGE_IEPORT); },
     .capabilities = {.storage = 0x04}},
    {.name = "StorageByteHighBitsIgnored",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { storageIn(r, 0); },
     .capabilities = {.storage = 0xF0}},
    {.name = "MoveAndExchangeBytesMaskedToFourBits",
     .adjustExpected =
         [](GET_CHANGER_PARAMETERS& r) {
           // The low four bits are kept: F3h becomes 03h, 10h becomes 00h and 8Eh becomes 0Eh. In
           // the same way the exchange bytes 11h, 22h, 44h and 88h become 1, 2, 4 and 8.
           r.MoveFromTransport = 0x03;
           r.MoveFromSlot = 0x0F;
           r.MoveFromIePort = 0x00;
           r.MoveFromDrive = 0x0E;
           r.ExchangeFromTransport = 0x01;
           r.ExchangeFromSlot = 0x02;
           r.ExchangeFromIePort = 0x04;
           r.ExchangeFromDrive = 0x08;
         },
     .capabilities = {.moves = {0xF3, 0xFF, 0x10, 0x8E}, .exchanges = {0x11, 0x22, 0x44, 0x88}}},
    {.name = "Rotate",
     .adjustExpected = [](GET_CHANGER_PARAMETERS& r) { r.Features0 |= CHANGER_MEDIUM_FLIP; },
     .rotateByte = 0x01},
    {.name = "OnlyTheRotateBitCounts", .adjustExpected = [](GET_CHANGER_PARAMETERS&) {}, .rotateByte = 0xFE},
};

// Built directly on UnitFixture, because the test body starts the library itself with the shape
// and product of its row.
class ParametersVariantTest : public UnitFixture, public ::testing::WithParamInterface<Variant> {};

TEST_P(ParametersVariantTest, FillsTheRecord) {
  const Variant& variant = GetParam();
  startLibrary(variant.shape, variant.product);
  // Patched after the start and before the request, in the unit's stored inquiry data, where the
  // request is expected to look for the scanner bit.
  reinterpret_cast<std::uint8_t*>(&library().InquiryData)[55] = variant.inquiryByte55;
  scriptModePages(device, modePages(variant.shape, variant.rotateByte, variant.capabilities));

  const auto result = call(Operation::GetParameters, recordSize);

  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  EXPECT_EQ(result.information, 60u);
  GET_CHANGER_PARAMETERS expected = exampleRecord();
  variant.adjustExpected(expected);
  expectRecord(recordAt<GET_CHANGER_PARAMETERS>(result), expected);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ParametersVariantTest, ::testing::ValuesIn(variants), caseName<Variant>);

TEST_F(ParametersTest, BytesThatThePagesLeaveOutReadAsZero) {
  // Each page stops after its header, although the library claims to have sent it all.
  const std::map<std::uint8_t, std::uint32_t> requestedLength = {
      {page_code::ElementAddress, 24}, {page_code::TransportGeometry, 8}, {page_code::DeviceCapabilities, 20}};
  auto answers = modePages();
  for (auto& [page, answer] : answers) {
    // The full length is claimed so that the answer is not rejected as short, while only 4 bytes
    // are written. The rest of each page is then whatever the buffer held before the command, so
    // the expected zeros require the buffer to be cleared first.
    answer.bytesTransferred = requestedLength.at(page);
    answer.data.resize(4);
  }
  scriptModePages(device, answers);

  const auto result = getParameters();

  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  // No counts, so no import/export element either; no storage or move bits.
  GET_CHANGER_PARAMETERS expected = afterTransportGeometryPage();
  withoutImportExport(expected);
  // The three other counts come from the first page and read as zero. Flags that do not come from
  // the missing bytes, such as the bar code scanner, stay as they were.
  expected.NumberTransportElements = expected.NumberStorageElements = expected.NumberDataTransferElements = 0;
  expectRecord(recordAt<GET_CHANGER_PARAMETERS>(result), expected);
}

// ---- the element address map ---------------------------------------------------

TEST_F(ParametersTest, LeavesAValidMapAloneWhileTheCountsFollowThePage) {
  // Both addresses and counts differ from the started library, so a map that was refreshed by
  // mistake would show in either.
  const LibraryShape resized{.transportFirst = 0x20, .transportCount = 2, .slotFirst = 0x40, .slotCount = 30,
                             .ieFirst = 0x30, .ieCount = 3, .driveFirst = 0x01, .driveCount = 4};
  scriptModePages(device, modePages(resized));
  // A copy taken before the request; it could not show a change if it referred to the live map.
  const ELEMENT_ADDRESS_MAP before = map();

  const auto result = getParameters();

  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  expectMap(map(), before);
  const auto record = recordAt<GET_CHANGER_PARAMETERS>(result);
  EXPECT_EQ(record.NumberTransportElements, 2);
  EXPECT_EQ(record.NumberStorageElements, 30);
  EXPECT_EQ(record.NumberIEElements, 3);
  EXPECT_EQ(record.NumberDataTransferElements, 4);
}

struct Refresh {
  const char* name;
  LibraryShape startShape;  // the map as the unit's start read it
  // This entry is the lower of its earlier value and the new first addresses, with the drives left
  // out. The first row started at 50h and the new transport address is 20h, so 20h is taken; the
  // second started at 05h, which stays.
  USHORT allElements;       // the AllElements entry after the refresh from the reassigned page
  friend void PrintTo(const Refresh& refresh, std::ostream* os) { *os << refresh.name; }
};

// The drives' first address of the reassigned page (1) is lower than both results.
const Refresh refreshes[] = {
    {"LowerNewFirstAddressTakesOver",
     {.transportFirst = 0x50, .slotFirst = 0x1000, .ieFirst = 0x60, .driveFirst = 0x100},
     0x20},
    {"LowerEarlierValueIsKept", {.transportFirst = 0x05, .slotFirst = 0x1000, .ieFirst = 0x60, .driveFirst = 0x100}, 0x05},
};

class ParametersRefreshTest : public ParametersTest, public ::testing::WithParamInterface<Refresh> {
 protected:
  // Does not call the base version, since the library must start with the row's shape. The pages
  // are then switched to the reassigned addresses, so the first page no longer matches the map.
  void SetUp() override {
    startLibrary(GetParam().startShape);
    scriptModePages(device, modePages(reassigned));
  }
};

TEST_P(ParametersRefreshTest, RefreshesAStaleMapFromTheFirstPage) {
  map().Valid = FALSE;

  const auto result = getParameters();

  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  expectMap(map(), addressMap(reassigned, GetParam().allElements));
}

// The map is valid when the request begins and is marked stale by the unit attention on the first
// page. The refresh can only happen if the flag is examined after that page has arrived, not
// before it is asked for.
TEST_P(ParametersRefreshTest, RefreshesAMapMarkedStaleDuringItsOwnFirstCommand) {
  ASSERT_TRUE(map().Valid);
  device.then(opcode::kModeSense6, checkCondition(0x6, 0x2A, 0x01));  // mode parameters changed

  const auto result = getParameters();

  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  // Three pages and one repeat.
  EXPECT_EQ(device.commands().size(), 4u) << "the first page asked again after the unit attention";
  expectMap(map(), addressMap(reassigned, GetParam().allElements));
}

INSTANTIATE_TEST_SUITE_P(AllElementsEntry, ParametersRefreshTest, ::testing::ValuesIn(refreshes), caseName<Refresh>);

// ---- failures ------------------------------------------------------------------

// Each failure leaves the record as far as it got, and the stale map refreshed
// once the first page has arrived.
class ParametersFailureTest : public ParametersTest {
 protected:
  void SetUp() override {
    ParametersTest::SetUp();
    scriptModePages(device, modePages(reassigned));
    map().Valid = FALSE;
    // Copied after the flag is cleared, so that an untouched map is expected to be still invalid.
    stale = map();
  }

  void expectOutcome(const RequestResult& result, NTSTATUS status, Stage stage) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.information, 0u);
    expectStage(result, stage);
    // Record and map move together: before the first page arrives neither is written, and after it
    // both are, even if a later page fails.
    if (stage == Stage::Untouched) {
      expectMap(map(), stale);
    } else {
      // The AllElements entry is expected to be 0, below every address in the reassigned page, so
      // it is the earlier value being kept.
      expectMap(map(), addressMap(reassigned, 0));
    }
  }

  ELEMENT_ADDRESS_MAP stale{};
};

TEST_F(ParametersFailureTest, EveryAllocationThatFailsEndsTheCallWithNothingHeld) {
  // By allocation: request block, then the buffers of pages 1Dh, 1Eh and 1Fh.
  const Stage stageWhenFailed[] = {Stage::Untouched, Stage::Untouched, Stage::ElementAddress,
                                   Stage::TransportGeometry};
  RequestResult result;
  std::vector<unsigned> failed;
  sweepAllocationFailures(
      pool,
      [&] {
        // Runs that get past the first page refresh the map, so each run has to begin again from
        // the stale copy. The log is cleared for the same reason, to count only this run's
        // commands.
        map() = stale;
        device.clearCommands();
        result = getParameters();
        return result.status;
      },
      [&](unsigned k, NTSTATUS) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        // Guards the table lookup below, which would read past its end if a fifth allocation
        // appeared.
        ASSERT_LE(k, std::size(stageWhenFailed));
        failed.push_back(k);
        expectOutcome(result, STATUS_INSUFFICIENT_RESOURCES, stageWhenFailed[k - 1]);
        // The request block and the first buffer come before any command, so k = 1 and k = 2 give
        // none. After that each buffer follows a completed page: k = 3 gives one command and k = 4
        // gives two.
        EXPECT_EQ(device.commands().size(), k <= 2 ? 0u : k - 2) << "pages asked";
      });
  // Shows that the sweep reached each of the four allocations, and that there are no more.
  EXPECT_EQ(failed, (std::vector<unsigned>{1, 2, 3, 4}));
  EXPECT_STATUS(STATUS_SUCCESS, result.status) << "the last run meets no failure";
}

struct PageFailure {
  const char* name;
  std::uint8_t page;
  Answer answer;
  NTSTATUS status;
  // How far the record got before the page failed, which is the stage of the page before it.
  Stage stage;
  friend void PrintTo(const PageFailure& failure, std::ostream* os) { *os << failure.name; }
};

// The last row sends 16 bytes where 20 are asked for. The command itself reports no error, yet the
// short page ends the call with the overrun status.
const PageFailure pageFailures[] = {
    {"ElementAddressHardwareError", page_code::ElementAddress, checkCondition(0x4, 0x40, 0x81),
     STATUS_IO_DEVICE_ERROR, Stage::Untouched},
    // A warning ends the call like an error.
    {"TransportGeometryDoorOpen", page_code::TransportGeometry, checkCondition(0x2, 0x04, 0x83),
     STATUS_DEVICE_DOOR_OPEN, Stage::ElementAddress},
    {"DeviceCapabilitiesRefused", page_code::DeviceCapabilities, checkCondition(0x5, 0x24, 0x00),
     STATUS_INVALID_DEVICE_REQUEST, Stage::TransportGeometry},
    {"DeviceCapabilitiesShort", page_code::DeviceCapabilities, withData(Bytes(16, 0x0E)), STATUS_DATA_OVERRUN,
     Stage::TransportGeometry},
};

class ParametersPageFailureTest : public ParametersFailureTest, public ::testing::WithParamInterface<PageFailure> {};

TEST_P(ParametersPageFailureTest, EndsTheCallWithThePagesStatus) {
  const PageFailure& failure = GetParam();
  auto answers = modePages(reassigned);
  // Only the failing page's answer is replaced, so the pages before it succeed and bring the
  // record to the expected stage.
  answers[failure.page] = failure.answer;
  scriptModePages(device, answers);

  const auto result = getParameters();

  expectOutcome(result, failure.status, failure.stage);
  std::vector<std::uint8_t> asked;
  for (const auto& command : device.commands()) asked.push_back(command.cdb[2]);
  std::vector<std::uint8_t> expectedAsked;
  // Relies on the page codes being consecutive: a failure at 1Eh expects 1Dh and 1Eh to have been
  // asked for, and 1Fh not.
  for (std::uint8_t page = page_code::ElementAddress; page <= failure.page; ++page) expectedAsked.push_back(page);
  EXPECT_EQ(asked, expectedAsked) << "no page asked after the failing one";
}

INSTANTIATE_TEST_SUITE_P(Pages, ParametersPageFailureTest, ::testing::ValuesIn(pageFailures), caseName<PageFailure>);

struct PageOverrun {
  const char* name;
  std::uint8_t page;
  Stage stage;
  friend void PrintTo(const PageOverrun& c, std::ostream* os) { *os << c.name; }
};

// Kept apart from the short page above, which has the same status: here the data is complete and
// the overrun flag alone has to end the call.
class ParametersOverrunTest : public ParametersFailureTest, public ::testing::WithParamInterface<PageOverrun> {};

// A mode page answered with an overrun has failed, even when the whole page arrived.
TEST_P(ParametersOverrunTest, EndsTheCallThoughTheWholePageArrived) {
  auto answers = modePages(reassigned);
  // Sets the flag on an otherwise good answer, leaving its data and length as they are.
  answers[GetParam().page].overrun = true;
  scriptModePages(device, answers);

  const auto result = getParameters();

  EXPECT_STATUS(STATUS_DATA_OVERRUN, result.status);
  expectOutcome(result, STATUS_DATA_OVERRUN, GetParam().stage);
}

// Each stage is the one before the page named, because a page that arrived with an overrun must
// not be taken into the record or the map.
INSTANTIATE_TEST_SUITE_P(Pages, ParametersOverrunTest,
                         ::testing::Values(PageOverrun{"ElementAddress", page_code::ElementAddress, Stage::Untouched},
                                           PageOverrun{"TransportGeometry", page_code::TransportGeometry,
                                                       Stage::ElementAddress},
                                           PageOverrun{"DeviceCapabilities", page_code::DeviceCapabilities,
                                                       Stage::TransportGeometry}),
                         caseName<PageOverrun>);

}  // namespace
}  // namespace tq::test
