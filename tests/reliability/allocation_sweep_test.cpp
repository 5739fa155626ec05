// SPDX-License-Identifier: Apache-2.0
// Every routine with its k-th allocation failing, for every k the routine
// reaches: the documented status, nothing leaked, and only commands the
// complete run also sends, in the same order.
#include "driver/bytes.h"
#include "host/request_front.h"
#include "tests/support/opcodes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// Element status data of one slot page with two full slots, as much as the allocation length asks for.
Answer elementStatusReport(const RecordedCommand& command) {
  // The sizes are 8 bytes of report header, 8 of page header and two descriptors of 12, 40 in all.
  // The report's byte count is therefore 40 - 8 = 32 and the page's is 24, and both have to follow
  // if the number of descriptors changes.
  Bytes report(8 + 8 + 2 * 12, 0);
  PutBe16(report.data() + 2, 2);
  PutBe24(report.data() + 5, static_cast<ULONG>(report.size() - 8));
  report[8] = 2;
  PutBe16(report.data() + 10, 12);
  PutBe24(report.data() + 13, 24);
  for (int i = 0; i < 2; ++i) {
    std::uint8_t* descriptor = report.data() + 16 + 12 * i;
    PutBe16(descriptor, static_cast<ULONG>(0x1000 + i));
    descriptor[2] = 0x01;
  }
  // Bytes 7 to 9 of the CDB hold the allocation length. Cutting happens after the counts are
  // written, so a request for 8 bytes still learns from the header that 32 more follow.
  const ULONG allocation = Be24(command.cdb.data() + 7);
  report.resize(std::min<std::size_t>(report.size(), allocation));
  return withData(report);
}

// Copies the object representation, padding included, so it suits only plain structures such as
// the request records below.
template <typename Record>
Bytes bytesOf(const Record& record) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
  return Bytes(p, p + sizeof record);
}

struct SweepCase {
  const char* name;
  Operation operation;
  Bytes input;
  ULONG outputLength;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

std::vector<SweepCase> sweepCases() {
  CHANGER_READ_ELEMENT_STATUS read{};
  read.ElementList.Element = {ChangerSlot, 0};
  read.ElementList.NumberOfElements = 2;
  read.VolumeTagInfo = TRUE;
  // Copied after the count and the tag flag are set, so only the element type differs. The
  // scripted answer does not look at the type: this request also gets the slot page.
  CHANGER_READ_ELEMENT_STATUS drives = read;
  drives.ElementList.Element.ElementType = ChangerDrive;
  CHANGER_INITIALIZE_ELEMENT_STATUS init{};
  init.ElementList.Element = {ChangerSlot, 1};
  init.ElementList.NumberOfElements = 3;
  CHANGER_MOVE_MEDIUM move{{ChangerTransport, 0}, {ChangerSlot, 0}, {ChangerDrive, 1}, FALSE};
  CHANGER_EXCHANGE_MEDIUM exchange{{ChangerTransport, 0}, {ChangerSlot, 0}, {ChangerDrive, 0}, {ChangerSlot, 2},
                                   FALSE, FALSE};
  CHANGER_SET_POSITION position{{ChangerTransport, 0}, {ChangerSlot, 5}, FALSE};
  CHANGER_SET_ACCESS lock{{ChangerIEPort, 0}, LOCK_ELEMENT};
  CHANGER_SET_ACCESS open{{ChangerIEPort, 0}, EXTEND_IEPORT};
  return {
      {"Parameters", Operation::GetParameters, {}, sizeof(GET_CHANGER_PARAMETERS)},
      {"Status", Operation::GetStatus, {}, 0},
      {"ProductData", Operation::GetProductData, {}, sizeof(CHANGER_PRODUCT_DATA)},
      {"ElementStatusOfSlots", Operation::GetElementStatus, bytesOf(read), 2 * 156},
      {"ElementStatusOfDrives", Operation::GetElementStatus, bytesOf(drives), 2 * 156},
      {"InitializeElementStatus", Operation::InitializeElementStatus, bytesOf(init), 0},
      {"Move", Operation::MoveMedium, bytesOf(move), 0},
      {"Exchange", Operation::ExchangeMedium, bytesOf(exchange), 0},
      {"Position", Operation::SetPosition, bytesOf(position), 0},
      {"Lock", Operation::SetAccess, bytesOf(lock), 0},
      {"Open", Operation::SetAccess, bytesOf(open), 0},
  };
}

class AllocationSweepTest : public UnitFixture, public ::testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    startLibrary();
    device.on(opcode::kReadElementStatus, elementStatusReport);
  }

  RequestFront front{unit};
};

TEST_P(AllocationSweepTest, EveryFailureIsCleanAndSendsOnlyAPrefix) {
  const SweepCase& c = GetParam();
  // The reference run comes first, with no allocation failing. Its commands are copied into a
  // vector of their own because each swept run clears the device's list.
  const RequestResult complete = front.deliver(c.operation, c.input, c.outputLength);
  ASSERT_TRUE(NT_SUCCESS(complete.status)) << statusName(complete.status);
  const std::vector<RecordedCommand> full = device.commands();

  sweepAllocationFailures(
      pool,
      [&] {
        // Without this the list would also hold the commands of earlier runs, and the comparison
        // by index would not start at this run's first command.
        device.clearCommands();
        return front.deliver(c.operation, c.input, c.outputLength).status;
      },
      [&](unsigned k, NTSTATUS status) {
        EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, status) << "allocation " << k;
        const auto& sent = device.commands();
        // At most as many commands as the complete run sent. It must be an assertion that stops,
        // since the loop below indexes the complete run's list with the same i.
        ASSERT_LT(sent.size(), full.size() + 1) << "allocation " << k;
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].cdb, full[i].cdb) << k << " " << i;
      });
}

TEST_P(AllocationSweepTest, AFailedRequestLeavesTheInformationCountAlone) {
  const SweepCase& c = GetParam();
  pool.failPoolType(NonPagedPool);
  const RequestResult result = front.deliver(c.operation, c.input, c.outputLength);
  // Cleared before the checks, so that the early return for product data does not leave the fault
  // set.
  pool.clearFaults();
  if (c.operation == Operation::GetProductData) {
    EXPECT_STATUS(STATUS_SUCCESS, result.status) << "product data needs no pool";
    return;
  }
  EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, result.status);
  EXPECT_EQ(result.information, 0u);
}

// The case name becomes part of the test's name, so each must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Routines, AllocationSweepTest, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tq::test
