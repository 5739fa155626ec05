#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "host/real_device.h"
#include "host/sg_transport.h"
#include "tests/support/scripted_device.h"

namespace tq {
namespace {

using test::Bytes;

// What the fake kernel does with one SG_IO request.
struct FakeCompletion {
  unsigned char status = 0;
  unsigned short hostStatus = 0;
  unsigned short driverStatus = 0;
  int resid = 0;
  Bytes data;   // written into the data-in buffer
  Bytes sense;  // written into the sense buffer, as much as fits
  int error = 0;  // errno of a failing ioctl
};

// Stands in for the kernel behind /dev/null: answers SG_GET_VERSION_NUM and SG_IO.
struct FakeSgDevice {
  int version = 30536;
  FakeCompletion next;
  std::optional<sg_io_hdr_t> seen;
  Bytes seenCdb;

  SgIoctl ioctl() {
    return [this](int, unsigned long request, void* argument) {
      if (request == SG_GET_VERSION_NUM) {
        *static_cast<int*>(argument) = version;
        return 0;
      }
      if (request != SG_IO) {
        errno = ENOTTY;
        return -1;
      }
      auto& header = *static_cast<sg_io_hdr_t*>(argument);
      seen = header;
      seenCdb.assign(header.cmdp, header.cmdp + header.cmd_len);
      if (next.error != 0) {
        errno = next.error;
        return -1;
      }
      if (header.dxfer_direction == SG_DXFER_FROM_DEV) {
        std::copy_n(next.data.begin(), std::min<std::size_t>(next.data.size(), header.dxfer_len),
                    static_cast<std::uint8_t*>(header.dxferp));
      }
      const std::size_t senseLength = std::min<std::size_t>(next.sense.size(), header.mx_sb_len);
      std::copy_n(next.sense.begin(), senseLength, header.sbp);
      header.sb_len_wr = static_cast<unsigned char>(senseLength);
      header.status = next.status;
      header.host_status = next.hostStatus;
      header.driver_status = next.driverStatus;
      header.resid = next.resid;
      return 0;
    };
  }
};

class SgTransportTest : public ::testing::Test {
 protected:
  FakeSgDevice fake;
  SgTransport transport{"/dev/null", fake.ioctl()};

  ScsiResult run(Direction direction, std::span<std::uint8_t> buffer, std::uint32_t timeout = 20) {
    static const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0};
    return transport.execute({cdb, direction, buffer, timeout});
  }
};

TEST_F(SgTransportTest, CarriesTheCommandAndReportsWhatMoved) {
  fake.next.data = Bytes(36, 0xA5);
  fake.next.resid = 60;
  std::uint8_t buffer[96]{};
  const ScsiResult result = run(Direction::In, buffer, 10);

  ASSERT_TRUE(fake.seen);
  EXPECT_EQ(fake.seen->interface_id, 'S');
  EXPECT_EQ(fake.seen->dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(fake.seen->dxfer_len, 96u);
  EXPECT_EQ(fake.seen->timeout, 10000u);
  EXPECT_EQ(fake.seenCdb, (Bytes{0x12, 0, 0, 0, 96, 0}));
  EXPECT_EQ(result.error, TransportError::None);
  EXPECT_EQ(result.status, scsi_status::Good);
  EXPECT_EQ(result.bytesTransferred, 36u);
  EXPECT_EQ(buffer[35], 0xA5);
}

TEST_F(SgTransportTest, DirectionFollowsTheCommandAndAnEmptyBufferMovesNothing) {
  std::uint8_t buffer[4]{};
  run(Direction::Out, buffer);
  EXPECT_EQ(fake.seen->dxfer_direction, SG_DXFER_TO_DEV);
  run(Direction::In, {});
  EXPECT_EQ(fake.seen->dxfer_direction, SG_DXFER_NONE);
  EXPECT_EQ(fake.seen->dxfer_len, 0u);
  EXPECT_EQ(fake.seen->dxferp, nullptr);
  const ScsiResult result = run(Direction::None, {}, 0);
  EXPECT_EQ(fake.seen->timeout, 60000u) << "a command without a time-out still gets one";
  EXPECT_EQ(result.bytesTransferred, 0u);
}

TEST_F(SgTransportTest, ResidualsOutsideTheBufferAreClamped) {
  std::uint8_t buffer[8]{};
  fake.next.resid = -5;
  EXPECT_EQ(run(Direction::In, buffer).bytesTransferred, 8u);
  fake.next.resid = 100;
  EXPECT_EQ(run(Direction::In, buffer).bytesTransferred, 0u);
}

TEST_F(SgTransportTest, CheckConditionKeepsTheSenseBytes) {
  fake.next.status = scsi_status::CheckCondition;
  fake.next.driverStatus = 0x08;  // sense valid
  fake.next.sense = test::fixedSense(0x05, 0x21, 0x01);
  fake.next.resid = 8;
  std::uint8_t buffer[8]{};
  const ScsiResult result = run(Direction::In, buffer);
  EXPECT_EQ(result.error, TransportError::None);
  EXPECT_EQ(result.status, scsi_status::CheckCondition);
  EXPECT_EQ(result.sense, test::fixedSense(0x05, 0x21, 0x01));
  EXPECT_EQ(result.bytesTransferred, 0u);
}

TEST_F(SgTransportTest, OversizedSenseIsCutToTheSenseBuffer) {
  fake.next.status = scsi_status::CheckCondition;
  fake.next.sense = Bytes(200, 0x70);
  const ScsiResult result = run(Direction::None, {});
  EXPECT_EQ(result.sense.size(), fake.seen->mx_sb_len);
}

struct HostByte {
  unsigned short hostStatus;
  unsigned short driverStatus;
  TransportError error;
  std::uint8_t status;  // the SCSI status shown when there is no transport error
};

void PrintTo(const HostByte& row, std::ostream* out) {
  *out << "host " << row.hostStatus << " driver " << row.driverStatus;
}

class SgTransportHostStatus : public SgTransportTest, public ::testing::WithParamInterface<HostByte> {};

TEST_P(SgTransportHostStatus, MapsToTheTransportResult) {
  fake.next.hostStatus = GetParam().hostStatus;
  fake.next.driverStatus = GetParam().driverStatus;
  const ScsiResult result = run(Direction::None, {});
  EXPECT_EQ(result.error, GetParam().error) << result.detail;
  if (GetParam().error == TransportError::None) {
    EXPECT_EQ(result.status, GetParam().status);
  } else {
    EXPECT_FALSE(result.detail.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SgTransportHostStatus,
    ::testing::Values(HostByte{0x00, 0x00, TransportError::None, scsi_status::Good},
                      HostByte{0x01, 0x00, TransportError::Disconnected, 0},  // no connect
                      HostByte{0x02, 0x00, TransportError::None, scsi_status::Busy},
                      HostByte{0x03, 0x00, TransportError::Timeout, 0},
                      HostByte{0x04, 0x00, TransportError::Disconnected, 0},  // bad target
                      HostByte{0x05, 0x00, TransportError::Refused, 0},       // abort
                      HostByte{0x07, 0x00, TransportError::Refused, 0},       // host adapter error
                      HostByte{0x08, 0x00, TransportError::None, scsi_status::Busy},  // reset
                      HostByte{0x0E, 0x00, TransportError::None, scsi_status::Busy},  // disrupted
                      HostByte{0x0F, 0x00, TransportError::Disconnected, 0},          // failfast
                      HostByte{0x7E, 0x00, TransportError::Refused, 0},               // unknown
                      HostByte{0x00, 0x06, TransportError::Timeout, 0},               // driver time-out
                      HostByte{0x00, 0x01, TransportError::None, scsi_status::Busy},  // driver busy
                      HostByte{0x00, 0x04, TransportError::Refused, 0}));            // driver error

TEST_F(SgTransportTest, AFailingIoctlIsATransportError) {
  fake.next.error = ENODEV;
  EXPECT_EQ(run(Direction::None, {}).error, TransportError::Disconnected);
  fake.next.error = EINVAL;
  const ScsiResult result = run(Direction::None, {});
  EXPECT_EQ(result.error, TransportError::Refused);
  EXPECT_NE(result.detail.find("SG_IO"), std::string::npos);
}

TEST_F(SgTransportTest, RefusesCdbsItCannotCarry) {
  const std::uint8_t tooLong[17]{};
  EXPECT_EQ(transport.execute({tooLong, Direction::None, {}, 10}).error, TransportError::Refused);
  EXPECT_EQ(transport.execute({{}, Direction::None, {}, 10}).error, TransportError::Refused);
  EXPECT_FALSE(fake.seen) << "nothing reached the device";
}

TEST_F(SgTransportTest, OpeningChecksForAMediumChanger) {
  fake.next.data = test::inquiryData("TGTSIM  ", "TAPE            ", "0001");
  fake.next.data[0] = 0x01;
  EXPECT_THROW(requireMediumChanger(transport, "/dev/null"), DeviceOpenError);
  fake.next.data[0] = 0x08;
  EXPECT_NO_THROW(requireMediumChanger(transport, "/dev/null"));
}

TEST(SgTransportOpen, RefusesNodesThatAreNotScsiGeneric) {
  struct Case {
    const char* path;
    int version;
    const char* reason;
  };
  for (const Case& c : {Case{"/dev/null", 0, "not a SCSI generic device"},
                        Case{"/dev/null", 20000, "not a SCSI generic device"},
                        Case{"/etc/hostname", 30536, "not a character device"},
                        Case{"/nonexistent/sg0", 30536, "No such file"}}) {
    FakeSgDevice fake;
    fake.version = c.version;
    try {
      SgTransport transport(c.path, fake.ioctl());
      ADD_FAILURE() << "opened " << c.path;
    } catch (const DeviceOpenError& error) {
      EXPECT_EQ(error.failure(), OpenFailure::CannotOpen);
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tq
