// SPDX-License-Identifier: Apache-2.0
// Every changer operation through the driver, on tgtd and on the simulated
// library built the same way; where the two differ the test says which is which.
#include <cstring>
#include <functional>
#include <string>

#include "host/changer_client.h"
#include "host/status_names.h"
#include "tests/conformance/recording_transport.h"
#include "tests/conformance/same_layout.h"
#include "tests/conformance/tgtd_fixture.h"
#include "tests/support/opcodes.h"
#include "tests/support/status.h"

namespace tq::conformance {
namespace {

const LibraryLayout shape;
constexpr CHANGER_ELEMENT robot{ChangerTransport, 0};

CHANGER_ELEMENT slot(ULONG n) { return element(ChangerSlot, n); }
CHANGER_ELEMENT drive(ULONG n) { return element(ChangerDrive, n); }
CHANGER_ELEMENT port(ULONG n) { return element(ChangerIEPort, n); }

std::string text(const UCHAR* bytes, std::size_t size) { return std::string(reinterpret_cast<const char*>(bytes), size); }

bool isZero(const UCHAR* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](UCHAR b) { return b == 0; });
}

bool holdsCartridge(std::uint16_t address) {
  return std::any_of(shape.cartridges.begin(), shape.cartridges.end(),
                     [&](const auto& cartridge) { return cartridge.first == address; });
}


class ChangerConformance : public TgtdTest {
 protected:
  void SetUp() override {
    TgtdTest::SetUp();
    if (IsSkipped()) return;
    device = open(tgtd->url());
    recorder = std::make_unique<RecordingTransport>(*device);
    onTgtd = std::make_unique<Changer>(*recorder);
    onSim = std::make_unique<Changer>(sim);
    ASSERT_STATUS_OK(onTgtd->startStatus());
    ASSERT_STATUS_OK(onSim->startStatus());
  }

  static void ASSERT_STATUS_OK(NTSTATUS status) { ASSERT_STATUS(STATUS_SUCCESS, status); }

  // Both libraries give the same answer to the same operation.
  template <typename Operation>
  NTSTATUS same(Operation operation) {
    const NTSTATUS fromTgtd = operation(*onTgtd);
    EXPECT_STATUS(fromTgtd, operation(*onSim));
    return fromTgtd;
  }

  std::unique_ptr<Transport> device;
  std::unique_ptr<RecordingTransport> recorder;
  sim::SimulatedLibrary sim = simulatedLibrary();
  std::unique_ptr<Changer> onTgtd;
  std::unique_ptr<Changer> onSim;
};

TEST_F(ChangerConformance, ProductData) {
  const auto fromTgtd = onTgtd->getProductData();
  ASSERT_STATUS_OK(fromTgtd.status);
  EXPECT_EQ(text(fromTgtd.value.VendorId, 8), "IET     ");
  EXPECT_EQ(text(fromTgtd.value.ProductId, 16), "VIRTUAL-CHANGER ");
  EXPECT_EQ(text(fromTgtd.value.Revision, 4), "0001");
  // tgtd right-aligns its serial number in a 36-byte page, and the unit reads
  // 36 bytes of it: only the first characters of the number arrive.
  const std::string serial = text(fromTgtd.value.SerialNumber, 32);
  EXPECT_EQ(serial.find_first_not_of(' '), 30u) << "[" << serial << "]";
  EXPECT_EQ(serial.substr(30), "be");

  const auto fromSim = onSim->getProductData();
  ASSERT_STATUS_OK(fromSim.status);
  EXPECT_EQ(text(fromSim.value.SerialNumber, 12), "TQSIM0000001");
}

TEST_F(ChangerConformance, StatusAndTheOperationsNoUnitOffers) {
  EXPECT_STATUS(STATUS_SUCCESS, same([](Changer& c) { return c.getStatus(); }));
  recorder->exchanges.clear();
  EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, same([](Changer& c) { return c.reinitializeUnit(); }));
  EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, same([](Changer& c) { return c.queryVolumeTags().status; }));
  EXPECT_TRUE(recorder->exchanges.empty());
}

TEST_F(ChangerConformance, Parameters) {
  const auto fromTgtd = onTgtd->getParameters();
  ASSERT_STATUS_OK(fromTgtd.status);
  const auto fromSim = onSim->getParameters();
  ASSERT_STATUS_OK(fromSim.status);
  for (const GET_CHANGER_PARAMETERS& p : {fromTgtd.value, fromSim.value}) {
    EXPECT_EQ(p.NumberTransportElements, shape.transport.count);
    EXPECT_EQ(p.NumberStorageElements, shape.slots.count);
    EXPECT_EQ(p.NumberIEElements, shape.ports.count);
    EXPECT_EQ(p.NumberDataTransferElements, shape.drives.count);
    EXPECT_NE(p.MoveFromSlot & CHANGER_TO_DRIVE, 0);
  }
}

struct TypeCase {
  const char* name;
  ELEMENT_TYPE type;
  ElementRange range;
};

void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class ElementStatusConformance : public ChangerConformance, public ::testing::WithParamInterface<TypeCase> {};

// Every record has the asked type and its own number, and slots show their
// cartridges. tgtd's report ends 8 bytes early, but its last descriptor keeps at
// least its first 8 bytes, and with them its element: both libraries report
// every element. (What the cut costs the last one is checked below.)
TEST_P(ElementStatusConformance, EachElementOfTheType) {
  const TypeCase& c = GetParam();
  for (bool tags : {false, true}) {
    SCOPED_TRACE(tags ? "with tags" : "without tags");
    const auto fromTgtd = onTgtd->getElementStatus(c.type, 0, c.range.count, tags);
    const auto fromSim = onSim->getElementStatus(c.type, 0, c.range.count, tags);
    for (const auto* list : {&fromTgtd, &fromSim}) {
      const bool tgtdList = list == &fromTgtd;
      SCOPED_TRACE(tgtdList ? "tgtd" : "simulated library");
      ASSERT_STATUS_OK(list->status);
      ASSERT_EQ(list->value.records.size(), c.range.count);
      EXPECT_EQ(list->value.recordSize, sizeof(CHANGER_ELEMENT_STATUS_EX));
      for (ULONG n = 0; n < c.range.count; ++n) {
        const auto& record = list->value.records[n];
        EXPECT_EQ(record.Element.ElementType, c.type) << n;
        EXPECT_EQ(record.Element.ElementAddress, n);
        const bool full = c.type == ChangerSlot && holdsCartridge(static_cast<std::uint16_t>(c.range.first + n));
        EXPECT_EQ((record.Flags & ELEMENT_STATUS_FULL) != 0, full) << n;
        EXPECT_EQ((record.Flags & ELEMENT_STATUS_PVOLTAG) != 0, full && tags) << n;
        if (full && tags) {
          EXPECT_EQ(text(record.PrimaryVolumeID, 4), "TQ00") << n;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ElementStatusConformance,
                         ::testing::Values(TypeCase{"transport", ChangerTransport, shape.transport},
                                           TypeCase{"slots", ChangerSlot, shape.slots},
                                           TypeCase{"ports", ChangerIEPort, shape.ports},
                                           TypeCase{"drives", ChangerDrive, shape.drives}),
                         [](const auto& param) { return std::string(param.param.name); });

// The last element of each of tgtd's reports is cut short: a full one keeps its
// state and its source, and its label, whose volume identifier arrived before
// the cut (the tag's last 4 bytes, the reserved bytes and the sequence number,
// did not); a drive's serial number, whose last 8 bytes are cut, it shows whole
// or not at all.
TEST_F(ChangerConformance, TheLastElementShowsWhatArrivedWhole) {
  ASSERT_STATUS_OK(onTgtd->moveMedium(robot, slot(0), port(shape.ports.count - 1u), false));
  ASSERT_STATUS_OK(onTgtd->moveMedium(robot, slot(1), drive(shape.drives.count - 1u), false));
  for (bool tags : {false, true}) {
    SCOPED_TRACE(tags ? "with tags" : "without tags");
    const auto ports = onTgtd->getElementStatus(ChangerIEPort, 0, shape.ports.count, tags);
    ASSERT_STATUS_OK(ports.status);
    const auto& last = ports.value.records.at(shape.ports.count - 1u);
    EXPECT_EQ(last.Element.ElementAddress, shape.ports.count - 1u);
    if (!tags) {
      EXPECT_EQ(last.Flags & (ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG), ULONG{ELEMENT_STATUS_FULL});
      EXPECT_TRUE(isZero(last.PrimaryVolumeID, sizeof last.PrimaryVolumeID));
      continue;
    }
    EXPECT_EQ(last.Flags & (ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG),
              ULONG{ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG});
    EXPECT_EQ(text(last.PrimaryVolumeID, 32), "TQ0001L6" + std::string(24, ' ')) << "the volume identifier arrived";
    EXPECT_TRUE(isZero(last.PrimaryVolumeID + 32, 4)) << "the reserved bytes and sequence number did not";
  }
  const auto loaded = onTgtd->getElementStatus(ChangerDrive, shape.drives.count - 1u, 1, true);
  ASSERT_STATUS_OK(loaded.status);
  const auto& last = loaded.value.records.at(0);
  EXPECT_NE(last.Flags & ELEMENT_STATUS_SVALID, 0u);
  EXPECT_EQ(last.SrcElementAddress.ElementType, ChangerSlot);
  EXPECT_EQ(last.SrcElementAddress.ElementAddress, 1u);
  EXPECT_EQ(text(last.PrimaryVolumeID, 8), "TQ0002L6") << "the drive's tag arrived whole";
}

// With device identifiers (86-byte descriptors, a 10-byte serial number) every
// drive but the last shows its whole serial number, as tgtd sent it; the last
// one's is cut by the transfer, and shows none, never a piece of it.
TEST_F(ChangerConformance, EveryDriveShowsItsWholeSerialOrNone) {
  recorder->exchanges.clear();
  const auto drives = onTgtd->getElementStatus(ChangerDrive, 0, shape.drives.count, false);
  ASSERT_STATUS_OK(drives.status);
  const std::vector<std::uint8_t> sent = recorder->withOpcode(test::opcode::kReadElementStatus).back().data;
  for (ULONG n = 0; n < shape.drives.count; ++n) {
    SCOPED_TRACE("drive " + std::to_string(n));
    const auto& record = drives.value.records.at(n);
    EXPECT_EQ(text(record.VendorIdentification, 8), "IET     ");
    EXPECT_EQ(text(record.ProductIdentification, 16), "VIRTUAL-TAPE    ");
    const std::size_t serialAt = 16 + n * 86 + 76;
    if (n + 1 < shape.drives.count) {
      ASSERT_GE(sent.size(), serialAt + 10);
      EXPECT_EQ(text(record.SerialNumber, 10), text(sent.data() + serialAt, 10));
      EXPECT_NE(record.Flags & ELEMENT_STATUS_PRODUCT_DATA, 0u);
    } else {
      ASSERT_LT(sent.size(), serialAt + 10) << "tgtd no longer cuts its report";
      EXPECT_TRUE(isZero(record.SerialNumber, sizeof record.SerialNumber));
      EXPECT_EQ(record.Flags & ELEMENT_STATUS_PRODUCT_DATA, 0u);
    }
  }
}

// All types at once: the simulated library gives one record per element in
// type order. tgtd's overlapping pages decode into records whose numbers mean
// nothing (the walk follows the counts, as the driver must); the driver still
// answers cleanly, within the records asked for.
TEST_F(ChangerConformance, AllElementsAtOnce) {
  const ULONG total = shape.total();
  const auto fromTgtd = onTgtd->getElementStatus(AllElements, 0, total, false);
  ASSERT_STATUS_OK(fromTgtd.status);
  ASSERT_EQ(fromTgtd.value.records.size(), total);
  for (const auto& record : fromTgtd.value.records) EXPECT_LT(static_cast<ULONG>(record.Element.ElementType), 7u);

  const auto fromSim = onSim->getElementStatus(AllElements, 0, total, false);
  ASSERT_STATUS_OK(fromSim.status);
  ASSERT_EQ(fromSim.value.records.size(), total);
  EXPECT_EQ(fromSim.value.records[0].Element.ElementType, ChangerTransport);
  EXPECT_EQ(fromSim.value.records[1].Element.ElementType, ChangerSlot);
  EXPECT_EQ(fromSim.value.records[total - 1].Element.ElementType, ChangerDrive);
  EXPECT_EQ(fromSim.value.records[total - 1].Element.ElementAddress, shape.drives.count - 1u);
}

// With volume tags, the same request may bring tgtd down (see the data tests):
// the driver then reports the lost device, and nothing hangs.
TEST_F(ChangerConformance, AllElementsWithTags) {
  const ULONG total = shape.total();
  const auto fromTgtd = onTgtd->getElementStatus(AllElements, 0, total, true);
  if (fromTgtd.status == STATUS_DEVICE_NOT_CONNECTED) {
    EXPECT_TRUE(tgtd->exitsWithin(std::chrono::seconds(10)));
    return;
  }
  ASSERT_STATUS_OK(fromTgtd.status);
  EXPECT_LE(fromTgtd.value.records.size(), total);
}

TEST_F(ChangerConformance, MoveThereAndBack) {
  for (Changer* changer : {onTgtd.get(), onSim.get()}) {
    SCOPED_TRACE(changer == onTgtd.get() ? "tgtd" : "simulated library");
    const NTSTATUS there = changer->moveMedium(robot, slot(0), drive(0), false);
    ASSERT_STATUS_OK(there);
    const auto drives = changer->getElementStatus(ChangerDrive, 0, 1, true);
    ASSERT_STATUS_OK(drives.status);
    const auto& loaded = drives.value.records.at(0);
    constexpr ULONG kFullFromASource = ELEMENT_STATUS_FULL | ELEMENT_STATUS_SVALID;
    EXPECT_FLAGS(kFullFromASource, loaded.Flags & kFullFromASource);
    EXPECT_EQ(loaded.SrcElementAddress.ElementType, ChangerSlot);
    EXPECT_EQ(loaded.SrcElementAddress.ElementAddress, 0u);
    EXPECT_EQ(text(loaded.PrimaryVolumeID, 8), "TQ0001L6");
    EXPECT_STATUS(STATUS_SUCCESS, changer->moveMedium(robot, drive(0), slot(0), false));
    EXPECT_STATUS(STATUS_SUCCESS, changer->moveMedium(robot, slot(1), port(0), false));
    EXPECT_STATUS(STATUS_SUCCESS, changer->moveMedium(robot, port(0), slot(1), false));
  }
}

// The library refuses what cannot be done, and both say so the same way.
TEST_F(ChangerConformance, MovesTheLibraryRefuses) {
  const NTSTATUS fromEmpty = same([](Changer& c) { return c.moveMedium(robot, slot(2), drive(0), false); });
  EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, fromEmpty);  // 3Bh/0Eh: source empty
  EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST,
                same([](Changer& c) { return c.moveMedium(robot, slot(0), slot(1), false); }));  // 3Bh/0Dh

  recorder->exchanges.clear();
  EXPECT_STATUS(STATUS_ILLEGAL_ELEMENT_ADDRESS,
                same([](Changer& c) { return c.moveMedium(robot, slot(shape.slots.count), slot(0), false); }));
  EXPECT_STATUS(STATUS_ILLEGAL_ELEMENT_ADDRESS,
                same([](Changer& c) { return c.moveMedium(robot, slot(0), drive(shape.drives.count), false); }));
  EXPECT_TRUE(recorder->exchanges.empty()) << "numbers out of range never reach the library";
}

// tgtd implements neither EXCHANGE MEDIUM, POSITION TO ELEMENT, PREVENT ALLOW
// MEDIUM REMOVAL nor SEND DIAGNOSTIC (ILLEGAL REQUEST 20h/00h); the simulated
// library does all four.
TEST_F(ChangerConformance, CommandsOnlyTheSimulatedLibraryImplements) {
  struct Case {
    const char* name;
    std::function<NTSTATUS(Changer&)> operation;
  };
  const Case cases[] = {
      {"exchange", [](Changer& c) { return c.exchangeMedium(robot, slot(0), slot(1), slot(0), false, false); }},
      {"position", [](Changer& c) { return c.setPosition(robot, slot(3), false); }},
      {"lock", [](Changer& c) { return c.setAccess(port(0), LOCK_ELEMENT); }},
      {"unlock", [](Changer& c) { return c.setAccess(port(0), UNLOCK_ELEMENT); }},
      {"diagnostics", [](Changer& c) { return c.performDiagnostics().status; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NTSTATUS fromTgtd = c.operation(*onTgtd);
    EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, fromTgtd);
    const auto& last = recorder->exchanges.back();
    ASSERT_GE(last.result.sense.size(), 14u);
    EXPECT_EQ(last.result.sense[12], 0x20) << "invalid command operation code";
    EXPECT_STATUS(STATUS_SUCCESS, c.operation(*onSim));
  }
}

TEST_F(ChangerConformance, Inventory) {
  const NTSTATUS all = same([](Changer& c) { return c.initializeElementStatus(element(AllElements, 0), 0, false); });
  EXPECT_STATUS(STATUS_SUCCESS, all);
  EXPECT_STATUS(STATUS_SUCCESS, onTgtd->initializeElementStatus(slot(0), 4, true));
}

// A library that goes away in the middle of a session is reported at once as
// not connected; once it is back, the next operation reaches it again.
TEST_F(ChangerConformance, ALibraryThatGoesAwayAndComesBack) {
  ASSERT_STATUS_OK(onTgtd->getStatus());
  tgtd->kill();
  EXPECT_STATUS(STATUS_DEVICE_NOT_CONNECTED, onTgtd->getStatus());
  tgtd->restart();
  EXPECT_STATUS(STATUS_SUCCESS, onTgtd->getStatus()) << "the new session's unit attention is retried";
}

// A library that stops answering: the robot's time-out bounds the move.
TEST_F(ChangerConformance, ALibraryThatStopsAnsweringTimesOut) {
  HostSettings shortRobot;
  shortRobot.timeOutValue = 2;
  Changer changer(*device, shortRobot);
  ASSERT_STATUS_OK(changer.startStatus());
  tgtd->freeze();
  const auto started = std::chrono::steady_clock::now();
  const NTSTATUS frozen = changer.moveMedium(robot, slot(0), drive(0), false);
  const auto waited = std::chrono::steady_clock::now() - started;
  tgtd->thaw();
  EXPECT_STATUS(STATUS_IO_TIMEOUT, frozen);
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_STATUS(STATUS_SUCCESS, changer.getStatus());
}

}  // namespace
}  // namespace tq::conformance
