// SPDX-License-Identifier: Apache-2.0
// The unit serial number page beside the driver: whether the driver's read of
// it at the unit's start cut the number, and the page read whole.
#include "host/serial_number.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/changer_client.h"
#include "tests/support/opcodes.h"
#include "tests/support/scripted_device.h"

namespace tq {
namespace {

using test::Bytes;
namespace opcode = test::opcode;

// The page with a serial number field as given, its page length `claimed`.
Bytes serialPage(const std::string& field, std::uint8_t claimed) {
  Bytes page = test::serialNumberPage(field.c_str());
  page[3] = claimed;
  return page;
}

std::string text(const UCHAR* bytes, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

test::Answer lost() {
  test::Answer answer;
  answer.error = TransportError::Timeout;
  return answer;
}

const std::string kRightAligned = std::string(28, ' ') + "TKSN3280";  // as the standard writes it, in 36 bytes

TEST(SerialNumber, WhatTheStartReadCutAndThePageReadWhole) {
  const struct {
    const char* name;
    test::Answer page;
    bool cut;
    std::optional<std::string> whole;
  } cases[] = {
      {"a number shorter than the driver's field", test::withData(serialPage("TQ0001234567", 12)), false,
       "TQ0001234567"},
      {"a number of exactly 32 bytes", test::withData(serialPage(std::string(32, 'S'), 32)), false,
       std::string(32, 'S')},
      {"right-aligned in 36 bytes", test::withData(serialPage(kRightAligned, 36)), true, kRightAligned},
      {"a page that claims more than it holds", test::withData(serialPage("SHORT", 40)), true, "SHORT"},
      {"a unit without the page", test::checkCondition(0x05, 0x24, 0x00), false, std::nullopt},
      {"a page the transport lost", lost(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedDevice device;
    test::scriptLibrary(device);
    device.on(opcode::kInquiry, [&c](const test::RecordedCommand& command) {
      return (command.cdb[1] & 0x01) != 0 ? c.page
                                          : test::withData(test::inquiryData("VOLMARA", "VOLMARA TQ 60LX ", "0420"));
    });
    SerialNumberWatch watch(device);
    Changer changer(watch);
    EXPECT_EQ(watch.cut(), c.cut);

    device.clearCommands();
    EXPECT_EQ(readSerialNumber(watch), c.whole);
    const auto sent = device.commands(opcode::kInquiry);
    ASSERT_EQ(sent.size(), 1u) << "one INQUIRY, however long the page";
    EXPECT_EQ(sent[0].cdb, (Bytes{0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(sent[0].bufferSize, 255u);
  }
}

// The driver's record stays as the driver builds it: the first 32 bytes of the field.
TEST(SerialNumber, TheDriversRecordKeepsItsCut) {
  test::ScriptedDevice device;
  test::scriptLibrary(device);
  device.on(opcode::kInquiry, [](const test::RecordedCommand& command) {
    return test::withData((command.cdb[1] & 0x01) != 0 ? serialPage(kRightAligned, 36)
                                                       : test::inquiryData("VOLMARA", "VOLMARA TQ 60LX ", "0420"));
  });
  SerialNumberWatch watch(device);
  Changer changer(watch);
  ASSERT_EQ(readSerialNumber(watch), kRightAligned);
  const auto product = changer.getProductData();
  ASSERT_TRUE(product.ok());
  EXPECT_EQ(text(product.value.SerialNumber, 32), kRightAligned.substr(0, 32));
}

// An answer cut before the page length, or one of another page, holds no serial number.
TEST(SerialNumber, AnAnswerWithoutItsHeaderOrOfAnotherPageIsNone) {
  for (const Bytes& answer : {Bytes{0x08, 0x80, 0x00}, Bytes{0x08, 0x83, 0x00, 0x04, 'A', 'B', 'C', 'D'}}) {
    test::ScriptedDevice device;
    device.on(opcode::kInquiry, test::withData(answer));
    SerialNumberWatch watch(device);
    EXPECT_EQ(readSerialNumber(watch), std::nullopt) << answer.size() << " bytes";
  }
}

}  // namespace
}  // namespace tq
