// SPDX-License-Identifier: Apache-2.0
// MODE SENSE(6) of the element address assignment, transport geometry and
// device capabilities pages.
#include <gtest/gtest.h>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

// Transport 1 at 0001h, 300 slots from 0400h, 4 I/E at 0020h, 6 drives at 0100h, Rotate.
LibraryConfig sampleConfig() {
  LibraryConfig config;
  config.elements = {{{0x0001, 1}, {0x0400, 300}, {0x0020, 4}, {0x0100, 6}}};
  config.capabilities.rotate = true;
  // Bits 0 to 3 stand for transport, storage, import/export and drive, so 0Bh means that all but
  // import/export can store media.
  config.capabilities.storage = 0x0B;
  // One mask per source type in the same order. For example, 0Ch lets storage move to
  // import/export and drives.
  config.capabilities.moves = {0x0E, 0x0C, 0x0A, 0x06};
  config.capabilities.exchanges = {0x00, 0x08, 0x00, 0x02};
  return config;
}

// After the page code comes 12h, the 18 bytes that follow. Then each type has its first address
// and count, big-endian: 300 slots appear as 01h 2Ch.
const Bytes kAddressPage = {0x1D, 0x12, 0x00, 0x01, 0x00, 0x01, 0x04, 0x00, 0x01, 0x2C,
                            0x00, 0x20, 0x00, 0x04, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00};
// One two-byte descriptor: Rotate is set, and the transport is number 0 in its set.
const Bytes kGeometryPage = {0x1E, 0x02, 0x01, 0x00};
const Bytes kControlPage = {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The storage mask is at byte 2, the move masks at bytes 4 to 7 and the exchange masks at 12 to
// 15.
const Bytes kCapabilitiesPage = {0x1F, 0x12, 0x0B, 0x00, 0x0E, 0x0C, 0x0A, 0x06, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct PageCase {
  const char* name;
  std::uint8_t page;
  // The expected page bytes alone; each test puts its own header in front.
  Bytes pages;
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
};

class ModePages : public ::testing::TestWithParam<PageCase> {};

TEST_P(ModePages, WithoutBlockDescriptor) {
  SimulatedLibrary library(sampleConfig());
  const PageCase& c = GetParam();
  const Answer answer = run(library, modeSenseCdb(c.page, true, 255), 255);
  ASSERT_TRUE(answer.good());
  // The mode data length does not count its own byte, so it is the remaining 3 header bytes plus
  // the pages: 23 for the 20-byte address page.
  const Bytes header = {static_cast<std::uint8_t>(3 + c.pages.size()), 0, 0, 0};
  EXPECT_EQ(answer.data, concat({header, c.pages}));
}

TEST_P(ModePages, WithBlockDescriptorWhenDbdIsClear) {
  SimulatedLibrary library(sampleConfig());
  const PageCase& c = GetParam();
  const Answer answer = run(library, modeSenseCdb(c.page, false, 255), 255);
  ASSERT_TRUE(answer.good());
  // The 8 bytes of block descriptor raise the base from 3 to 11, and the last header byte gives
  // the descriptor's length.
  const Bytes header = {static_cast<std::uint8_t>(11 + c.pages.size()), 0, 0, 8};
  // Bytes(8, 0) needs its parentheses: it makes eight zero bytes, where braces would make the two
  // bytes 8 and 0.
  EXPECT_EQ(answer.data, concat({header, Bytes(8, 0), c.pages}));
}

// Page code 3Fh returns three pages and leaves the control page out, which is sent only when asked
// for by its own code.
INSTANTIATE_TEST_SUITE_P(
    EachPage, ModePages,
    ::testing::Values(PageCase{"Control", 0x0A, kControlPage},
                      PageCase{"ElementAddressAssignment", 0x1D, kAddressPage},
                      PageCase{"TransportGeometry", 0x1E, kGeometryPage},
                      PageCase{"DeviceCapabilities", 0x1F, kCapabilitiesPage},
                      PageCase{"AllPages", 0x3F, concat({kAddressPage, kGeometryPage, kCapabilitiesPage})}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ModeSense, TheDriversFixedLengthReadsFindTheFieldsAtTheirOffsets) {
  SimulatedLibrary library;  // the default library, Rotate clear
  const Answer address = run(library, modeSenseCdb(0x1D, true, 24), 24);
  ASSERT_TRUE(address.good());
  ASSERT_EQ(address.data.size(), 24u);
  // The 4-byte header shifts every page offset: the first storage address is at byte 6 of the page
  // and so at 10 here.
  EXPECT_EQ(be16(address.data, 10), 0x1000) << "first storage element";
  EXPECT_EQ(be16(address.data, 12), 24) << "storage elements";
  EXPECT_EQ(be16(address.data, 20), 2) << "drives";
  const Answer geometry = run(library, modeSenseCdb(0x1E, true, 8), 8);
  ASSERT_EQ(geometry.data.size(), 8u);
  EXPECT_EQ(geometry.data[6] & 1, 0) << "Rotate";
  // The full answer is 24 bytes, so a length of 20 cuts the page's tail. Both fields checked below
  // lie before the cut.
  const Answer capabilities = run(library, modeSenseCdb(0x1F, true, 20), 20);
  ASSERT_EQ(capabilities.data.size(), 20u);
  EXPECT_EQ(capabilities.data[6], 0x0E) << "StorST, StorI/E, StorDT";
  EXPECT_EQ(capabilities.data[9], 0x0E) << "moves from storage";
}

TEST(ModeSense, TruncationKeepsTheModeDataLengthOfTheWholeAnswer) {
  SimulatedLibrary library(sampleConfig());
  const Answer answer = run(library, modeSenseCdb(0x3F, false, 10), 255);
  ASSERT_TRUE(answer.good());
  EXPECT_EQ(answer.result.bytesTransferred, 10u);
  // The whole answer is 4 + 8 + 44 = 56 bytes, so the length byte says 55 although only 10 bytes
  // arrive. An initiator can size a second read from it.
  EXPECT_EQ(answer.data[0], 11 + 44) << "header, block descriptor and three pages less the length byte";
}

TEST(ModeSense, ControlPageTellsTheSenseFormat) {
  LibraryConfig config;
  config.descriptorSense = true;
  SimulatedLibrary library(config);
  const Answer answer = run(library, modeSenseCdb(0x0A, true, 255), 255);
  ASSERT_TRUE(answer.good());
  // The header's 4 bytes and the 12-byte control page, whose byte 2 is at offset 6.
  ASSERT_EQ(answer.data.size(), 16u);
  EXPECT_EQ(answer.data[6], 0x04) << "D_SENSE";
}

TEST(ModeSense, ChangeableValuesAreAllZero) {
  SimulatedLibrary library(sampleConfig());
  const Answer answer = run(library, modeSenseCdb(0x1F, true, 255, 1), 255);
  ASSERT_TRUE(answer.good());
  // The page code and page length stay as they are; only the parameters after them are zero, which
  // marks none of them as changeable.
  Bytes expected = {23, 0, 0, 0, 0x1F, 0x12};
  expected.resize(24, 0);
  EXPECT_EQ(answer.data, expected);
}

TEST(ModeSense, DefaultValuesAreTheCurrentOnes) {
  SimulatedLibrary library(sampleConfig());
  // The last argument selects the kind of values: 2 for default and 0 for current.
  EXPECT_EQ(run(library, modeSenseCdb(0x3F, true, 255, 2), 255).data,
            run(library, modeSenseCdb(0x3F, true, 255, 0), 255).data);
}

TEST(ModeSense, GeometryPageHasADescriptorPerTransport) {
  LibraryConfig config;
  config.elements[0] = {0, 3};
  SimulatedLibrary library(config);
  const Answer answer = run(library, modeSenseCdb(0x1E, true, 255), 255);
  ASSERT_TRUE(answer.good());
  // Three descriptors of 2 bytes give page length 6 and 12 bytes in all, hence 11. Rotate is clear
  // and the transports are numbered 0 to 2.
  EXPECT_EQ(answer.data, (Bytes{11, 0, 0, 0, 0x1E, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02}));
}

TEST(ModeSense, MostTransportsStillFitTheSixByteCommand) {
  LibraryConfig config;
  // Starting at 2000h keeps the transports clear of the default ranges; from address 0 they would
  // run over the import/export element at 0010h.
  config.elements[0] = {0x2000, static_cast<std::uint16_t>(kMaxTransports)};
  SimulatedLibrary library(config);
  const Answer answer = run(library, modeSenseCdb(0x3F, false, 255), 255);
  ASSERT_TRUE(answer.good());
  EXPECT_EQ(answer.result.bytesTransferred, answer.data[0] + 1u);
  // The geometry page takes 2 + 2 x 100 = 202 bytes, which makes 254 in all. One more transport
  // would need 256, beyond what a one-byte allocation length can ask for.
  EXPECT_EQ(answer.data[0], 253) << "4 + 8 + 20 + 202 + 20 bytes";
}

}  // namespace
}  // namespace tq::sim::test
