// SPDX-License-Identifier: Apache-2.0
#include "host/transports/sg_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "host/transports/real_device.h"
#include "scsi/rows.h"

namespace tq {
namespace {

// Sends SCSI commands through a Linux SCSI generic node and lists such nodes in a directory. The
// SgTransport constructor resolves the path, checks the node before and after opening it and asks
// for the interface version; a failed check throws DeviceOpenError, so execute always has an open
// descriptor to work with. execute fills an sg_io_hdr_t, passes it to the stored ioctl function
// and lets resultOf turn the completed header into a ScsiResult. Trouble with a command is
// returned in that result, not thrown.
constexpr int kMinimumSgVersion = 30000;              // the first with SG_IO
constexpr std::uint32_t kDefaultTimeoutSeconds = 60;  // for a command that names none
// The largest whole number of seconds whose milliseconds fit in 32 bits: 4294967 gives 4294967000,
// and one second more would wrap around.
constexpr std::uint32_t kMaxTimeoutSeconds = 0xFFFFFFFFu / 1000;
// Sizes the sense buffer in execute and caps the copy in resultOf; the two must stay equal.
constexpr std::size_t kSenseRoom = 64;

// The midlayer's host byte (its DID_ codes): what happened on the way to the device.
enum HostStatus : unsigned short {
  kDidOk = 0x00,
  kDidNoConnect = 0x01,
  kDidBusBusy = 0x02,
  kDidTimeOut = 0x03,
  kDidBadTarget = 0x04,
  kDidAbort = 0x05,
  kDidParity = 0x06,
  kDidError = 0x07,
  kDidReset = 0x08,
  kDidBadIntr = 0x09,
  kDidPassthrough = 0x0A,
  kDidSoftError = 0x0B,
  kDidImmRetry = 0x0C,
  kDidRequeue = 0x0D,
  kDidTransportDisrupted = 0x0E,
  kDidTransportFailfast = 0x0F,
  kDidTargetFailure = 0x10,
  kDidNexusFailure = 0x11,
  kDidAllocFailure = 0x12,
  kDidMediumError = 0x13,
  kDidTransportMarginal = 0x14,
};

// The low-level driver byte; DRIVER_SENSE only says that sense data is there.
constexpr unsigned short kDriverByteMask = 0x07;
constexpr unsigned short kDriverBusy = 0x01;
constexpr unsigned short kDriverTimeout = 0x06;

// How each host byte reaches the class driver. A condition met before the
// command reached the device is no transport error (None) but the SCSI status
// the device would have given: BUSY, which the class driver sends again after
// a pause, or RESERVATION CONFLICT, which the midlayer reports as a nexus
// failure. A path that failed with the command outstanding is Dropped: the
// device may have run it, and a command that moves the robot is not sent
// again. A path that is gone is Disconnected.
struct HostStatusRow {
  unsigned short hostStatus;
  TransportError error;
  const char* meaning;
  std::uint8_t status = scsi::status::kGood;  // with TransportError::None
};

constexpr HostStatusRow kHostStatusRows[] = {
    {.hostStatus = kDidNoConnect, .error = TransportError::Disconnected, .meaning = "no connection to the device"},
    {.hostStatus = kDidBusBusy, .error = TransportError::None, .meaning = "bus busy", .status = scsi::status::kBusy},
    {.hostStatus = kDidTimeOut, .error = TransportError::Timeout, .meaning = "command timed out"},
    {.hostStatus = kDidBadTarget, .error = TransportError::Disconnected, .meaning = "device not present"},
    {.hostStatus = kDidAbort, .error = TransportError::Refused, .meaning = "command aborted"},
    {.hostStatus = kDidParity, .error = TransportError::Refused, .meaning = "parity error"},
    {.hostStatus = kDidError, .error = TransportError::Refused, .meaning = "host adapter error"},
    {.hostStatus = kDidReset, .error = TransportError::Dropped, .meaning = "bus reset"},
    {.hostStatus = kDidBadIntr, .error = TransportError::Refused, .meaning = "unexpected interrupt"},
    {.hostStatus = kDidPassthrough, .error = TransportError::Refused, .meaning = "passthrough error"},
    {.hostStatus = kDidSoftError, .error = TransportError::Dropped, .meaning = "soft error"},
    {.hostStatus = kDidImmRetry, .error = TransportError::None, .meaning = "retry requested",
     .status = scsi::status::kBusy},
    {.hostStatus = kDidRequeue, .error = TransportError::None, .meaning = "requeue requested",
     .status = scsi::status::kBusy},
    {.hostStatus = kDidTransportDisrupted, .error = TransportError::Dropped, .meaning = "transport disrupted"},
    {.hostStatus = kDidTransportFailfast, .error = TransportError::Disconnected, .meaning = "transport failed"},
    {.hostStatus = kDidTargetFailure, .error = TransportError::Refused, .meaning = "target failure"},
    {.hostStatus = kDidNexusFailure, .error = TransportError::None, .meaning = "nexus failure",
     .status = scsi::status::kReservationConflict},
    {.hostStatus = kDidAllocFailure, .error = TransportError::Refused, .meaning = "allocation failure"},
    {.hostStatus = kDidMediumError, .error = TransportError::Refused, .meaning = "medium error"},
    {.hostStatus = kDidTransportMarginal, .error = TransportError::Dropped, .meaning = "transport marginal"},
};

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
  return text;
}

ScsiResult withStatus(std::uint8_t status) {
  ScsiResult result;
  result.status = status;
  return result;
}

// ENODEV and ENXIO mean the node is still open but the device behind it has
// gone. A command with data that fails with EINVAL or ENOMEM asked for more than
// the host adapter maps (some refuse transfers above 512 KiB) or the kernel
// could find memory for: a smaller one may pass. EINTR: a signal ended the
// wait, and the command is left to the kernel (a handler without SA_RESTART:
// a restarted SG_IO would send it again).
ScsiResult ioctlFailure(int error, bool hasData) {
  if (error == EINTR) return transportFailure(TransportError::Interrupted, "stopped waiting for the answer");
  const std::string detail = std::string("SG_IO failed: ") + std::strerror(error);
  if (hasData && (error == EINVAL || error == ENOMEM)) return transferTooLarge(0, detail);
  const bool gone = error == ENODEV || error == ENXIO;
  return transportFailure(gone ? TransportError::Disconnected : TransportError::Refused, detail);
}

ScsiResult resultOf(const sg_io_hdr_t& header, const std::uint8_t* sense) {
  if (header.host_status != kDidOk) {
    const auto* row =
        firstMatchingRow(kHostStatusRows, [&](const HostStatusRow& r) { return r.hostStatus == header.host_status; });
    if (row == nullptr) {
      return transportFailure(TransportError::Refused, "host status " + hex2(header.host_status));
    }
    if (row->error == TransportError::None) return withStatus(row->status);
    return transportFailure(row->error, std::string(row->meaning) + " (host status " + hex2(header.host_status) + ")");
  }
  const unsigned driverByte = header.driver_status & kDriverByteMask;
  if (driverByte == kDriverTimeout) return transportFailure(TransportError::Timeout, "command timed out in the driver");
  if (driverByte == kDriverBusy) return withStatus(scsi::status::kBusy);

  ScsiResult result;
  result.status = header.status;
  const std::size_t senseLength = std::min<std::size_t>(header.sb_len_wr, kSenseRoom);
  if (senseLength > 0) result.sense.assign(sense, sense + senseLength);
  if (driverByte != 0 && result.status == scsi::status::kGood && result.sense.empty()) {
    return transportFailure(TransportError::Refused, "driver status " + hex2(header.driver_status));
  }
  const int residual = std::clamp(header.resid, 0, static_cast<int>(header.dxfer_len));
  result.bytesTransferred = header.dxfer_len - static_cast<unsigned>(residual);
  return result;
}

// Because it is marked [[noreturn]], resolve can end with a call to it although it must return a
// string.
[[noreturn]] void cannotOpen(const std::string& path, const std::string& reason) {
  throw DeviceOpenError(OpenFailure::CannotOpen, "cannot open " + path + ": " + reason);
}

// The limit of six digits keeps std::stoul in scsiGenericNodes within range. A bare "sg" leaves no
// digits and is rejected, as is "sg3a".
bool sgNumber(const std::string& digits) {
  return !digits.empty() && digits.size() <= 6 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a path leads to that is not a character device, as a message names it.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISREG(mode)) return "a regular file; a simulated library's state file is named sim:FILE";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

// The node the path leads to, every link followed: its name in messages shows
// where a link led ("/dev/changer (/dev/sg3)").
std::string resolve(const std::string& path, std::string& shown) {
  // `shown` is set only on success; each failure throws with the path as the user gave it.
  std::error_code failed;
  const std::filesystem::path node = std::filesystem::canonical(path, failed);
  if (!failed) {
    shown = node == path ? path : path + " (" + node.string() + ")";
    return node.string();
  }
  // canonical reports a dangling link and a missing name with the same error. Whether read_symlink
  // succeeds tells them apart, so the message can name the link's absent target.
  std::error_code notALink;
  const std::filesystem::path target = std::filesystem::read_symlink(path, notALink);
  if (failed == std::errc::no_such_file_or_directory && !notALink) {
    cannotOpen(path, "no such file (a link to " + target.string() + ", which is not there)");
  }
  if (failed == std::errc::no_such_file_or_directory || failed == std::errc::not_a_directory) {
    cannotOpen(path, "no such file");
  }
  if (failed == std::errc::permission_denied) cannotOpen(path, "permission denied (on a directory of the path)");
  cannotOpen(path, failed.message());
}

// Why a character device did not open. A node whose numbers no driver has
// taken (or whose driver has no device for them, as /dev/tty without a
// terminal) opens with ENXIO, which the system's own words do not make plain.
std::string openFailure(int error) {
  if (error == EACCES) return "permission denied (it must be readable and writable)";
  if (error == ENXIO || error == ENODEV) {
    return std::string("no driver or device behind this node (") + std::strerror(error) +
           "): use the changer's sg node, e.g. /dev/sg3";
  }
  return std::strerror(error);
}

}  // namespace

SgIoctl systemIoctl() {
  return [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
}

SgTransport::SgTransport(const std::string& path, SgIoctl ioctl) : path_(path), ioctl_(std::move(ioctl)) {
  std::string shown;
  const std::string node = resolve(path, shown);
  struct stat info {};
  // Looked at before it is opened: opening a file to learn that it is none is not harmless.
  if (::stat(node.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    cannotOpen(shown, "not a character device (" + kindOf(info.st_mode) + ")");
  }
  fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) cannotOpen(shown, openFailure(errno));
  if (::fstat(fd_, &info) != 0 || !S_ISCHR(info.st_mode)) {
    ::close(fd_);
    cannotOpen(shown, "not a character device");
  }
  // The version query is the SCSI generic interface's own and sends nothing to
  // the device; every node that takes SG_IO answers it.
  int version = 0;
  if (ioctl_(fd_, SG_GET_VERSION_NUM, &version) != 0 || version < kMinimumSgVersion) {
    ::close(fd_);
    cannotOpen(shown, "not a SCSI generic device (SG_IO refused): use the changer's sg node, e.g. /dev/sg3");
  }
}

SgTransport::~SgTransport() {
  if (fd_ >= 0) ::close(fd_);
}

ScsiResult SgTransport::execute(const ScsiCommand& command) {
  if (command.cdb.empty() || command.cdb.size() > 16) {
    return transportFailure(TransportError::Refused, "a CDB must hold 1 to 16 bytes");
  }
  std::uint8_t cdb[16]{};
  std::copy(command.cdb.begin(), command.cdb.end(), cdb);
  std::uint8_t sense[kSenseRoom]{};
  const bool hasData = command.direction != Direction::None && !command.buffer.empty();
  const std::uint32_t seconds = command.timeoutSeconds == 0 ? kDefaultTimeoutSeconds : command.timeoutSeconds;

  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.dxfer_direction = !hasData                               ? SG_DXFER_NONE
                           : command.direction == Direction::In ? SG_DXFER_FROM_DEV
                                                                 : SG_DXFER_TO_DEV;
  header.cmd_len = static_cast<unsigned char>(command.cdb.size());
  header.mx_sb_len = sizeof sense;
  header.dxfer_len = hasData ? static_cast<unsigned>(command.buffer.size()) : 0;
  header.dxferp = hasData ? command.buffer.data() : nullptr;
  header.cmdp = cdb;
  header.sbp = sense;
  header.timeout = std::min(seconds, kMaxTimeoutSeconds) * 1000;

  if (ioctl_(fd_, SG_IO, &header) != 0) return ioctlFailure(errno, hasData);
  return resultOf(header, sense);
}

std::vector<std::string> scsiGenericNodes(const std::filesystem::path& directory) {
  // The number comes first in the pair so that sorting is numeric: sg2 precedes sg10, which an
  // ordering by name would reverse.
  std::vector<std::pair<unsigned long, std::string>> nodes;
  std::error_code unreadable;
  // With the error_code overload, a directory that cannot be opened gives an end iterator, and the
  // result is an empty list rather than an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, unreadable)) {
    const std::string name = entry.path().filename().string();
    const std::string digits = name.starts_with("sg") ? name.substr(2) : std::string();
    if (!sgNumber(digits)) continue;
    nodes.emplace_back(std::stoul(digits), entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> paths;
  for (auto& node : nodes) paths.push_back(std::move(node.second));
  return paths;
}

}  // namespace tq
