// SPDX-License-Identifier: Apache-2.0
// What tgtd's READ ELEMENT STATUS really sends, byte for byte, next to what the
// simulated library sends for the same library and the same command.
#include <cstdio>

#include "tests/conformance/recording_transport.h"
#include "tests/conformance/same_layout.h"
#include "tests/conformance/tgtd_fixture.h"
#include "tests/support/opcodes.h"

namespace tq::conformance {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace opcode = test::opcode;

constexpr std::uint8_t voltagBit = 0x10;
constexpr std::uint8_t dvcidBit = 0x01;

std::uint16_t be16(const Bytes& data, std::size_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}
std::uint32_t be24(const Bytes& data, std::size_t at) {
  return (std::uint32_t{data[at]} << 16) | (std::uint32_t{data[at + 1]} << 8) | data[at + 2];
}

struct Page {
  std::uint8_t type;
  bool pvoltag;
  std::uint16_t descriptorLength;
  std::uint32_t byteCount;
  std::vector<std::uint16_t> addresses;  // of the whole descriptors that arrived
};

struct Report {
  Bytes data;  // exactly the bytes that arrived
  std::uint16_t firstAddress = 0;
  std::uint16_t elements = 0;
  std::uint32_t byteCount = 0;
  std::vector<Page> pages;  // walked by the headers, never past the data
};

Report parse(Bytes data) {
  Report report;
  report.data = std::move(data);
  const Bytes& d = report.data;
  if (d.size() < 8) return report;
  report.firstAddress = be16(d, 0);
  report.elements = be16(d, 2);
  report.byteCount = be24(d, 5);
  std::size_t at = 8;
  while (at + 8 <= d.size()) {
    Page page{d[at], (d[at + 1] & 0x80) != 0, be16(d, at + 2), be24(d, at + 5), {}};
    const std::size_t descriptors = page.descriptorLength == 0 ? 0 : page.byteCount / page.descriptorLength;
    std::size_t descriptor = at + 8;
    for (std::size_t i = 0; i < descriptors && descriptor + page.descriptorLength <= d.size(); ++i) {
      page.addresses.push_back(be16(d, descriptor));
      descriptor += page.descriptorLength;
    }
    report.pages.push_back(page);
    if (page.type == 0 || descriptors == 0) break;  // nothing further can be walked with sense
    at += 8 + descriptors * page.descriptorLength;
  }
  return report;
}

std::string hex(const Bytes& data) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%02X", data[i]);
    if (i != 0) text += i % 32 == 0 ? '\n' : ' ';
    text += byte;
  }
  return text;
}

const LibraryLayout shape;

// The lowest address of the type, as the driver asks; for all types, the transport's.
std::uint16_t firstAddressOf(std::uint8_t type) {
  switch (type) {
    case 2: return shape.slots.first;
    case 3: return shape.ports.first;
    case 4: return shape.drives.first;
    default: return shape.transport.first;
  }
}

Report read(Transport& transport, std::uint8_t type, bool volumeTags, bool deviceIds = false,
            std::uint16_t start = 0) {
  if (start == 0) start = firstAddressOf(type);
  const std::uint8_t cdb[12] = {opcode::kReadElementStatus,
                                static_cast<std::uint8_t>(type | (volumeTags ? voltagBit : 0)),
                                static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start), 0xFF, 0xFF,
                                static_cast<std::uint8_t>(deviceIds ? dvcidBit : 0),
                                0, 0x10, 0x00, 0, 0};
  Bytes buffer(4096);
  const ScsiResult result = transport.execute({cdb, Direction::In, buffer, 200});
  EXPECT_EQ(result.error, TransportError::None) << result.detail;
  EXPECT_EQ(result.status, scsi::status::kGood);
  buffer.resize(std::min<std::size_t>(result.bytesTransferred, buffer.size()));
  Report report = parse(std::move(buffer));
  std::printf("-- READ ELEMENT STATUS type %u%s%s: %zu bytes\n%s\n", type, volumeTags ? " VOLTAG" : "",
              deviceIds ? " DVCID" : "", report.data.size(), hex(report.data).c_str());
  return report;
}

class ElementStatusData : public TgtdTest {
 protected:
  void SetUp() override {
    TgtdTest::SetUp();
    if (IsSkipped()) return;
    device = open(tgtd->url());
    const std::uint8_t testUnitReady[6] = {};
    device->execute({testUnitReady, Direction::None, {}, 20});  // takes the login's unit attention
    sim.execute({testUnitReady, Direction::None, {}, 20});
  }

  std::unique_ptr<Transport> device;
  sim::SimulatedLibrary sim = simulatedLibrary();
};

struct TypeCase {
  const char* name;
  std::uint8_t type;
  std::uint16_t first;
  std::uint16_t count;
};

const TypeCase singleTypes[] = {
    {"transport", 1, shape.transport.first, shape.transport.count},
    {"slots", 2, shape.slots.first, shape.slots.count},
    {"ports", 3, shape.ports.first, shape.ports.count},
    {"drives", 4, shape.drives.first, shape.drives.count},
};

// tgtd's byte count is right, but it sends only that many bytes in all, header
// included: the last 8 bytes of the report never arrive, so the last descriptor
// of every single-type report is cut short (and, without volume tags, the only
// transport descriptor or the last slot vanishes altogether).
TEST_F(ElementStatusData, EachTypeArrivesEightBytesShortOfItsByteCount) {
  for (const TypeCase& c : singleTypes) {
    for (bool tags : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tags ? " with tags" : " without tags"));
      const Report fromTgtd = read(*device, c.type, tags);
      const Report fromSim = read(sim, c.type, tags);
      ASSERT_FALSE(fromSim.pages.empty());
      ASSERT_FALSE(fromTgtd.pages.empty());
      // What a complete report of this page would take: header, page header, descriptors.
      auto complete = [&](const Report& report) { return 16u + c.count * report.pages[0].descriptorLength; };

      EXPECT_EQ(fromSim.byteCount, complete(fromSim) - 8);
      EXPECT_EQ(fromSim.data.size(), complete(fromSim));
      EXPECT_EQ(fromTgtd.byteCount, complete(fromTgtd) - 8);
      EXPECT_EQ(fromTgtd.data.size(), complete(fromTgtd) - 8);

      EXPECT_EQ(fromSim.elements, c.count);
      EXPECT_EQ(fromTgtd.elements, c.count);
      EXPECT_EQ(fromSim.pages[0].addresses.size(), c.count);
      EXPECT_EQ(fromTgtd.pages[0].addresses.size(), c.count - 1u) << "the last descriptor is incomplete";
      EXPECT_EQ(fromTgtd.pages[0].pvoltag, tags);
    }
  }
}

// The header's first element address: tgtd leaves the transport's at whatever
// the last report of slots put there; the others are right.
TEST_F(ElementStatusData, FirstAddressOfTheHeader) {
  for (const TypeCase& c : singleTypes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(sim, c.type, true).firstAddress, c.first);
    if (c.type != 1) {
      EXPECT_EQ(read(*device, c.type, true).firstAddress, c.first);
    }
  }
  read(*device, 2, true);
  EXPECT_EQ(read(*device, 1, true).firstAddress, shape.slots.first + shape.slots.count - 1)
      << "tgtd reports the last slot as the transport's first address";
}

// Asked for every type at once, the simulated library sends the four pages in
// type order. tgtd counts all elements but puts the slot page header where the
// transport's descriptor belongs, sends no drive page, and counts its own header
// in the byte count.
TEST_F(ElementStatusData, AllTypesAtOnceWithoutTags) {
  const std::uint16_t total = shape.total();
  const Report fromSim = read(sim, 0, false);
  ASSERT_EQ(fromSim.pages.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fromSim.pages[i].type, i + 1);
  EXPECT_EQ(fromSim.elements, total);
  EXPECT_EQ(fromSim.firstAddress, shape.transport.first);
  EXPECT_EQ(fromSim.data.size(), fromSim.byteCount + 8);

  const Report fromTgtd = read(*device, 0, false);
  EXPECT_EQ(fromTgtd.elements, total);
  EXPECT_EQ(fromTgtd.data.size(), fromTgtd.byteCount) << "the header is counted in the byte count";
  ASSERT_GE(fromTgtd.data.size(), 24u);
  EXPECT_EQ(fromTgtd.data[8], 1) << "a transport page header";
  EXPECT_EQ(fromTgtd.data[16], 2) << "the slot page header stands where the transport descriptor belongs";
  const std::size_t descriptorLength = be16(fromTgtd.data, 10);
  EXPECT_LT(fromTgtd.data.size(), 8 + 4 * 8 + total * descriptorLength) << "not every page arrives";
}

// The same with volume tags corrupts tgtd's heap: it may answer, or abort with
// "double free or corruption". Either way the transport must give a clean
// result, and a restarted tgtd is reached again.
TEST_F(ElementStatusData, AllTypesAtOnceWithTagsMayKillTgtd) {
  const Report fromSim = read(sim, 0, true);
  EXPECT_EQ(fromSim.pages.size(), 4u);

  const std::uint8_t cdb[12] = {opcode::kReadElementStatus, voltagBit, 0, 1, 0xFF, 0xFF, 0, 0, 0x10, 0x00, 0, 0};
  Bytes buffer(4096);
  const ScsiResult result = device->execute({cdb, Direction::In, buffer, 200});
  if (result.error == TransportError::None) {
    EXPECT_EQ(result.status, scsi::status::kGood);
    EXPECT_LE(result.bytesTransferred, buffer.size());
    std::printf("tgtd survived this time and sent %u bytes\n", result.bytesTransferred);
    return;
  }
  EXPECT_EQ(result.error, TransportError::Disconnected) << result.detail;
  EXPECT_TRUE(tgtd->exitsWithin(std::chrono::seconds(10))) << "tgtd ended";
  std::printf("tgtd ended: %s\n", result.detail.c_str());
  tgtd->restart();
  const std::uint8_t testUnitReady[6] = {};
  device->execute({testUnitReady, Direction::None, {}, 20});
  EXPECT_EQ(device->execute({testUnitReady, Direction::None, {}, 20}).status, scsi::status::kGood);
}

// Drive identifiers: both send vendor and product; tgtd a 10-byte serial
// number padded with NULs (length 34), the simulated library 12 bytes (36).
TEST_F(ElementStatusData, DrivesAndTheirIdentifiers) {
  constexpr std::size_t descriptor = 16;
  const Report fromTgtd = read(*device, 4, true, true);
  const Report fromSim = read(sim, 4, true, true);
  ASSERT_GE(fromTgtd.data.size(), descriptor + 86);
  ASSERT_GE(fromSim.data.size(), descriptor + 88);
  EXPECT_EQ(fromTgtd.pages[0].descriptorLength, 86);
  EXPECT_EQ(fromSim.pages[0].descriptorLength, 88);
  EXPECT_EQ(fromTgtd.data[descriptor + 51], 34) << "identifier length";
  EXPECT_EQ(fromSim.data[descriptor + 51], 36);
  EXPECT_EQ(std::string(fromTgtd.data.begin() + descriptor + 52, fromTgtd.data.begin() + descriptor + 76),
            "IET     VIRTUAL-TAPE    ");
  EXPECT_EQ(fromTgtd.data[descriptor + 85], 0) << "the serial number is padded with NULs";
}

// An empty slot's primary volume tag: tgtd fills it with spaces, the simulated
// library with zeros; their descriptors are 52 and 48 bytes long.
TEST_F(ElementStatusData, EmptySlotsCarryBlankTags) {
  const std::size_t thirdSlot = 2;  // holds nothing
  for (auto [report, filler] : {std::pair{read(*device, 2, true), ' '}, std::pair{read(sim, 2, true), '\0'}}) {
    ASSERT_FALSE(report.pages.empty());
    const std::size_t at = 16 + thirdSlot * report.pages[0].descriptorLength;
    ASSERT_GE(report.data.size(), at + 44);
    EXPECT_EQ(report.data[at + 2] & 0x01, 0) << "FULL";
    EXPECT_EQ(Bytes(report.data.begin() + static_cast<std::ptrdiff_t>(at + 12),
                    report.data.begin() + static_cast<std::ptrdiff_t>(at + 44)),
              Bytes(32, static_cast<std::uint8_t>(filler)));
  }
  EXPECT_EQ(read(*device, 2, true).pages[0].descriptorLength, 52);
  EXPECT_EQ(read(sim, 2, true).pages[0].descriptorLength, 48);
}

// The starting address: tgtd reports from any address on; the simulated
// library refuses one that is not an element (ILLEGAL REQUEST 21h/01h).
TEST_F(ElementStatusData, AStartingAddressThatIsNoElement) {
  const std::uint8_t cdb[12] = {opcode::kReadElementStatus, 0x02, 0, 0, 0xFF, 0xFF, 0, 0, 0x10, 0x00, 0, 0};
  Bytes buffer(4096);
  const ScsiResult fromTgtd = device->execute({cdb, Direction::In, buffer, 200});
  EXPECT_EQ(fromTgtd.status, scsi::status::kGood);
  const ScsiResult fromSim = sim.execute({cdb, Direction::In, buffer, 200});
  ASSERT_EQ(fromSim.status, scsi::status::kCheckCondition);
  ASSERT_GE(fromSim.sense.size(), 14u);
  EXPECT_EQ(fromSim.sense[12], 0x21);
  EXPECT_EQ(fromSim.sense[13], 0x01);
}

}  // namespace
}  // namespace tq::conformance
