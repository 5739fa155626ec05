// SPDX-License-Identifier: Apache-2.0
#include "host/status_names.h"
#include "tests/support/address_map.h"
#include "tests/support/case_name.h"
#include "tests/support/opcodes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// ---- the element address map -------------------------------------------------

// The import/export elements' first address is unknown; the drives' range wraps.
ELEMENT_ADDRESS_MAP filledMap() {
  // The slots take addresses 0x100 to 0x109. Drive 0x20 lies at 0xFFF0 + 0x20 = 0x10010, which 16
  // bits hold as 0x0010. The expected values of the tests below follow from these numbers.
  return addressMap({.transportFirst = 0, .transportCount = 1, .slotFirst = 0x100, .slotCount = 10,
                     .ieFirst = 0xFFFF, .ieCount = 4, .driveFirst = 0xFFF0, .driveCount = 0xFFFF});
}

struct RangeCase {
  ELEMENT_TYPE type;
  USHORT number;
  bool outOfRange;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RangeCase; without it a failing case is printed as raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << "type " << c.type << " number " << c.number; }

class ElementOutOfRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ElementOutOfRangeTest, FollowsCountAndFirstAddress) {
  const ELEMENT_ADDRESS_MAP map = filledMap();
  const RangeCase& c = GetParam();
  // Comparing with FALSE turns the driver's answer into a bool, so a nonzero value other than 1
  // still matches an expected true.
  EXPECT_EQ(ElementOutOfRange(&map, c.number, c.type) != FALSE, c.outOfRange);
}

// Slots, transport and drives come as a pair around the edge: with 10 slots, number 9 is the last
// inside and 10 the first outside. The types with no elements in the map, and values past the
// enumeration, are refused even for number 0.
INSTANTIATE_TEST_SUITE_P(
    Map, ElementOutOfRangeTest,
    ::testing::Values(RangeCase{ChangerSlot, 9, false}, RangeCase{ChangerSlot, 10, true},
                      RangeCase{ChangerTransport, 0, false}, RangeCase{ChangerTransport, 1, true},
                      RangeCase{ChangerIEPort, 0, true},  // first address unknown, count not 0
                      RangeCase{ChangerDrive, 0xFFFE, false}, RangeCase{ChangerDrive, 0xFFFF, true},
                      RangeCase{AllElements, 0, true}, RangeCase{ChangerDoor, 0, true},
                      RangeCase{ChangerKeypad, 0, true}, RangeCase{static_cast<ELEMENT_TYPE>(7), 0, true},
                      RangeCase{static_cast<ELEMENT_TYPE>(0xFFFFFFFF), 0, true}));

TEST(ElementOutOfRangeBlank, RefusesEveryNumberOfEveryType) {
  // The first addresses are 0 here, not the unknown 0xFFFF, so the zero counts have to put number
  // 0 out of range.
  const ELEMENT_ADDRESS_MAP blank{};
  for (ULONG type = 0; type < ELEMENT_TYPE_COUNT; ++type) {
    EXPECT_TRUE(ElementOutOfRange(&blank, 0, static_cast<ELEMENT_TYPE>(type))) << type;
  }
}

TEST(AddressRule, UsesLow16BitsAndWraps) {
  const ELEMENT_ADDRESS_MAP map = filledMap();
  EXPECT_EQ(ElementScsiAddress(&map, ChangerSlot, 9), 0x109);
  EXPECT_EQ(ElementScsiAddress(&map, ChangerSlot, 65536 + 3), 0x103);
  EXPECT_EQ(ElementScsiAddress(&map, ChangerDrive, 0x20), 0x0010);
  EXPECT_EQ(ElementNumber(65536 + 3), 3);
}

// ---- reading the map ---------------------------------------------------------

using AddressAssignmentTest = UnitFixture;

TEST_F(AddressAssignmentTest, SendsModeSenseAndFillsTheMap) {
  // The arguments are pairs of first address and count for transport, slots, import/export and
  // drives. The lowest first address without the drives is the transport's 1, which the entry for
  // all elements must take although the drives start at 0.
  device.on(opcode::kModeSense6, withData(elementAddressPage({1, 1, 0x100, 24, 0x20, 2, 0, 4})));
  ASSERT_STATUS(STATUS_SUCCESS, ReadAddressAssignment(unit.deviceObject()));

  ASSERT_EQ(device.commands().size(), 1u);
  // 0x08 is the DBD bit, which asks the unit to leave out block descriptors, so the page follows
  // the 4-byte header directly. The allocation length 0x18 is 24: 4 bytes of header and 20 of page
  // 1Dh.
  EXPECT_EQ(device.commands()[0].cdb, (Bytes{opcode::kModeSense6, 0x08, 0x1D, 0x00, 0x18, 0x00}));
  EXPECT_EQ(device.commands()[0].bufferSize, 24u);
  EXPECT_EQ(device.commands()[0].timeoutSeconds, 20u);

  const ELEMENT_ADDRESS_MAP& m = map();
  EXPECT_TRUE(m.Valid);
  EXPECT_EQ(m.FirstAddress[ChangerTransport], 1);
  EXPECT_EQ(m.ElementCount[ChangerSlot], 24);
  EXPECT_EQ(m.FirstAddress[ChangerIEPort], 0x20);
  EXPECT_EQ(m.ElementCount[ChangerDrive], 4);
  EXPECT_EQ(m.FirstAddress[AllElements], 1) << "the drives' lower address takes no part";
  EXPECT_EQ(m.ElementCount[AllElements], 0);
  EXPECT_EQ(m.FirstAddress[ChangerDoor], 0);
  EXPECT_EQ(m.ElementCount[ChangerKeypad], 0);
}

TEST_F(AddressAssignmentTest, HeaderOnlyAnswerLeavesEveryTypeEmpty) {
  device.on(opcode::kModeSense6, withData(Bytes{3, 0, 0, 0}));
  // Four bytes of 24 show as an overrun, which the map read judges as a failure of the send.
  EXPECT_STATUS(STATUS_DATA_OVERRUN, ReadAddressAssignment(unit.deviceObject()));
  // The full count gets the same four bytes past the overrun check. The page fields that did not
  // come then read as 0, so the map turns valid with no elements.
  Answer headerOnly = withData(Bytes{3, 0, 0, 0});
  headerOnly.bytesTransferred = 24;  // a device that claims the whole page
  device.on(opcode::kModeSense6, headerOnly);
  ASSERT_STATUS(STATUS_SUCCESS, ReadAddressAssignment(unit.deviceObject()));
  EXPECT_TRUE(map().Valid);
  EXPECT_EQ(map().FirstAddress[AllElements], 0);
  for (ULONG type = 1; type < ELEMENT_TYPE_COUNT; ++type) EXPECT_EQ(map().ElementCount[type], 0) << type;
}

TEST_F(AddressAssignmentTest, AnOverrunFailsTheReadThoughTheWholePageArrived) {
  // The data is complete; the overrun alone makes the send fail, and the map read accepts no
  // failed send. An INQUIRY is judged differently, as WholeOverrunTest shows.
  device.on(opcode::kModeSense6, withOverrun(elementAddressPage({})));
  EXPECT_STATUS(STATUS_DATA_OVERRUN, ReadAddressAssignment(unit.deviceObject()));
  for (USHORT first : map().FirstAddress) EXPECT_EQ(first, 0xFFFF);
  EXPECT_FALSE(map().Valid);
}

TEST_F(AddressAssignmentTest, FailedReadMarksEveryFirstAddressUnknown) {
  device.on(opcode::kModeSense6, checkCondition(0x4, 0x44, 0x00));
  // Seeded so that a kept count can be told from one reset to 0. After a failed read a count alone
  // therefore says nothing; the first address or Valid has to be looked at.
  map().ElementCount[ChangerSlot] = 7;
  EXPECT_STATUS(STATUS_IO_DEVICE_ERROR, ReadAddressAssignment(unit.deviceObject()));
  for (USHORT first : map().FirstAddress) EXPECT_EQ(first, 0xFFFF);
  EXPECT_EQ(map().ElementCount[ChangerSlot], 7) << "counts are kept";
  EXPECT_FALSE(map().Valid);
}

TEST_F(AddressAssignmentTest, AllocationFailures) {
  device.on(opcode::kModeSense6, withData(elementAddressPage({})));
  // The sweep repeats the read with allocation number k failing, counted from 1, until a run meets
  // no failure. The map is not reset between the runs, so the 0 expected for k = 1 depends on that
  // run coming first.
  sweepAllocationFailures(
      pool, [&] { return ReadAddressAssignment(unit.deviceObject()); },
      [&](unsigned k, NTSTATUS status) {
        EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, status);
        // Without a request block the map is untouched; without the buffer it is already reset.
        EXPECT_EQ(map().FirstAddress[ChangerSlot], k == 1 ? 0 : 0xFFFF) << k;
      });
  EXPECT_EQ(device.commands().size(), 1u) << "only the run that met no failure sends";
}

// ---- unit start and identity ------------------------------------------------

class InitializeTest : public UnitFixture {
 protected:
  // Scripts the three commands of a start. The two INQUIRY commands are told apart by EVPD, bit 0
  // of CDB byte 1, and `moved` sets the transfer count of the standard one alone.
  void scriptInquiry(Bytes data, std::optional<std::uint32_t> moved, Bytes serialPage) {
    device.on(opcode::kModeSense6, withData(elementAddressPage({})));
    device.on(opcode::kInquiry, [=](const RecordedCommand& command) {
      Answer answer = withData((command.cdb[1] & 1) ? serialPage : data);
      if (!(command.cdb[1] & 1)) answer.bytesTransferred = moved;
      return answer;
    });
  }
};

TEST_F(InitializeTest, StartsTheUnitAndSendsItsThreeCommands) {
  startLibrary();
  EXPECT_EQ(library().Size, 172u);
  EXPECT_EQ(library().ModelType, ULONG{MODEL_RECOGNISED});
  EXPECT_TRUE(library().DriveIdSupported);
  EXPECT_TRUE(map().Valid);
  EXPECT_EQ(std::memcmp(library().SerialNumber, "TQ0001234567", 12), 0);
  EXPECT_EQ(library().SerialNumber[12], 0);

  // The log is cleared and the unit started again, so the indexes below count within one start:
  // the map read at 0, the standard INQUIRY at 1, the serial number page at 2.
  device.clearCommands();
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  const auto& sent = device.commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].cdb, (Bytes{opcode::kInquiry, 0x00, 0x00, 0x00, 0x60, 0x00}));
  EXPECT_EQ(sent[1].bufferSize, 96u);
  EXPECT_EQ(sent[1].timeoutSeconds, 10u);
  EXPECT_EQ(sent[2].cdb, (Bytes{opcode::kInquiry, 0x01, 0x80, 0x00, 0x24, 0x00}));
  EXPECT_EQ(sent[2].bufferSize, 36u);
}

// `stored` is the smallest of three lengths: what the unit claims (byte 4 plus the 5 bytes up to
// and including it), what it delivered, and the 96 bytes of INQUIRYDATA. For ShortOfClaim that is
// min(31 + 5, 30, 96) = 30.
struct InquiryCase {
  const char* name;
  std::uint8_t additionalLength;
  std::size_t delivered;
  std::size_t stored;
};

void PrintTo(const InquiryCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is used instead of TestWithParam because InitializeTest already brings
// GoogleTest's Test base, and a second one would be ambiguous.
class InquiryLengthTest : public InitializeTest, public ::testing::WithParamInterface<InquiryCase> {};

TEST_P(InquiryLengthTest, KeepsWhatTheUnitDeliveredAndClaimed) {
  const InquiryCase& c = GetParam();
  Bytes data = inquiryData("VOLMARA", "VOLMARA TQ 60LX", "0420", 0x01);
  data[4] = c.additionalLength;
  data.resize(c.delivered);
  scriptInquiry(data, std::nullopt, serialNumberPage("X"));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());

  const auto* stored = reinterpret_cast<const std::uint8_t*>(&library().InquiryData);
  EXPECT_EQ(std::memcmp(stored, data.data(), c.stored), 0);
  // The tail must read as zero, so that a field the unit did not send is seen as 0. ASSERT stops
  // at the first wrong byte instead of reporting up to 66 of them.
  for (std::size_t i = c.stored; i < sizeof(INQUIRYDATA); ++i) ASSERT_EQ(stored[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, InquiryLengthTest,
                         ::testing::Values(InquiryCase{"Standard36", 31, 36, 36}, InquiryCase{"Long", 250, 96, 96},
                                           InquiryCase{"ShortOfClaim", 31, 30, 30},
                                           InquiryCase{"Full", 91, 96, 96}),
                         [](const ::testing::TestParamInfo<InquiryCase>& c) { return std::string(c.param.name); });

TEST_F(InitializeTest, Byte55OfAShortInquiryReadsZero) {
  Bytes data = inquiryData("VOLMARA", "VOLMARA TQ 60LX", "0420", 0x01);
  data[4] = 31;
  data.resize(36);
  scriptInquiry(data, std::nullopt, serialNumberPage("X"));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  // VendorSpecific starts at byte 36 of the INQUIRY data, so index 19 is byte 55, which a 36-byte
  // answer does not reach.
  EXPECT_EQ(library().InquiryData.VendorSpecific[19], 0);
}

TEST_F(InitializeTest, RecognisesTheModelByItsFirst13ProductBytes) {
  const struct {
    const char* product;
    ULONG model;
  } cases[] = {{"VOLMARA TQ 60ZZ", 3}, {"VOLMARA TQ 60", 3},  // the recognised model's value, as others read it
               {"volmara tq 60LX", 0}, {"VOLMARA TQ 50LX", 0}, {"OTHER LIBRARY", 0},
               // Differs only in the 13th byte: every one of the 13 takes part.
               {"VOLMARA TQ 61LX", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    // Each product gets a fresh set, so nothing stored for one can pass for the result of another.
    // The unit is declared last and so destroyed first, before the driver and device it was built
    // on.
    Pool casePool;
    ClassDriver caseDriver;
    ScriptedDevice caseDevice;
    Unit caseUnit(caseDriver, caseDevice);
    scriptLibrary(caseDevice, {}, c.product);
    ASSERT_STATUS(STATUS_SUCCESS, caseUnit.start());
    EXPECT_EQ(reinterpret_cast<LIBRARY_DATA*>(caseUnit.driverData().data())->ModelType, c.model)
        << "product \"" << c.product << "\"";
  }
}

TEST_F(InitializeTest, SerialNumberLengthIsCappedAndTheRestKept) {
  // Marks the field to show which bytes a start writes: a 10-byte serial number replaces indexes 0
  // to 9 and leaves index 10 as it was.
  std::memset(library().SerialNumber, 'z', sizeof library().SerialNumber);
  scriptInquiry(inquiryData("V", "P", "R"), std::nullopt, serialNumberPage("0123456789"));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  EXPECT_EQ(std::memcmp(library().SerialNumber, "0123456789", 10), 0);
  EXPECT_EQ(library().SerialNumber[10], 'z') << "bytes past the length keep their values";

  Bytes longPage = serialNumberPage("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd");
  // Byte 3 of the page is the serial number's length. The assertion makes sure that it exceeds the
  // 32 bytes kept, so the copy has to stop at 'V', the 32nd character.
  ASSERT_EQ(longPage[3], 40);
  scriptInquiry(inquiryData("V", "P", "R"), std::nullopt, longPage);
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  EXPECT_EQ(std::memcmp(library().SerialNumber, "0123456789ABCDEFGHIJKLMNOPQRSTUV", 32), 0);
}

TEST_F(InitializeTest, AUnitThatRefusesEverythingStillStarts) {
  device.on(opcode::kModeSense6, checkCondition(0x5, 0x24, 0x00));
  device.on(opcode::kInquiry, checkCondition(0x5, 0x24, 0x00));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  EXPECT_TRUE(library().DriveIdSupported);
  EXPECT_FALSE(map().Valid);
  EXPECT_EQ(library().ModelType, 0u);

  const RequestResult product = call(Operation::GetProductData, sizeof(CHANGER_PRODUCT_DATA));
  ASSERT_STATUS(STATUS_SUCCESS, product.status);
  // 61 bytes are 8 of vendor, 16 of product, 4 of revision, 32 of serial number and 1 of device
  // type, which puts the type at index 60. It is reported even though no INQUIRY was answered.
  Bytes expected(61, 0);
  expected[60] = MEDIUM_CHANGER;
  EXPECT_EQ(Bytes(product.systemBuffer.begin(), product.systemBuffer.begin() + 61), expected);
}

TEST_F(InitializeTest, SrbStatusDecidesWhetherAnInquirySucceeded) {
  // An overrun with autosense counts as success; a plain error does not.
  scriptInquiry(inquiryData("VOLMARA", "VOLMARA TQ 60LX", "0420"), 40, serialNumberPage("S"));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  EXPECT_EQ(library().ModelType, ULONG{MODEL_RECOGNISED}) << "40 of 96 bytes: SRB_STATUS_DATA_OVERRUN";
}

struct WholeOverrunCase {
  const char* name;
  bool serialPage;  // which of the two INQUIRY commands ends with the overrun
  friend void PrintTo(const WholeOverrunCase& c, std::ostream* os) { *os << c.name; }
};

class WholeOverrunTest : public InitializeTest, public ::testing::WithParamInterface<WholeOverrunCase> {};

// A class driver may report SRB_STATUS_DATA_OVERRUN when the unit had more to
// send than the buffer held: the buffer is full, and the INQUIRY has succeeded.
TEST_P(WholeOverrunTest, AnInquiryThatFilledItsBufferSucceeds) {
  const Bytes standard = inquiryData("VOLMARA", "VOLMARA TQ 60LX", "0420", 0x01);
  // A serial number right-aligned in a 36-byte field: a page of 40 bytes for the 36-byte buffer.
  const std::string serial = std::string(20, ' ') + "TQ0001234567" + "TAIL";
  const bool overrunOnSerialPage = GetParam().serialPage;
  device.on(opcode::kModeSense6, withData(elementAddressPage({})));
  device.on(opcode::kInquiry, [=](const RecordedCommand& command) {
    const bool serialPage = (command.cdb[1] & 1) != 0;
    Answer answer = withData(serialPage ? serialNumberPage(serial.c_str()) : standard);
    // True for exactly one of the two commands: the flags agree when both name the serial number
    // page or neither does.
    answer.overrun = serialPage == overrunOnSerialPage;
    return answer;
  });
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());

  const auto* stored = reinterpret_cast<const std::uint8_t*>(&library().InquiryData);
  EXPECT_EQ(Bytes(stored, stored + sizeof(INQUIRYDATA)), standard) << "standard INQUIRY data";
  EXPECT_EQ(library().ModelType, ULONG{MODEL_RECOGNISED});
  // 20 spaces and 12 characters make 32, so the field ends exactly with the serial number and
  // "TAIL" falls outside it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(library().SerialNumber), 32), serial.substr(0, 32))
      << "serial number";
}

INSTANTIATE_TEST_SUITE_P(Commands, WholeOverrunTest,
                         ::testing::Values(WholeOverrunCase{"StandardInquiry", false},
                                           WholeOverrunCase{"SerialNumberPage", true}),
                         caseName<WholeOverrunCase>);

TEST_F(InitializeTest, AllocationFailures) {
  scriptLibrary(device);
  sweepAllocationFailures(
      pool,
      [&] {
        // Without this a run would still hold the model and the DriveIdSupported flag of the run
        // before it, and the checks on a failed start would read those.
        std::memset(unit.driverData().data(), 0, unit.driverData().size());
        return unit.start();
      },
      [&](unsigned k, NTSTATUS status) {
        // 1 and 2 belong to the map read, which is no failure of the start.
        EXPECT_EQ(status, k <= 2 ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES) << k;
        EXPECT_EQ(library().DriveIdSupported != FALSE, k <= 2) << k;
        if (k <= 2) {
          EXPECT_FALSE(map().Valid) << k;
        }
        // The fourth allocation comes after the standard INQUIRY was stored: the start fails, but
        // the model it has already recognised is not rolled back.
        if (k == 4) {
          EXPECT_EQ(library().ModelType, ULONG{MODEL_RECOGNISED}) << "INQUIRY data stays";
        }
      });
}

TEST_F(InitializeTest, ProductDataCopiesTheStoredIdentity) {
  startLibrary();
  // The buffer is larger than the record, so `information` must give the 61 bytes written and not
  // the 64 offered.
  const RequestResult result = call(Operation::GetProductData, 64);
  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  EXPECT_EQ(result.information, 61u);
  const auto product = recordAt<CHANGER_PRODUCT_DATA>(result);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(product.VendorId), 8), "VOLMARA ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(product.ProductId), 16), "VOLMARA TQ 60LX ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(product.Revision), 4), "0420");
  EXPECT_EQ(std::memcmp(product.SerialNumber, library().SerialNumber, 32), 0);
  EXPECT_EQ(product.DeviceType, 8);
  EXPECT_TRUE(device.commands().empty());
}

}  // namespace
}  // namespace tq::test
