// SPDX-License-Identifier: Apache-2.0
// The class driver's request front: each changer I/O control code reaches its
// routine with its records, and what the class driver refuses reaches none.
#include <sys/mman.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "host/changer_client.h"
#include "host/request_front.h"
#include "platform/changer_ioctl.h"
#include "tests/support/case_name.h"
#include "tests/support/element_data.h"
#include "tests/support/opcodes.h"
#include "tests/support/requests.h"
#include "tests/support/served_requests.h"
#include "tests/support/status.h"
#include "tests/support/unit_fixture.h"

namespace tq::test {
namespace {

// ---- routines that record their call, then run the driver's own -------------

using Slot = CHANGER_COMMAND_ROUTINE MCD_INIT_DATA::*;

// Checks the request front between a caller's control codes and the driver's changer routines, and
// then the typed client on top of it. FrontTest registers a spy for each routine, which records
// the call and forwards it to the driver's own routine, so a test can tell whether a request got
// through and with which lengths. Refused requests must leave no trace in the spies, the scripted
// device or the pool. The ChangerClient tests bypass the front and feed canned answers, to see how
// reported byte counts limit what is read.
struct RoutineCall {
  Slot routine;
  ULONG inputLength;
  ULONG outputLength;
};

// The spies are plain routines, as the table takes them: what they forward to
// and what they saw live here, for the one fixture that runs at a time.
MCD_INIT_DATA driverRoutines{};
std::vector<RoutineCall> routineCalls;

// The slot is a template argument, so each slot gets a function of its own with the plain
// signature the table needs, and no state has to travel with it. The call is recorded before it is
// forwarded, so it counts even when the driver's routine fails.
template <Slot routine>
NTSTATUS NTAPI spy(PDEVICE_OBJECT deviceObject, PIRP irp) {
  const auto& parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  routineCalls.push_back({routine, parameters.InputBufferLength, parameters.OutputBufferLength});
  return (driverRoutines.*routine)(deviceObject, irp);
}

// Works on a copy of the table and replaces each listed slot by folding over the pack. The
// caller's table has to keep the original routines: a spy that found itself in driverRoutines
// would call itself without end.
template <Slot... routines>
MCD_INIT_DATA spiedOn(MCD_INIT_DATA table) {
  ((table.*routines = &spy<routines>), ...);
  return table;
}

// Member pointers have no readable printed form and no ordering, so names are found by a linear
// search with equality.
const std::pair<Slot, const char*> slotNames[] = {
    {&MCD_INIT_DATA::ChangerGetParameters, "ChangerGetParameters"},
    {&MCD_INIT_DATA::ChangerGetStatus, "ChangerGetStatus"},
    {&MCD_INIT_DATA::ChangerGetProductData, "ChangerGetProductData"},
    {&MCD_INIT_DATA::ChangerSetAccess, "ChangerSetAccess"},
    {&MCD_INIT_DATA::ChangerGetElementStatus, "ChangerGetElementStatus"},
    {&MCD_INIT_DATA::ChangerInitializeElementStatus, "ChangerInitializeElementStatus"},
    {&MCD_INIT_DATA::ChangerSetPosition, "ChangerSetPosition"},
    {&MCD_INIT_DATA::ChangerExchangeMedium, "ChangerExchangeMedium"},
    {&MCD_INIT_DATA::ChangerMoveMedium, "ChangerMoveMedium"},
    {&MCD_INIT_DATA::ChangerReinitializeUnit, "ChangerReinitializeUnit"},
    {&MCD_INIT_DATA::ChangerQueryVolumeTags, "ChangerQueryVolumeTags"},
};

std::string nameOf(Slot routine) {
  for (const auto& [slot, name] : slotNames) {
    if (slot == routine) return name;
  }
  return "another routine";
}

// Names in call order, so that a failed comparison shows which routine ran instead of the expected
// one.
std::vector<std::string> calledRoutines() {
  std::vector<std::string> names;
  for (const RoutineCall& call : routineCalls) names.push_back(nameOf(call.routine));
  return names;
}

// Output room of any size that may be neither read nor written: address space
// only, so that even 4 GiB of it costs nothing.
class InaccessibleRoom {
 public:
  explicit InaccessibleRoom(std::size_t size) : size_(size) {
    // mmap rejects a length of zero, so an empty room stays a null pointer with size 0 and the
    // destructor has nothing to unmap.
    if (size_ == 0) return;
    memory_ = ::mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // MAP_FAILED is not null, but it never reaches munmap: throwing from the constructor means
    // that the destructor does not run.
    if (memory_ == MAP_FAILED) throw std::runtime_error("cannot reserve " + std::to_string(size_) + " bytes");
  }
  ~InaccessibleRoom() {
    if (memory_ != nullptr) ::munmap(memory_, size_);
  }
  // A copy would unmap the same range a second time.
  InaccessibleRoom(const InaccessibleRoom&) = delete;
  InaccessibleRoom& operator=(const InaccessibleRoom&) = delete;

  std::span<std::uint8_t> bytes() { return {static_cast<std::uint8_t*>(memory_), size_}; }

 private:
  std::size_t size_;
  void* memory_ = nullptr;
};

class FrontTest : public UnitFixture {
 protected:
  // The order matters: the library is started first, the driver's table is saved before the spied
  // copy is registered, and the call list, which is global and outlives each test, is emptied
  // last. Without the saved table the spies would have nothing to forward to.
  void SetUp() override {
    startLibrary();
    driverRoutines = driver.routines();
    ASSERT_STATUS(STATUS_SUCCESS,
                  driver.registerRoutines(spiedOn<
                      &MCD_INIT_DATA::ChangerGetParameters, &MCD_INIT_DATA::ChangerGetStatus,
                      &MCD_INIT_DATA::ChangerGetProductData, &MCD_INIT_DATA::ChangerSetAccess,
                      &MCD_INIT_DATA::ChangerGetElementStatus, &MCD_INIT_DATA::ChangerInitializeElementStatus,
                      &MCD_INIT_DATA::ChangerSetPosition, &MCD_INIT_DATA::ChangerExchangeMedium,
                      &MCD_INIT_DATA::ChangerMoveMedium, &MCD_INIT_DATA::ChangerReinitializeUnit,
                      &MCD_INIT_DATA::ChangerQueryVolumeTags>(driverRoutines)));
    routineCalls.clear();
  }

  // The class driver refused the request itself: no routine ran, nothing was
  // sent and nothing taken from the pool, and the caller's room was not touched
  // (it cannot be: a touch ends the test with SIGSEGV).
  void expectRefused(NTSTATUS status, ULONG code, const Bytes& input, ULONG outputLength) {
    // The pool counter is a running total, so it is compared with its value before the request,
    // not with zero.
    const unsigned allocationsBefore = pool.allocations();
    InaccessibleRoom room(outputLength);
    const ControlResult result = front.control(code, input, room.bytes());
    EXPECT_STATUS(status, result.status) << input.size() << " bytes in, " << outputLength << " of room";
    EXPECT_TRUE(routineCalls.empty()) << "reached " << ::testing::PrintToString(calledRoutines());
    EXPECT_TRUE(device.commands().empty()) << device.commands().size() << " command(s) sent";
    EXPECT_EQ(pool.allocations(), allocationsBefore) << "pool memory taken";
    EXPECT_EQ(result.information, 0u);
  }

  // Built on the unit of the base fixture, which is constructed before this member and destroyed
  // after it.
  RequestFront front{unit};
};

// Copies the object representation, padding included, so Record must be trivially copyable. The
// result has exactly the record's size, which the tests then shorten by one byte to probe the
// length check.
template <typename Record>
Bytes bytesOf(const Record& record) {
  Bytes bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// The type and count go in unchecked, so that a type outside the enumeration, a count of zero or
// one of 0xFFFFFFFF can be built for the screening tests.
CHANGER_READ_ELEMENT_STATUS readStatus(ELEMENT_TYPE type, ULONG count) {
  auto read = blank<CHANGER_READ_ELEMENT_STATUS>();
  read.ElementList.Element.ElementType = type;
  read.ElementList.NumberOfElements = count;
  return read;
}

// Only the type of the destination varies; the transport and the source are the first of their
// kind, so a refusal can be traced to the destination.
CHANGER_MOVE_MEDIUM moveTo(ELEMENT_TYPE destinationType) {
  auto move = blank<CHANGER_MOVE_MEDIUM>();
  move.Transport = {ChangerTransport, 0};
  move.Source = {ChangerSlot, 0};
  move.Destination = {destinationType, 0};
  return move;
}

// ---- every code, with the records of the platform's interface ---------------

struct CodeCase {
  const char* name;
  ULONG code;
  Bytes input;         // the whole input record
  ULONG outputLength;  // exactly the room the request needs
  Slot routine;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// Each row gives the least room its code accepts, as a literal where a size is involved, so a
// change in a record's layout shows up here instead of passing along with sizeof. GetElementStatus
// asks for two slots and so needs 2 * 100 bytes, the size of two short records.
std::vector<CodeCase> codeCases() {
  auto exchange = blank<CHANGER_EXCHANGE_MEDIUM>();
  exchange.Source = {ChangerSlot, 0};
  exchange.Destination1 = {ChangerDrive, 0};
  exchange.Destination2 = {ChangerSlot, 1};
  auto position = blank<CHANGER_SET_POSITION>();
  position.Destination = {ChangerSlot, 1};
  auto initialize = blank<CHANGER_INITIALIZE_ELEMENT_STATUS>();
  initialize.ElementList.Element = {ChangerSlot, 0};
  initialize.ElementList.NumberOfElements = 2;
  auto tags = blank<CHANGER_SEND_VOLUME_TAG_INFORMATION>();
  tags.StartingElement = {ChangerSlot, 0};
  return {
      {"GetParameters", IOCTL_CHANGER_GET_PARAMETERS, {}, 60, &MCD_INIT_DATA::ChangerGetParameters},
      {"GetStatus", IOCTL_CHANGER_GET_STATUS, {}, 0, &MCD_INIT_DATA::ChangerGetStatus},
      {"GetProductData", IOCTL_CHANGER_GET_PRODUCT_DATA, {}, 61, &MCD_INIT_DATA::ChangerGetProductData},
      {"SetAccess", IOCTL_CHANGER_SET_ACCESS, bytesOf(CHANGER_SET_ACCESS{{ChangerIEPort, 0}, LOCK_ELEMENT}), 0,
       &MCD_INIT_DATA::ChangerSetAccess},
      {"GetElementStatus", IOCTL_CHANGER_GET_ELEMENT_STATUS, bytesOf(readStatus(ChangerSlot, 2)), 2 * 100,
       &MCD_INIT_DATA::ChangerGetElementStatus},
      {"InitializeElementStatus", IOCTL_CHANGER_INITIALIZE_ELEMENT_STATUS, bytesOf(initialize), 0,
       &MCD_INIT_DATA::ChangerInitializeElementStatus},
      {"SetPosition", IOCTL_CHANGER_SET_POSITION, bytesOf(position), 0, &MCD_INIT_DATA::ChangerSetPosition},
      {"ExchangeMedium", IOCTL_CHANGER_EXCHANGE_MEDIUM, bytesOf(exchange), 0, &MCD_INIT_DATA::ChangerExchangeMedium},
      {"MoveMedium", IOCTL_CHANGER_MOVE_MEDIUM, bytesOf(moveTo(ChangerDrive)), 0, &MCD_INIT_DATA::ChangerMoveMedium},
      {"ReinitializeTransport", IOCTL_CHANGER_REINITIALIZE_TRANSPORT, bytesOf(CHANGER_ELEMENT{ChangerTransport, 0}),
       0, &MCD_INIT_DATA::ChangerReinitializeUnit},
      {"QueryVolumeTags", IOCTL_CHANGER_QUERY_VOLUME_TAGS, bytesOf(tags), 104, &MCD_INIT_DATA::ChangerQueryVolumeTags},
  };
}

class EveryCode : public FrontTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(EveryCode, ReachesItsRoutineWithItsRecords) {
  const CodeCase& c = GetParam();
  Bytes room(c.outputLength);
  const ControlResult result = front.control(c.code, c.input, room);
  // Fatal, because the next lines index the first call. The status is only printed, not required
  // to be a success: this test is about reaching the routine.
  ASSERT_EQ(calledRoutines(), std::vector<std::string>{nameOf(c.routine)}) << statusName(result.status);
  EXPECT_EQ(routineCalls[0].inputLength, c.input.size());
  EXPECT_EQ(routineCalls[0].outputLength, c.outputLength);
  EXPECT_LE(result.information, c.outputLength) << "a count past the caller's room";
}

// Codes without an input record skip the first half and codes without output skip the second. For
// GetElementStatus with two slots, the second half offers 199 bytes where 200 are needed.
TEST_P(EveryCode, TooShortARecordIsRefusedBeforeTheRoutine) {
  const CodeCase& c = GetParam();
  if (!c.input.empty()) {
    SCOPED_TRACE("input one byte short");
    expectRefused(STATUS_INFO_LENGTH_MISMATCH, c.code, Bytes(c.input.begin(), c.input.end() - 1), c.outputLength);
  }
  if (c.outputLength != 0) {
    SCOPED_TRACE("output room one byte short");
    expectRefused(STATUS_BUFFER_TOO_SMALL, c.code, c.input, c.outputLength - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, EveryCode, ::testing::ValuesIn(codeCases()), caseName<CodeCase>);

TEST_F(FrontTest, TheRoutineWritesIntoTheCallersRoomAndTheCountStaysWithinIt) {
  // The 0xEE fill shows which bytes of the room were written: the record takes the first 61, and
  // the other 139 must keep the fill.
  Bytes room(200, 0xEE);
  const ControlResult product = front.control(IOCTL_CHANGER_GET_PRODUCT_DATA, {}, room);
  ASSERT_STATUS(STATUS_SUCCESS, product.status);
  EXPECT_EQ(product.information, sizeof(CHANGER_PRODUCT_DATA));
  // The 16 characters of the product id start after an 8-byte vendor id and are padded with a
  // space, which the comparison includes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(room.data()) + 8, 16), "VOLMARA TQ 60LX ") << "the product id";
  EXPECT_EQ(Bytes(room.begin() + sizeof(CHANGER_PRODUCT_DATA), room.end()), Bytes(200 - 61, 0xEE))
      << "the room past the record, which nothing cleared";
  // The routine reports its input record as written, which is no output.
  const ControlResult move = front.control(IOCTL_CHANGER_MOVE_MEDIUM, bytesOf(moveTo(ChangerDrive)), {});
  ASSERT_STATUS(STATUS_SUCCESS, move.status);
  EXPECT_EQ(move.information, 0u);
}

// Whatever the caller's room held before, the bytes the count covers are the
// same: the routine wrote every one of them.
struct WrittenCase {
  const char* name;
  ULONG code;
  Bytes input;
  ULONG outputLength;
  // The count expected on success. In the last row below, room one byte short of five long records
  // makes the driver use short ones, so 5 * 100 = 500 bytes are reported and not the size of the
  // room.
  ULONG_PTR information;
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

class WhatTheCountCovers : public FrontTest, public ::testing::WithParamInterface<WrittenCase> {};

TEST_P(WhatTheCountCovers, IsWrittenWhateverTheRoomHeld) {
  const WrittenCase& c = GetParam();
  // The page describes three slots, at addresses 0x1000 to 0x1002, with volume tags. It replaces
  // the scripted answer for both rounds of the loop below.
  PageSpec page(ChangerSlot, true, TaggedDescriptorLength);
  for (std::uint16_t i = 0; i < 3; ++i) page.descriptors.push_back(slot(static_cast<std::uint16_t>(0x1000 + i)));
  device.on(opcode::kReadElementStatus, withData(elementStatusData(ReportSpec({page}))));
  std::vector<Bytes> answers;
  // Two fills are needed: a byte the routine skipped keeps the fill and so differs between the
  // rounds, whereas with a single fill it could pass for real output.
  for (const std::uint8_t held : {std::uint8_t{0x00}, std::uint8_t{0xEE}}) {
    Bytes room(c.outputLength, held);
    const ControlResult result = front.control(c.code, c.input, room);
    ASSERT_STATUS(STATUS_SUCCESS, result.status) << "room of " << int{held};
    ASSERT_EQ(result.information, c.information);
    // Only the counted bytes are kept; the rest of the room may rightly differ between the rounds.
    answers.emplace_back(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(result.information));
  }
  EXPECT_EQ(answers[0], answers[1]) << "bytes the count covers that the routine left as the room held them";
}

// Five slots asked for from a library that reports three: the two records it
// left out are the driver's to clear.
INSTANTIATE_TEST_SUITE_P(
    Requests, WhatTheCountCovers,
    ::testing::Values(
        WrittenCase{"Parameters", IOCTL_CHANGER_GET_PARAMETERS, {}, 100, sizeof(GET_CHANGER_PARAMETERS)},
        WrittenCase{"ProductData", IOCTL_CHANGER_GET_PRODUCT_DATA, {}, 100, sizeof(CHANGER_PRODUCT_DATA)},
        WrittenCase{"ElementStatusOfMissingSlots", IOCTL_CHANGER_GET_ELEMENT_STATUS,
                    bytesOf(readStatus(ChangerSlot, 5)), 5 * sizeof(CHANGER_ELEMENT_STATUS_EX),
                    5 * sizeof(CHANGER_ELEMENT_STATUS_EX)},
        WrittenCase{"ElementStatusOfShortRecords", IOCTL_CHANGER_GET_ELEMENT_STATUS,
                    bytesOf(readStatus(ChangerSlot, 5)), 5 * sizeof(CHANGER_ELEMENT_STATUS_EX) - 1,
                    5 * sizeof(CHANGER_ELEMENT_STATUS)}),
    caseName<WrittenCase>);

TEST_F(FrontTest, TheRoutineGetsASystemBufferOfTheLargerOfInputAndOutput) {
  // One request has output only and the other input only, so each side of the maximum decides
  // once: 200 bytes of room, then the size of the move record.
  EXPECT_EQ(front.deliver(Operation::GetProductData, {}, 200).systemBuffer.size(), 200u);
  EXPECT_EQ(front.deliver(Operation::MoveMedium, bytesOf(moveTo(ChangerSlot)), 0).systemBuffer.size(),
            sizeof(CHANGER_MOVE_MEDIUM));
}

// ---- codes the class driver does not serve ----------------------------------

struct UnknownCode {
  const char* name;
  ULONG code;
};

void PrintTo(const UnknownCode& c, std::ostream* os) { *os << c.name; }

constexpr ULONG kDiskDevice = 0x00000007;

// Apart from zero, these are well-formed codes that miss a served one by a single field: the
// function number, the device type, the transfer method or the access bits. A front that compared
// only function numbers would let the last five through.
const UnknownCode unknownCodes[] = {
    {"Zero", 0},
    {"UnassignedFunctionThree", CTL_CODE(FILE_DEVICE_CHANGER, 3, METHOD_BUFFERED, FILE_READ_ACCESS)},
    {"FunctionPastTheLast", CTL_CODE(FILE_DEVICE_CHANGER, 0x000C, METHOD_BUFFERED, FILE_READ_ACCESS)},
    {"MoveOfADisk", CTL_CODE(kDiskDevice, 0x0009, METHOD_BUFFERED, FILE_READ_ACCESS)},
    {"ParametersNotBuffered", CTL_CODE(FILE_DEVICE_CHANGER, 0x0000, METHOD_NEITHER, FILE_READ_ACCESS)},
    {"MoveOutDirect", CTL_CODE(FILE_DEVICE_CHANGER, 0x0009, METHOD_OUT_DIRECT, FILE_READ_ACCESS)},
    {"MoveWithAnyAccess", CTL_CODE(FILE_DEVICE_CHANGER, 0x0009, METHOD_BUFFERED, FILE_ANY_ACCESS)},
    {"ElementStatusReadOnly", CTL_CODE(FILE_DEVICE_CHANGER, 0x0005, METHOD_BUFFERED, FILE_READ_ACCESS)},
};

class UnknownCodes : public FrontTest, public ::testing::WithParamInterface<UnknownCode> {};

TEST_P(UnknownCodes, AreRefusedAsInvalidDeviceRequests) {
  // Input and room enough for any changer request, so that only the code can be at fault.
  expectRefused(STATUS_INVALID_DEVICE_REQUEST, GetParam().code, Bytes(64, 0), 4096);
}

INSTANTIATE_TEST_SUITE_P(Codes, UnknownCodes, ::testing::ValuesIn(unknownCodes), caseName<UnknownCode>);

// ---- what else the class driver screens ---------------------------------------

struct ScreenCase {
  const char* name;
  ULONG code;
  Bytes input;
  ULONG outputLength;
  NTSTATUS status;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

// Each row is valid but for one thing. 299 bytes are one short of three 100-byte records. For the
// huge count, 0xFFFFFFFF * 100 would wrap in 32 bits to 0xFFFFFF9C, which is less than the
// 0xFFFFFFFF bytes of room, so the needed size has to be worked out without wrapping for this
// request to be refused.
const ScreenCase screened[] = {
    {"MoveToTypeSeven", IOCTL_CHANGER_MOVE_MEDIUM, bytesOf(moveTo(static_cast<ELEMENT_TYPE>(7))), 0,
     STATUS_INVALID_PARAMETER},
    {"StatusOfTypeSeven", IOCTL_CHANGER_GET_ELEMENT_STATUS, bytesOf(readStatus(static_cast<ELEMENT_TYPE>(7), 1)), 100,
     STATUS_INVALID_PARAMETER},
    {"StatusOfNoElements", IOCTL_CHANGER_GET_ELEMENT_STATUS, bytesOf(readStatus(ChangerSlot, 0)), 100,
     STATUS_INVALID_PARAMETER},
    {"StatusWithoutRoomForAllElements", IOCTL_CHANGER_GET_ELEMENT_STATUS, bytesOf(readStatus(ChangerSlot, 3)), 299,
     STATUS_BUFFER_TOO_SMALL},
    {"StatusOfHugeCount", IOCTL_CHANGER_GET_ELEMENT_STATUS, bytesOf(readStatus(ChangerSlot, 0xFFFFFFFF)),
     0xFFFFFFFF, STATUS_BUFFER_TOO_SMALL},
};

class Screening : public FrontTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(Screening, RefusesBeforeTheRoutine) {
  const ScreenCase& c = GetParam();
  // The huge count offers a room of nearly 4 GiB, which works only because expectRefused reserves
  // address space without backing it.
  expectRefused(c.status, c.code, c.input, c.outputLength);
}

INSTANTIATE_TEST_SUITE_P(Requests, Screening, ::testing::ValuesIn(screened), caseName<ScreenCase>);

// ---- the typed API reads only what a request wrote ---------------------------

TEST(ChangerClient, ReadsNoRecordBytesPastTheCountTheRequestReported) {
  ServedRequests served;
  // Status, reported count and room content: all of the room holds 0xEE, but only the first 8
  // bytes are reported as written.
  served.answer = {STATUS_SUCCESS, 8, Bytes(sizeof(GET_CHANGER_PARAMETERS), 0xEE)};
  ChangerClient client(served);
  const auto parameters = client.getParameters();
  ASSERT_STATUS(STATUS_SUCCESS, parameters.status);
  ASSERT_EQ(served.requests.size(), 1u);
  EXPECT_EQ(served.requests[0].code, IOCTL_CHANGER_GET_PARAMETERS);
  // The client offers room for exactly one record.
  EXPECT_EQ(served.requests[0].outputLength, sizeof(GET_CHANGER_PARAMETERS));
  // Size is the first four bytes and lies within the count of 8. NumberOfDoors lies beyond it, so
  // it must read as zero although the room holds 0xEE there.
  EXPECT_EQ(parameters.value.Size, 0xEEEEEEEEu) << "the bytes it wrote";
  EXPECT_EQ(parameters.value.NumberOfDoors, 0u) << "a byte past its count, which it left in the room";
}

// The two record layouts an element status answer may use; the client has to tell from the byte
// count which one it got.
constexpr std::size_t kShort = sizeof(CHANGER_ELEMENT_STATUS);
constexpr std::size_t kLong = sizeof(CHANGER_ELEMENT_STATUS_EX);

// A count that is not two records of either size cannot be read as records.
struct UnreadableCount {
  const char* name;
  ULONG_PTR information;
};

void PrintTo(const UnreadableCount& c, std::ostream* os) { *os << c.name; }

class ElementRecordCounts : public ::testing::TestWithParam<UnreadableCount> {};

TEST_P(ElementRecordCounts, LeaveNoRecords) {
  ServedRequests served;
  // The room is two long records in size and filled with 0xEE, so a record made from it by mistake
  // would be seen in the list.
  served.answer = {STATUS_SUCCESS, GetParam().information, Bytes(2 * kLong, 0xEE)};
  ChangerClient client(served);
  const auto list = client.getElementStatus(ChangerSlot, 0, 2, false);
  // The status is passed on as a success; an unreadable count shows only in the empty list.
  EXPECT_STATUS(STATUS_SUCCESS, list.status);
  EXPECT_TRUE(list.value.records.empty()) << list.value.records.size() << " records from a count of "
                                          << GetParam().information << " bytes";
}

// 3 * kLong is a whole number of long records but more than was asked for or fits the room. 2 *
// 128 divides evenly by two, yet 128 is neither record size. kShort + 1 and zero do not make two
// records either.
INSTANTIATE_TEST_SUITE_P(Counts, ElementRecordCounts,
                         ::testing::Values(UnreadableCount{"PastTheRoom", 3 * kLong},
                                           UnreadableCount{"BetweenTheSizes", 2 * 128},
                                           UnreadableCount{"OneShortRecordAndABit", kShort + 1},
                                           UnreadableCount{"None", 0}),
                         caseName<UnreadableCount>);

// Records of 100 bytes, packed at the start of the room and followed by what the
// device left there, each become a whole record whose fields past 100 bytes are zero.
TEST(ChangerClient, WidensShortRecordsWhereTheyLie) {
  // The room is sized for three long records, while only the first 3 * 100 bytes become records,
  // filled with 1, 2 and 3. The 0xEE behind them is leftover that must not appear in any result.
  Bytes written(3 * kLong, 0xEE);
  for (std::size_t i = 0; i < 3; ++i) {
    std::fill_n(written.begin() + static_cast<std::ptrdiff_t>(i * kShort), kShort, static_cast<std::uint8_t>(i + 1));
  }
  ServedRequests served;
  served.answer = {STATUS_SUCCESS, 3 * kShort, written};
  ChangerClient client(served);
  const auto list = client.getElementStatus(ChangerSlot, 0, 3, false);
  ASSERT_STATUS(STATUS_SUCCESS, list.status);
  // recordSize keeps the size that was received, so a caller can still tell that the fields past
  // 100 bytes were never supplied.
  EXPECT_EQ(list.value.recordSize, kShort);
  ASSERT_EQ(list.value.records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The distinct fills reveal a wrong order of widening: clearing the tail of record 0 inside
    // the same buffer, from byte 100 on, would wipe record 1 before it was read.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&list.value.records[i]);
    EXPECT_EQ(Bytes(bytes, bytes + kShort), Bytes(kShort, static_cast<std::uint8_t>(i + 1))) << "record " << i;
    EXPECT_EQ(Bytes(bytes + kShort, bytes + kLong), Bytes(kLong - kShort, 0)) << "record " << i << " past 100 bytes";
  }
}

}  // namespace
}  // namespace tq::test
