// SPDX-License-Identifier: Apache-2.0
// CDBs the library refuses, and the sense data it refuses them with.
#include <gtest/gtest.h>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

// Sends malformed or unsupported CDBs to a simulated library and checks how they are turned down.
// A table row holds a CDB with the sense code, field and bit expected for it; the parameterized
// test runs the row on a fresh library and decodes the fixed-format sense data that comes back. An
// absent field demands that the sense has no field pointer, and an absent bit that the pointer
// names a whole byte. The Transport tests cover the layer below: requests that end in a transport
// error, and near misses that succeed.
struct RefusalCase {
  // Becomes the last part of the test's name, so it must be unique and hold no spaces or
  // punctuation, which gtest rejects.
  const char* name;
  Bytes cdb;
  AdditionalSense code;
  std::optional<std::uint16_t> field;
  std::optional<std::uint8_t> bit;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the CDB by value, so kRes stays intact for the next row. The whole byte is overwritten,
// not just one bit of it, and at must lie inside the CDB.
Bytes with(Bytes cdb, std::size_t at, std::uint8_t value) {
  cdb[at] = value;
  return cdb;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, CheckConditionWithFixedFormatIllegalRequest) {
  LibraryConfig config;
  // With identifiers off, the rows asking for VPD page 0x83 and for DVCID are expected to fail.
  config.deviceIdentifiers = false;
  SimulatedLibrary library(config);
  const RefusalCase& c = GetParam();
  const Answer answer = run(library, c.cdb, 64);
  ASSERT_EQ(answer.result.error, TransportError::None);
  EXPECT_EQ(answer.result.status, scsi::status::kCheckCondition);
  EXPECT_EQ(answer.result.bytesTransferred, 0u);
  const Bytes& sense = answer.result.sense;
  // Stops here when the sense is short, because the checks below index up to byte 15.
  ASSERT_GE(sense.size(), 18u);
  EXPECT_EQ(sense[0], 0x70) << "current error, fixed format";
  EXPECT_GE(sense[7], 10) << "additional sense length";
  // Byte 7 counts what follows it: 10 more bytes give 8 + 10 = 18 in all.
  EXPECT_EQ(sense.size(), 8u + sense[7]);
  EXPECT_EQ(answer.senseKey(), sense_key::kIllegalRequest);
  EXPECT_EQ(answer.code(), c.code);
  EXPECT_EQ(answer.fieldPointer(), c.field);
  // Byte 15 packs three things: 0x40 for CDB, 0x08 for a valid bit pointer, and the bit number in
  // the low three bits. NacaInTheControlByte, bit 2, gives 0x40 + 0x08 + 2 = 0x4A.
  if (c.field) {
    EXPECT_EQ(sense[15] & 0x40, 0x40) << "the field is in the CDB";
    EXPECT_EQ((sense[15] & 0x08) != 0, c.bit.has_value()) << "bit pointer valid";
    if (c.bit) {
      EXPECT_EQ(sense[15] & 0x07, *c.bit);
    }
  }
}

const Bytes kRes = readElementStatusCdb(0, 0, 10, 100);

// Reserved bits are reported by the highest one set: 0xFF gives bit 7, 0x20 gives bit 5. An
// element type is reported by the top bit of its four-bit field, so type 5 expects bit 3 although
// that bit is clear in 5. A wrong opcode points at byte 0, while a wrong length points nowhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"UnknownOpcode", {0x08, 0, 0, 0, 0, 0}, asc::kInvalidOpcode, 0, std::nullopt},
        RefusalCase{"DataOutCommandNotOffered", {0x15, 0x10, 0, 0, 0, 0}, asc::kInvalidOpcode, 0, std::nullopt},
        RefusalCase{"CdbShorterThanItsOpcode", {opcode::kMoveMedium, 0, 0, 0, 0, 0}, asc::kInvalidFieldInCdb,
                    std::nullopt, std::nullopt},
        RefusalCase{"CdbLongerThanItsOpcode", {opcode::kTestUnitReady, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    asc::kInvalidFieldInCdb, std::nullopt, std::nullopt},
        RefusalCase{"TestUnitReadyReservedByte", with(testUnitReadyCdb(), 3, 1), asc::kInvalidFieldInCdb, 3, 0},
        RefusalCase{"NacaInTheControlByte", with(testUnitReadyCdb(), 5, 0x04), asc::kInvalidFieldInCdb, 5, 2},
        RefusalCase{"LinkInTheControlByte", with(moveCdb(0, 0x1000, 0x1017), 11, 0x01), asc::kInvalidFieldInCdb, 11,
                    0},
        RefusalCase{"InquiryCmdDt", with(inquiryCdb(false, 0, 96), 1, 0x02), asc::kInvalidFieldInCdb, 1, 1},
        RefusalCase{"InquiryPageWithoutEvpd", inquiryCdb(false, 0x80, 96), asc::kInvalidFieldInCdb, 2, std::nullopt},
        RefusalCase{"InquiryUnsupportedVpdPage", inquiryCdb(true, 0x83, 96), asc::kInvalidFieldInCdb, 2, std::nullopt},
        RefusalCase{"RequestSenseDescriptorFormat", with(requestSenseCdb(), 1, 0x01), asc::kInvalidFieldInCdb, 1, 0},
        RefusalCase{"ModeSenseUnknownPage", modeSenseCdb(0x1C, true, 255), asc::kInvalidFieldInCdb, 2, std::nullopt},
        RefusalCase{"ModeSenseSubpage", with(modeSenseCdb(0x1D, true, 255), 3, 0x01), asc::kInvalidFieldInCdb, 3,
                    std::nullopt},
        RefusalCase{"ModeSenseSavedValues", modeSenseCdb(0x1D, true, 255, 3), asc::kSavingParametersNotSupported, 2,
                    std::nullopt},
        RefusalCase{"ModeSenseLlbaa", with(modeSenseCdb(0x1D, true, 255), 1, 0x18), asc::kInvalidFieldInCdb, 1, 4},
        RefusalCase{"ElementTypeFive", readElementStatusCdb(5, 0, 10, 100), asc::kInvalidFieldInCdb, 1, 3},
        RefusalCase{"ElementTypeFifteen", readElementStatusCdb(15, 0, 10, 100), asc::kInvalidFieldInCdb, 1, 3},
        RefusalCase{"StartingAddressUnassigned", readElementStatusCdb(0, 0x0050, 10, 100),
                    asc::kInvalidElementAddress, 2, std::nullopt},
        RefusalCase{"DvcidNotAccepted", readElementStatusCdb(4, 0x0100, 2, 200, true, true), asc::kInvalidFieldInCdb,
                    6, 0},
        RefusalCase{"ReadElementStatusReservedByte", with(kRes, 10, 0x01), asc::kInvalidFieldInCdb, 10, 0},
        RefusalCase{"ReadElementStatusHighBitsOfByteOne", with(kRes, 1, 0x20), asc::kInvalidFieldInCdb, 1, 5},
        RefusalCase{"SendDiagnosticParameterList", with(sendDiagnosticCdb(), 4, 0x10), asc::kInvalidFieldInCdb, 4, 4},
        RefusalCase{"SendDiagnosticSelfTestCode", with(sendDiagnosticCdb(false), 1, 0x20), asc::kInvalidFieldInCdb, 1,
                    5},
        RefusalCase{"PreventPersistent", with(preventCdb(false), 4, 0x02), asc::kInvalidFieldInCdb, 4, 1},
        RefusalCase{"OpenCloseActionReservedBits", openCloseCdb(0x0010, 0x20), asc::kInvalidFieldInCdb, 4, 5},
        RefusalCase{"MoveReservedByte", with(moveCdb(0, 0x1000, 0x1017), 8, 0x01), asc::kInvalidFieldInCdb, 8, 0},
        RefusalCase{"ExchangeReservedInvertBit", exchangeCdb(0, 0x1000, 0x0100, 0x1000, 0x04),
                    asc::kInvalidFieldInCdb, 10, 2},
        RefusalCase{"InitializeRangeReservedByte", with(initializeRangeCdb(0x1000, 1), 4, 0xFF),
                    asc::kInvalidFieldInCdb, 4, 7},
        RefusalCase{"InitializeReservedByte", with(initializeElementStatusCdb(), 2, 0x40), asc::kInvalidFieldInCdb, 2,
                    6}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Transport, AnEmptyCdbIsRefusedBelowScsi) {
  SimulatedLibrary library;
  const Answer answer = run(library, {});
  EXPECT_EQ(answer.result.error, TransportError::Refused);
  EXPECT_FALSE(answer.result.detail.empty());
}

// INQUIRY returns data, so only the direction is wrong here.
TEST(Transport, ADataInCommandWithADataOutBufferIsRefused) {
  SimulatedLibrary library;
  const Answer answer = run(library, inquiryCdb(false, 0, 96), 96, Direction::Out);
  EXPECT_EQ(answer.result.error, TransportError::Refused);
}

TEST(Transport, CommandsWithoutDataIgnoreTheDirection) {
  SimulatedLibrary library;
  // One library serves all three rounds, so positioning at 0x1000 again must succeed too.
  for (Direction direction : {Direction::None, Direction::In, Direction::Out}) {
    const Answer answer = run(library, positionCdb(0, 0x1000), 4, direction);
    EXPECT_TRUE(answer.good());
    EXPECT_EQ(answer.result.bytesTransferred, 0u);
  }
}

TEST(Transport, VendorBitsOfTheControlByteAreAccepted) {
  SimulatedLibrary library;
  // 0xC0 sets bits 7 and 6. The NACA row sets 0x04 in the same byte 5 and is refused.
  EXPECT_TRUE(run(library, with(testUnitReadyCdb(), 5, 0xC0)).good());
  EXPECT_TRUE(run(library, initializeRangeCdb(0x1000, 4)).good()) << "its control byte carries bit 7";
}

}  // namespace
}  // namespace tq::sim::test
