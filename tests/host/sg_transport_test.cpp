// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "host/changer_client.h"
#include "host/trace.h"
#include "host/transfer_limit.h"
#include "host/transports/real_device.h"
#include "host/transports/sg_transport.h"
#include "sim/library.h"
#include "tests/support/opcodes.h"
#include "tests/support/scripted_device.h"
#include "tests/support/status.h"

namespace tq {
namespace {

using test::Bytes;
namespace opcode = test::opcode;

// What the fake kernel does with one SG_IO request.
struct FakeCompletion {
  // A completion left as it stands is a success: GOOD status, no host or driver error, nothing
  // left over.
  unsigned char status = 0;
  unsigned short hostStatus = 0;
  unsigned short driverStatus = 0;
  // Not derived from data: a test sets both. For 36 bytes into a 96-byte buffer it sets resid to
  // 60 itself.
  int resid = 0;
  Bytes data;   // written into the data-in buffer
  Bytes sense;  // written into the sense buffer, as much as fits
  // When this is not zero the fields above go unused: the ioctl returns -1 before any of them is
  // written back.
  int error = 0;  // errno of a failing ioctl
};

// Stands in for the kernel behind /dev/null: answers SG_GET_VERSION_NUM and SG_IO.
struct FakeSgDevice {
  int version = 30536;
  // Stays in force until a test changes it, so two commands in a row get the same answer.
  FakeCompletion next;
  // When set, the completion of each command, in place of next.
  std::function<FakeCompletion(const Bytes& cdb)> answer;
  // A copy of the header as the transport filled it in, taken before the answer is written. It is
  // empty until the first SG_IO, which is how a test shows that nothing was sent. Its pointers
  // lead to the caller's buffers and are not to be followed after the call; seenCdb holds the
  // command's own copy.
  std::optional<sg_io_hdr_t> seen;
  Bytes seenCdb;
  std::vector<Bytes> cdbs;  // every command that reached the device, in order

  // The function returned keeps a pointer to this object, so the fake must stay in place and
  // outlive every transport that was given it.
  SgIoctl ioctl() {
    return [this](int, unsigned long request, void* argument) {
      // The version query is answered but not recorded, so opening a transport leaves seen and
      // cdbs empty.
      if (request == SG_GET_VERSION_NUM) {
        *static_cast<int*>(argument) = version;
        return 0;
      }
      if (request != SG_IO) {
        errno = ENOTTY;
        return -1;
      }
      auto& header = *static_cast<sg_io_hdr_t*>(argument);
      // Recording comes before the completion is chosen, so a command whose ioctl then fails still
      // counts as one that reached the device.
      seen = header;
      seenCdb.assign(header.cmdp, header.cmdp + header.cmd_len);
      cdbs.push_back(seenCdb);
      const FakeCompletion completion = answer ? answer(seenCdb) : next;
      if (completion.error != 0) {
        errno = completion.error;
        return -1;
      }
      // Only a read gets data, and never more than dxfer_len bytes. With SG_DXFER_NONE dxferp may
      // be null, so it must not be touched.
      if (header.dxfer_direction == SG_DXFER_FROM_DEV) {
        std::copy_n(completion.data.begin(), std::min<std::size_t>(completion.data.size(), header.dxfer_len),
                    static_cast<std::uint8_t*>(header.dxferp));
      }
      // mx_sb_len is the room the transport offered. The count written back in sb_len_wr is of
      // what was copied, not of what the test supplied: 200 bytes of sense are reported as
      // mx_sb_len bytes when that is less.
      const std::size_t senseLength = std::min<std::size_t>(completion.sense.size(), header.mx_sb_len);
      std::copy_n(completion.sense.begin(), senseLength, header.sbp);
      header.sb_len_wr = static_cast<unsigned char>(senseLength);
      header.status = completion.status;
      header.host_status = completion.hostStatus;
      header.driver_status = completion.driverStatus;
      // Passed on unchecked, so that a test can hand the transport a residual below zero or above
      // the buffer's length.
      header.resid = completion.resid;
      return 0;
    };
  }
};

// The transport under test with only the ioctl replaced. The path still has to lead to a character
// device that can be opened, and /dev/null is one on every Linux machine.
class SgTransportTest : public ::testing::Test {
 protected:
  FakeSgDevice fake;
  // Declared after fake because its initialiser calls fake.ioctl(); members are built in the order
  // they are declared.
  SgTransport transport{"/dev/null", fake.ioctl()};

  ScsiResult run(Direction direction, std::span<std::uint8_t> buffer, std::uint32_t timeout = 20) {
    // The CDB asks for 96 bytes whatever buffer a test passes, so a dxfer_len of 0 with an empty
    // buffer shows that the length comes from the buffer and not from the CDB.
    static const std::uint8_t cdb[6] = {opcode::kInquiry, 0, 0, 0, 96, 0};
    return transport.execute({cdb, direction, buffer, timeout});
  }
};

// The count moved is the buffer's length less the residual: 96 - 60 = 36, which makes buffer[35]
// the last byte delivered. The command's time-out is in seconds and the header's in milliseconds,
// so 10 becomes 10000.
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
  EXPECT_EQ(fake.seenCdb, (Bytes{opcode::kInquiry, 0, 0, 0, 96, 0}));
  EXPECT_EQ(result.error, TransportError::None);
  EXPECT_EQ(result.status, scsi::status::kGood);
  EXPECT_EQ(result.bytesTransferred, 36u);
  EXPECT_EQ(buffer[35], 0xA5);
}

TEST_F(SgTransportTest, DirectionFollowsTheCommandAndAnEmptyBufferMovesNothing) {
  std::uint8_t buffer[4]{};
  run(Direction::Out, buffer);
  EXPECT_EQ(fake.seen->dxfer_direction, SG_DXFER_TO_DEV);
  // The direction says In, but with no buffer there is nothing to map: the header must say
  // SG_DXFER_NONE and carry a null pointer.
  run(Direction::In, {});
  EXPECT_EQ(fake.seen->dxfer_direction, SG_DXFER_NONE);
  EXPECT_EQ(fake.seen->dxfer_len, 0u);
  EXPECT_EQ(fake.seen->dxferp, nullptr);
  const ScsiResult result = run(Direction::None, {}, 0);
  EXPECT_EQ(fake.seen->timeout, 60000u) << "a command without a time-out still gets one";
  EXPECT_EQ(result.bytesTransferred, 0u);
}

// Unclamped, 8 - (-5) would claim 13 bytes of an 8-byte buffer, and 8 - 100 would go below zero, a
// huge number once unsigned. Callers read as many bytes as are reported, so the count has to stay
// within 0 to 8.
TEST_F(SgTransportTest, ResidualsOutsideTheBufferAreClamped) {
  std::uint8_t buffer[8]{};
  fake.next.resid = -5;
  EXPECT_EQ(run(Direction::In, buffer).bytesTransferred, 8u);
  fake.next.resid = 100;
  EXPECT_EQ(run(Direction::In, buffer).bytesTransferred, 0u);
}

// A CHECK CONDITION is an answer from the device and not a transport error, even though the driver
// byte is not zero here. The sense must come back byte for byte, and a residual of the whole
// buffer means that no data came with it.
TEST_F(SgTransportTest, CheckConditionKeepsTheSenseBytes) {
  fake.next.status = scsi::status::kCheckCondition;
  fake.next.driverStatus = 0x08;  // sense valid
  fake.next.sense = test::fixedSense(0x05, 0x21, 0x01);
  fake.next.resid = 8;
  std::uint8_t buffer[8]{};
  const ScsiResult result = run(Direction::In, buffer);
  EXPECT_EQ(result.error, TransportError::None);
  EXPECT_EQ(result.status, scsi::status::kCheckCondition);
  EXPECT_EQ(result.sense, test::fixedSense(0x05, 0x21, 0x01));
  EXPECT_EQ(result.bytesTransferred, 0u);
}

TEST_F(SgTransportTest, OversizedSenseIsCutToTheSenseBuffer) {
  fake.next.status = scsi::status::kCheckCondition;
  fake.next.sense = Bytes(200, 0x70);
  const ScsiResult result = run(Direction::None, {});
  EXPECT_EQ(result.sense.size(), fake.seen->mx_sb_len);
}

// One row of the mapping from the kernel's host and driver bytes to a result. The fake's SCSI
// status stays 0 in every row, so a BUSY or RESERVATION CONFLICT in the result was made by the
// transport from these two bytes.
struct HostByte {
  unsigned short hostStatus;
  unsigned short driverStatus;
  TransportError error;
  std::uint8_t status;  // the SCSI status shown when there is no transport error
};

// The bytes are printed in decimal: the row of host byte 0x11 shows as "host 17 driver 0".
void PrintTo(const HostByte& row, std::ostream* out) {
  *out << "host " << row.hostStatus << " driver " << row.driverStatus;
}

class SgTransportHostStatus : public SgTransportTest, public ::testing::WithParamInterface<HostByte> {};

TEST_P(SgTransportHostStatus, MapsToTheTransportResult) {
  fake.next.hostStatus = GetParam().hostStatus;
  fake.next.driverStatus = GetParam().driverStatus;
  const ScsiResult result = run(Direction::None, {});
  EXPECT_EQ(result.error, GetParam().error) << result.detail;
  // The status counts only when the transport reports no error. Otherwise the row's status is a
  // filler, and what is required instead is a detail text that tells the user what failed.
  if (GetParam().error == TransportError::None) {
    EXPECT_EQ(result.status, GetParam().status);
  } else {
    EXPECT_FALSE(result.detail.empty());
  }
}

// Dropped is kept apart from Refused and Disconnected because the command may have been carried
// out, so sending it again could do the work twice. Busy and nexus failures become SCSI statuses,
// which lets the layers above treat them like the same answer from the device itself. The driver
// byte is tried only with a host byte of zero.
INSTANTIATE_TEST_SUITE_P(
    Table, SgTransportHostStatus,
    ::testing::Values(HostByte{0x00, 0x00, TransportError::None, scsi::status::kGood},
                      HostByte{0x01, 0x00, TransportError::Disconnected, 0},  // no connect
                      HostByte{0x02, 0x00, TransportError::None, scsi::status::kBusy},
                      HostByte{0x03, 0x00, TransportError::Timeout, 0},
                      HostByte{0x04, 0x00, TransportError::Disconnected, 0},  // bad target
                      HostByte{0x05, 0x00, TransportError::Refused, 0},       // abort
                      HostByte{0x07, 0x00, TransportError::Refused, 0},       // host adapter error
                      // The path failed after the command left: it may have run.
                      HostByte{0x08, 0x00, TransportError::Dropped, 0},  // reset
                      HostByte{0x0E, 0x00, TransportError::Dropped, 0},  // disrupted
                      HostByte{0x11, 0x00, TransportError::None, scsi::status::kReservationConflict},  // nexus
                      HostByte{0x0F, 0x00, TransportError::Disconnected, 0},          // failfast
                      HostByte{0x7E, 0x00, TransportError::Refused, 0},               // unknown
                      HostByte{0x00, 0x06, TransportError::Timeout, 0},               // driver time-out
                      HostByte{0x00, 0x01, TransportError::None, scsi::status::kBusy},  // driver busy
                      HostByte{0x00, 0x04, TransportError::Refused, 0}));            // driver error

// The errno decides the kind of error: ENODEV means the device is gone, EINVAL that the request
// was turned down. The detail has to name SG_IO so that a reader can tell which call failed.
TEST_F(SgTransportTest, AFailingIoctlIsATransportError) {
  fake.next.error = ENODEV;
  EXPECT_EQ(run(Direction::None, {}).error, TransportError::Disconnected);
  fake.next.error = EINVAL;
  const ScsiResult result = run(Direction::None, {});
  EXPECT_EQ(result.error, TransportError::Refused);
  EXPECT_NE(result.detail.find("SG_IO"), std::string::npos);
}

// EINVAL and ENOMEM on a command with data: the adapter would not map a
// transfer that large, or the kernel found no memory for it.
TEST_F(SgTransportTest, AnIoctlThatRefusesATransferForItsSizeSaysSo) {
  struct Case {
    const char* name;
    int error;
    bool data;
    TransportError transport;
    bool tooLarge;
  };
  // Neither half is enough alone: EINVAL without data and EIO with data must both leave tooLarge
  // unset, or a caller would go on trying smaller transfers against an error that has nothing to
  // do with size.
  const Case cases[] = {{"EINVAL with data", EINVAL, true, TransportError::Refused, true},
                        {"ENOMEM with data", ENOMEM, true, TransportError::Refused, true},
                        {"EINVAL without data", EINVAL, false, TransportError::Refused, false},
                        {"EIO with data", EIO, true, TransportError::Refused, false},
                        {"ENODEV with data", ENODEV, true, TransportError::Disconnected, false}};
  std::uint8_t buffer[64]{};
  for (const Case& c : cases) {
    fake.next.error = c.error;
    const ScsiResult result = c.data ? run(Direction::In, buffer) : run(Direction::None, {});
    EXPECT_EQ(result.error, c.transport) << c.name;
    EXPECT_EQ(result.tooLarge, c.tooLarge) << c.name;
    // Zero stands for "no limit named". The caller learns only that this size was too much and has
    // to find one that works by itself.
    EXPECT_EQ(result.maxTransfer, 0u) << c.name << ": SG_IO names no limit";
  }
}

// An empty CDB and one of 17 bytes are turned down before the ioctl is called, which the empty
// fake.seen proves.
TEST_F(SgTransportTest, RefusesCdbsItCannotCarry) {
  const std::uint8_t tooLong[17]{};
  EXPECT_EQ(transport.execute({tooLong, Direction::None, {}, 10}).error, TransportError::Refused);
  EXPECT_EQ(transport.execute({{}, Direction::None, {}, 10}).error, TransportError::Refused);
  EXPECT_FALSE(fake.seen) << "nothing reached the device";
}

// ---- device paths -------------------------------------------------------------

// A directory of links to what this machine has, each named for what it leads to.
class SgDevicePath : public ::testing::Test {
 protected:
  // The process id keeps test runs going on side by side apart. Within one run each test makes the
  // same directory again, so TearDown has to remove it: create_symlink fails on a name that
  // exists.
  void SetUp() override {
    directory = std::filesystem::temp_directory_path() / ("tq-sg-paths-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory / "directory");
    std::ofstream(directory / "file") << "not a device\n";
    // "to-link" reaches /dev/null in two steps, through "null", and "dangling" points at a name
    // that is never created.
    for (const auto& [link, target] : {std::pair{"null", std::filesystem::path("/dev/null")},
                                       std::pair{"to-file", directory / "file"},
                                       std::pair{"to-directory", directory / "directory"},
                                       std::pair{"dangling", directory / "sg-gone"},
                                       std::pair{"to-link", directory / "null"}}) {
      std::filesystem::create_symlink(target, directory / link);
    }
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::string path(const char* name) const { return (directory / name).string(); }

  // Why the path did not open, or "" when it did.
  std::string refusal(const std::string& devicePath, SgIoctl ioctl = systemIoctl()) {
    try {
      SgTransport transport(devicePath, std::move(ioctl));
    } catch (const DeviceOpenError& error) {
      // Whatever is wrong with a path is a CannotOpen. NotAChanger is kept for a device that
      // opened and answered with another device type.
      EXPECT_EQ(error.failure(), OpenFailure::CannotOpen) << error.what();
      return error.what();
    }
    return "";
  }

  std::filesystem::path directory;
};

// Each message starts with the path as the user typed it, relative or not, and adds the final
// target in brackets when a link leads elsewhere. A path that runs through a regular file fails
// with ENOTDIR rather than ENOENT, yet reads "no such file" like a missing one. These cases run
// against the system's own ioctl.
TEST_F(SgDevicePath, EachPathThatIsNoScsiGenericNodeIsRefusedForWhatItIs) {
  const std::string notSg = "not a SCSI generic device (SG_IO refused): use the changer's sg node, e.g. /dev/sg3";
  struct Case {
    std::string devicePath;
    std::string message;
  };
  const Case cases[] = {
      {path("null"), "cannot open " + path("null") + " (/dev/null): " + notSg},
      {path("to-link"), "cannot open " + path("to-link") + " (/dev/null): " + notSg},
      {std::filesystem::relative(path("null")).string(),
       "cannot open " + std::filesystem::relative(path("null")).string() + " (/dev/null): " + notSg},
      {"/dev/null", "cannot open /dev/null: " + notSg},
      {path("to-file"), "cannot open " + path("to-file") + " (" + path("file") +
                            "): not a character device (a regular file; a simulated library's state file is "
                            "named sim:FILE)"},
      {path("to-directory"),
       "cannot open " + path("to-directory") + " (" + path("directory") + "): not a character device (a directory)"},
      {path("dangling"), "cannot open " + path("dangling") + ": no such file (a link to " + path("sg-gone") +
                             ", which is not there)"},
      {path("sg-gone"), "cannot open " + path("sg-gone") + ": no such file"},
      {path("file") + "/sg0", "cannot open " + path("file") + "/sg0: no such file"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.devicePath), c.message) << c.devicePath;
}

// A node of a number no driver has taken (60 is kept for local use) is named
// for what it is, not by the system's "No such device or address".
TEST_F(SgDevicePath, ANodeWithNoDriverBehindItIsNamedSo) {
  const std::string node = path("no-driver");
  // Making a device node takes privileges that an ordinary user lacks, so the test is skipped
  // there and does not fail.
  if (::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(60, 0)) != 0) GTEST_SKIP() << "this user may not make nodes";
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  // errno means something only if open failed, so fd is tested first. Any result but ENXIO, a
  // successful open included, means the node does not show the case this test is about.
  if (fd >= 0 || errno != ENXIO) GTEST_SKIP() << "character device 60:0 has a driver here, or may not be opened";
  EXPECT_EQ(refusal(node), "cannot open " + node +
                               ": no driver or device behind this node (No such device or address): use the "
                               "changer's sg node, e.g. /dev/sg3");
}

// The version query itself succeeds here. The number alone differs from the fake that opens, 20000
// against 30536, and the user gets the same refusal as for a node without SG_IO.
TEST_F(SgDevicePath, ANodeWithAnOlderInterfaceThanSgIoIsRefused) {
  FakeSgDevice fake;
  fake.version = 20000;
  EXPECT_NE(refusal(path("null"), fake.ioctl()).find("(SG_IO refused)"), std::string::npos);
}

// The node behind the link answers as a library: the driver's start runs on it,
// and the device type comes from the start's own INQUIRY.
class SgDeviceBehindALink : public SgDevicePath {
 protected:
  void SetUp() override {
    SgDevicePath::SetUp();
    // Bit 0 of CDB byte 1 tells the serial number page from standard INQUIRY data. The member
    // inquiry is read as each command arrives, so a test may change it after SetUp. Commands not
    // named here succeed without data.
    fake.answer = [this](const Bytes& cdb) {
      FakeCompletion completion;
      if (cdb[0] == opcode::kModeSense6) completion.data = test::elementAddressPage({});
      if (cdb[0] == opcode::kInquiry) completion.data = (cdb[1] & 0x01) != 0 ? test::serialNumberPage("S1") : inquiry;
      return completion;
    };
  }

  // Opens the link as the tool does, starts the unit with every command traced, and judges it.
  void openAndStart() {
    RealDeviceOptions options;
    options.sgIoctl = fake.ioctl();
    const auto real = openRealDevice(path("null"), options);
    char* text = nullptr;
    std::size_t size = 0;
    // The stream's text and size may be read only after a flush or close, so the tracer and the
    // changer live in an inner block and are gone before fclose. The text then belongs to the
    // caller, who copies and frees it.
    std::FILE* out = ::open_memstream(&text, &size);
    {
      TracingTransport tracing(*real, out);
      Changer changer(tracing);
    }
    std::fclose(out);
    trace = text;
    std::free(text);
    // Last, because it judges by the INQUIRY that the start sent, and because it may throw: by now
    // the trace is stored and the buffer freed.
    real->requireMediumChanger();
  }

  FakeSgDevice fake;
  Bytes inquiry = test::inquiryData("VOLMARA", "VOLMARA TQ 60LX ", "0420");
  std::string trace;
};

TEST_F(SgDeviceBehindALink, AChangerOpensAndEveryCommandOnTheWireIsTraced) {
  EXPECT_NO_THROW(openAndStart());
  // The vectors are compared in order and in full, so one more INQUIRY from the opener would show
  // up as a fourth entry. Three commands make six lines of trace, and the allocation length 24
  // appears there as 18.
  const std::vector<Bytes> startCommands = {{opcode::kModeSense6, 0x08, 0x1D, 0, 24, 0},
                                            {opcode::kInquiry, 0, 0, 0, 96, 0},
                                            {opcode::kInquiry, 0x01, 0x80, 0, 36, 0}};
  EXPECT_EQ(fake.cdbs, startCommands) << "the unit start's commands, and no INQUIRY of the opener's own";
  EXPECT_EQ(static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\n')), 2 * fake.cdbs.size())
      << "a line for each command and for its answer:\n"
      << trace;
  EXPECT_TRUE(trace.starts_with("scsi> cdb 1A 08 1D 00 18 00")) << trace;
}

TEST_F(SgDeviceBehindALink, ATapeDriveIsRefusedByItsDeviceType) {
  // The low five bits of INQUIRY byte 0 hold the device type, and 01h is a sequential access
  // device. The start itself goes through; the refusal comes from the check after it.
  inquiry[0] = 0x01;
  try {
    openAndStart();
    FAIL() << "opened a tape drive";
  } catch (const DeviceOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::NotAChanger);
    EXPECT_EQ(std::string(error.what()), path("null") + ": device type 01h (tape) is not a medium changer");
  }
}

// ---- a move through the seam ------------------------------------------------

// Pauses take no time.
struct InstantWaiter : Waiter {
  // Returning true at once lets a BUSY be followed by the next attempt, whatever time was asked
  // for, so the 300-second bound in the test below costs nothing.
  bool pause(WaitReason, std::chrono::milliseconds, std::chrono::milliseconds) override { return true; }
};

struct SeamCase {
  const char* name;
  // Must hold at least one entry: the index is capped at size() - 1, which would wrap round for an
  // empty list.
  std::vector<FakeCompletion> moves;  // the completions of MOVE MEDIUM in order; the last one stands
  NTSTATUS status;
  std::size_t sent;  // MOVE MEDIUMs that reached the device
  friend void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }
};

class SgSeam : public SgDeviceBehindALink, public ::testing::WithParamInterface<SeamCase> {};

// What the host byte and the ioctl say reaches the class driver as it would
// over iSCSI: BUSY is waited for, a reservation and a time-out are reported,
// and a move whose path failed after it was issued is not sent again.
TEST_P(SgSeam, AMoveIsSentAgainOnlyWhenItCannotHaveRun) {
  const SeamCase& c = GetParam();
  // Copied before answer is replaced. A call through fake.answer inside the new function would
  // call that function itself without end.
  const auto library = fake.answer;
  std::size_t moves = 0;
  // Captures the locals by reference, so it may be called only while this test's body runs. The
  // changer and the device are declared later and so are destroyed before what it refers to.
  fake.answer = [&](const Bytes& cdb) {
    if (cdb[0] != opcode::kMoveMedium) return library(cdb);
    // The counter goes on past the end of the list while the index stays at the last entry. With
    // two BUSYs and a success, the calls read entries 0, 1 and 2 and leave moves at 3.
    return c.moves[std::min(moves++, c.moves.size() - 1)];
  };
  RealDeviceOptions options;
  options.sgIoctl = fake.ioctl();
  const auto real = openRealDevice(path("null"), options);
  InstantWaiter waiter;
  Changer changer(*real, HostSettings{.waits = {.bound = std::chrono::seconds(300)}, .waiter = &waiter});
  ASSERT_STATUS(STATUS_SUCCESS, changer.startStatus());
  EXPECT_STATUS(c.status, changer.moveMedium(element(ChangerTransport, 0), element(ChangerSlot, 0),
                                             element(ChangerDrive, 0), false));
  EXPECT_EQ(moves, c.sent) << "MOVE MEDIUMs that reached the device";
}

FakeCompletion hostByte(unsigned short hostStatus) {
  FakeCompletion completion;
  completion.hostStatus = hostStatus;
  return completion;
}

FakeCompletion failingIoctl(int error) {
  FakeCompletion completion;
  completion.error = error;
  return completion;
}

// In the rows that expect a single move, a trailing {} is a trap: were the move sent again it
// would succeed, and both the status and the count would come out wrong. EINTR counts as sent too,
// since the command was already handed over when the wait for it was broken off.
INSTANTIATE_TEST_SUITE_P(
    Table, SgSeam,
    ::testing::Values(SeamCase{"BusyTwiceThenDone", {hostByte(0x02), hostByte(0x02), {}}, STATUS_SUCCESS, 3},
                      SeamCase{"ReservedByAnotherHost", {hostByte(0x11)}, STATUS_DEVICE_BUSY, 1},
                      SeamCase{"TimedOut", {hostByte(0x03)}, STATUS_IO_TIMEOUT, 1},
                      SeamCase{"TransportDisruptedAfterItWasIssued", {hostByte(0x0E), {}}, STATUS_DEVICE_NOT_CONNECTED,
                               1},
                      SeamCase{"BusResetAfterItWasIssued", {hostByte(0x08), {}}, STATUS_DEVICE_NOT_CONNECTED, 1},
                      SeamCase{"InterruptedWhileOutstanding", {failingIoctl(EINTR), {}}, STATUS_CANCELLED, 1}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- a host adapter that maps at most 64 KiB -----------------------------------

// The kernel behind a node whose adapter refuses larger transfers with EINVAL,
// as some do above 512 KiB; the library behind it is the simulated one.
struct LimitedAdapter {
  // The limit is in bytes and inclusive: a transfer of exactly this length goes through.
  explicit LimitedAdapter(std::uint32_t bytes) : limit(bytes) {}
  std::uint32_t limit;
  sim::SimulatedLibrary library{tenThousandTaggedSlots()};
  std::vector<std::pair<Bytes, std::uint32_t>> sent;  // CDB and transfer length of each SG_IO

  // Static because it runs in a member initialiser. The media go to addresses 4096 to 14095, which
  // fit in 16 bits, and each gets a tag of its own, TQ0 to TQ9999, so a record out of place would
  // show in the comparison.
  static sim::SimulatedLibrary tenThousandTaggedSlots() {
    sim::LibraryConfig config;
    config.range(sim::ElementType::Storage).count = 10000;
    sim::SimulatedLibrary library(config);
    for (std::uint16_t i = 0; i < 10000; ++i) {
      std::string tag = "TQ";  // built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + temporary
      tag += std::to_string(i);
      library.loadMedium(static_cast<std::uint16_t>(0x1000 + i), tag);
    }
    return library;
  }

  SgIoctl ioctl() {
    return [this](int, unsigned long request, void* argument) {
      if (request == SG_GET_VERSION_NUM) {
        *static_cast<int*>(argument) = 30536;
        return 0;
      }
      auto& header = *static_cast<sg_io_hdr_t*>(argument);
      const std::span<const std::uint8_t> cdb(header.cmdp, header.cmd_len);
      // Recorded before the limit is applied, so refused attempts are in the list too; whoever
      // wants only those that went through has to filter by length.
      sent.emplace_back(Bytes(cdb.begin(), cdb.end()), header.dxfer_len);
      if (header.dxfer_len > limit) {
        errno = EINVAL;
        return -1;
      }
      // Commands here either read or move no data, so no data-out direction is passed on.
      const Direction direction = header.dxfer_direction == SG_DXFER_FROM_DEV ? Direction::In : Direction::None;
      const ScsiResult result =
          library.execute({cdb, direction, {static_cast<std::uint8_t*>(header.dxferp), header.dxfer_len}, 10});
      header.status = result.status;
      const std::size_t sense = std::min<std::size_t>(result.sense.size(), header.mx_sb_len);
      std::copy_n(result.sense.begin(), sense, header.sbp);
      header.sb_len_wr = static_cast<unsigned char>(sense);
      // The residual is what was asked for less what came, with the count capped first so that the
      // subtraction cannot wrap: 65536 asked and 60000 delivered leaves 5536.
      header.resid = static_cast<int>(header.dxfer_len - std::min(header.dxfer_len, result.bytesTransferred));
      return 0;
    };
  }

  std::size_t readsSent() const {
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const auto& command) {
      return command.first[0] == opcode::kReadElementStatus;
    }));
  }
};

// The slots of a 10,000-slot library with tags, through SG_IO, each read as the tool reads them.
struct SlotsRead {
  Result<ElementStatusList> list;
  std::size_t reads;  // READ ELEMENT STATUS commands handed to SG_IO
  std::uint32_t largest;  // the largest transfer that went through
};

SlotsRead readSlots(std::uint32_t adapterLimit, TransferLimit& limit) {
  LimitedAdapter adapter(adapterLimit);
  SgTransport transport("/dev/null", adapter.ioctl());
  Changer changer(transport);
  // Drops the commands of the unit's start, so that only the element status read is counted and
  // measured.
  adapter.sent.clear();
  // The order inside the braces matters: a braced list is evaluated from left to right, so the
  // read is over before readsSent() counts its commands.
  SlotsRead read{getElementStatusInRanges(changer, limit, ChangerSlot, 0, 10000, true), adapter.readsSent(), 0};
  for (const auto& [cdb, length] : adapter.sent) {
    // Refused transfers are longer than the limit and are left out; otherwise the largest would be
    // the first attempt that failed.
    if (length <= adapterLimit) read.largest = std::max(read.largest, length);
  }
  return read;
}

TEST(SgAdapterLimit, A10000SlotLibraryWithTagsListsWholeUnder64KiBAsInOneRead) {
  TransferLimit unlimited;
  // dxfer_len is a 32-bit field, so with this limit no transfer can be refused.
  const SlotsRead whole = readSlots(0xFFFFFFFF, unlimited);
  ASSERT_STATUS(STATUS_SUCCESS, whole.list.status);
  EXPECT_EQ(whole.reads, 2u) << "the probe and the whole read: no range without a limit";
  EXPECT_EQ(unlimited.bytes, 0u);

  TransferLimit limit;
  const SlotsRead ranged = readSlots(64 * 1024, limit);
  ASSERT_STATUS(STATUS_SUCCESS, ranged.list.status);
  // Has to stop the test on failure, because the memcmp below reads 10000 records from the list.
  ASSERT_EQ(ranged.list.value.records.size(), 10000u);
  EXPECT_EQ(std::memcmp(ranged.list.value.records.data(), whole.list.value.records.data(),
                        10000 * sizeof(CHANGER_ELEMENT_STATUS_EX)),
            0)
      << "the ranges' records put together are the whole read's";
  EXPECT_LE(ranged.largest, 64u * 1024);
  EXPECT_GT(ranged.largest, 32u * 1024) << "ranges near the limit, not far below it";
  EXPECT_LE(limit.bytes, 64u * 1024) << "the size that worked is kept";
  EXPECT_GT(limit.bytes, 0u);
}

// Both reads share one TransferLimit, and the list is cleared between them. The first may pay for
// refused attempts; the second must start from the size that was found and send nothing above
// 65536 bytes.
TEST(SgAdapterLimit, TheSizeThatWorkedIsKeptForTheRestOfTheCommand) {
  LimitedAdapter adapter(64 * 1024);
  SgTransport transport("/dev/null", adapter.ioctl());
  Changer changer(transport);
  TransferLimit limit;
  ASSERT_STATUS(STATUS_SUCCESS, getElementStatusInRanges(changer, limit, ChangerSlot, 0, 10000, true).status);
  adapter.sent.clear();
  ASSERT_STATUS(STATUS_SUCCESS, getElementStatusInRanges(changer, limit, ChangerSlot, 0, 10000, true).status);
  for (const auto& [cdb, length] : adapter.sent) EXPECT_LE(length, 64u * 1024) << "a transfer refused again";
}

// Splitting ends at one element. If even that does not fit, the read must stop and hand on the
// error instead of trying for ever.
TEST(SgAdapterLimit, AnElementThatDoesNotFitEndsTheReadWithTheRefusal) {
  TransferLimit limit;
  const SlotsRead read = readSlots(40, limit);  // less than one tagged slot's report
  EXPECT_STATUS(STATUS_IO_DEVICE_ERROR, read.list.status);
}

// Only "sg" followed by digits to the end of the name counts, so "sg", "sga", "sg1x" and "nsg3"
// drop out. The order is by number, as sorting by text would put sg10 before sg2. Plain files will
// do here because the names alone decide, and a directory that does not exist gives an empty list,
// not an exception.
TEST(SgNodes, AreTheSgNodesOfTheDirectoryInTheirNumbersOrder) {
  const auto directory = std::filesystem::temp_directory_path() / ("tq-sg-nodes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  for (const char* name : {"sg10", "sg2", "sg0", "sga", "sg", "sda", "sg1x", "nsg3"}) {
    std::ofstream(directory / name) << "";
  }
  const std::vector<std::string> expected = {(directory / "sg0").string(), (directory / "sg2").string(),
                                             (directory / "sg10").string()};
  EXPECT_EQ(scsiGenericNodes(directory), expected);
  EXPECT_TRUE(scsiGenericNodes(directory / "missing").empty());
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace tq
