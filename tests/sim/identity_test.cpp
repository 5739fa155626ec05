// SPDX-License-Identifier: Apache-2.0
// INQUIRY: standard data and the vital product data pages.
#include <gtest/gtest.h>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

// Checks the bytes that INQUIRY returns, both the standard data and the vital product data pages
// 0x00 and 0x80. The tests build a library, default or with a changed identity, and compare the
// answer field by field at fixed offsets. They also keep two lengths apart: the allocation length
// limits what is transferred, while the length fields inside the data go on describing the full
// data.
TEST(Inquiry, StandardDataOfTheDefaultLibrary) {
  SimulatedLibrary library;
  const Answer answer = run(library, inquiryCdb(false, 0, 96), 96);
  ASSERT_TRUE(answer.good());
  ASSERT_EQ(answer.data.size(), 96u);
  const Bytes& d = answer.data;
  EXPECT_EQ(d[0], 0x08) << "peripheral qualifier 0, medium changer";
  EXPECT_EQ(d[1], 0x00) << "not removable";
  EXPECT_EQ(d[2], 0x06) << "version";
  EXPECT_EQ(d[3] & 0x0F, 0x02) << "response data format";
  // The additional length counts the bytes after byte 4, so 96 - 5 = 91.
  EXPECT_EQ(d[4], 91) << "additional length: 96 bytes in all";
  EXPECT_EQ(text(d, 8, 8), "VOLMARA ");
  EXPECT_EQ(text(d, 16, 16), "VOLMARA TQ 60LX ");
  EXPECT_EQ(text(d, 16, 13), "VOLMARA TQ 60") << "the product prefix the driver recognises";
  EXPECT_EQ(text(d, 32, 4), "0100");
  EXPECT_EQ(d[55], 0x01) << "bar code reader bit";
  for (std::size_t at : {5u, 6u, 7u, 36u, 54u, 56u, 95u}) EXPECT_EQ(d[at], 0) << "byte " << at;
}

TEST(Inquiry, IdentityAndBarcodeBitFollowTheConfiguration) {
  LibraryConfig config;
  config.identity = {"ACME", "LOADER", "2", "XYZ"};
  config.barcodeReader = false;
  SimulatedLibrary library(config);
  const Answer answer = run(library, inquiryCdb(false, 0, 96), 96);
  ASSERT_TRUE(answer.good());
  // The range covers three fields in a row, 8 + 16 + 4 = 28 bytes, with each value left-aligned in
  // its field.
  EXPECT_EQ(text(answer.data, 8, 28), "ACME    LOADER          2   ") << "fields are space padded";
  EXPECT_EQ(answer.data[55], 0x00);
}

TEST(Inquiry, AllocationLengthTruncatesAndReportsTheTrueCount) {
  SimulatedLibrary library;
  struct Case {
    std::uint16_t allocation;
    std::size_t expected;
  };
  // 0x100 has a low byte of zero, so it fails if only that half of the two-byte allocation length
  // is read. Lengths above 96 still give 96 bytes, and the 300-byte buffer is never the limit.
  for (const Case& c : {Case{36, 36}, Case{5, 5}, Case{0, 0}, Case{255, 96}, Case{0x100, 96}}) {
    const Answer answer = run(library, inquiryCdb(false, 0, c.allocation), 300);
    ASSERT_TRUE(answer.good());
    EXPECT_EQ(answer.result.bytesTransferred, c.expected) << "allocation " << c.allocation;
    // Byte 4 exists only when at least five bytes arrived; the case of 5 just reaches it.
    if (c.expected > 4) {
      EXPECT_EQ(answer.data[4], 91) << "the additional length stays that of the full data";
    }
  }
}

TEST(Inquiry, SupportedPagesPage) {
  SimulatedLibrary library;
  const Answer answer = run(library, inquiryCdb(true, 0x00, 255), 255);
  ASSERT_TRUE(answer.good());
  // Bytes 2 and 3 give the page length, 2, and the two supported page codes follow.
  EXPECT_EQ(answer.data, (Bytes{0x08, 0x00, 0x00, 0x02, 0x00, 0x80}));
}

TEST(Inquiry, UnitSerialNumberPage) {
  SimulatedLibrary library;
  const Answer answer = run(library, inquiryCdb(true, 0x80, 36), 36);
  ASSERT_TRUE(answer.good());
  const std::string serial = library.config().identity.serial;
  ASSERT_EQ(answer.data.size(), 4 + serial.size());
  EXPECT_EQ(answer.data[0], 0x08);
  EXPECT_EQ(answer.data[1], 0x80);
  EXPECT_EQ(be16(answer.data, 2), serial.size());
  EXPECT_EQ(text(answer.data, 4, serial.size()), serial);
}

TEST(Inquiry, SerialNumberRightAlignedInAWiderField) {
  LibraryConfig config;
  config.identity.serialWidth = 32;
  SimulatedLibrary library(config);
  const Answer answer = run(library, inquiryCdb(true, 0x80, 36), 36);
  ASSERT_TRUE(answer.good());
  ASSERT_EQ(answer.data.size(), 36u);
  EXPECT_EQ(be16(answer.data, 2), 32u);
  // The default serial has 12 characters, so 32 - 12 = 20 spaces come before it.
  EXPECT_EQ(text(answer.data, 4, 32), std::string(20, ' ') + "TQSIM0000001");
}

TEST(Inquiry, SerialNumberPageTruncatedKeepsItsPageLength) {
  LibraryConfig config;
  config.identity.serial = std::string(32, 'S');
  SimulatedLibrary library(config);
  const Answer answer = run(library, inquiryCdb(true, 0x80, 20), 36);
  ASSERT_TRUE(answer.good());
  EXPECT_EQ(answer.result.bytesTransferred, 20u);
  // The full page is 4 + 32 = 36 bytes and 20 of them arrive. The header still says 32, so an
  // initiator can tell how much to ask for.
  EXPECT_EQ(answer.data[3], 32);
}

}  // namespace
}  // namespace tq::sim::test
