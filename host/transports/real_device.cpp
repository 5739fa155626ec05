// SPDX-License-Identifier: Apache-2.0
#include "host/transports/real_device.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "driver/bytes.h"
#include "host/sense.h"
#include "host/trace.h"
#include "host/transports/iscsi_transport.h"
#include "host/transports/sg_transport.h"

namespace tq {
namespace {

// Turns a device name into an open device, and a portal into the list of names that can be opened.
// A name with the iSCSI prefix is parsed, joined with its secret and other settings and handed to
// IscsiTransport; other accepted names go to SgTransport, and either transport ends up inside a
// RealDevice. Discovery builds its settings the same way, then logs in to one target after another
// and makes device names from the REPORT LUNS answers. Failures travel as DeviceOpenError;
// discovery catches them per target, so one bad target does not end the search.
constexpr std::string_view kIscsiPrefix = "iscsi://";
constexpr std::size_t kMaxSecretLength = 255;  // what an iSCSI login key value can carry

[[noreturn]] void badSecret(const std::string& reason) { throw DeviceOpenError(OpenFailure::BadSecret, reason); }

std::string readSecretFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the check below
  // then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) badSecret("cannot open the secret file " + path + ": " + std::strerror(errno));
  struct stat info {};
  // The open descriptor is examined, not the path, so the file checked is the file read. Nothing
  // else owns fd, so it must be closed before badSecret throws.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    badSecret("the secret file " + path + " is not a regular file");
  }
  // Only the bits for others count: mode 0640 passes, 0644 is refused.
  if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    badSecret("the secret file " + path + " can be read or written by others; chmod o-rw it");
  }
  // Room for the longest secret, a CR LF and one byte more, 258 in all. An overlong file still
  // leaves at least 256 bytes after both are stripped, so the length check refuses it instead of a
  // cut secret being used.
  char buffer[kMaxSecretLength + 3];
  std::size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer + length, sizeof buffer - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  std::string secret(buffer, length);
  // A plain memset of a buffer that is not read again may be optimised away; explicit_bzero is
  // not.
  explicit_bzero(buffer, sizeof buffer);
  // One line ending is the file's, not the secret's.
  if (secret.ends_with('\n')) secret.pop_back();
  // "abc\r\n" gives "abc", while "abc\n\n" keeps its first newline as part of the secret.
  if (secret.ends_with('\r')) secret.pop_back();
  if (secret.size() > kMaxSecretLength) badSecret("the secret in " + path + " is longer than 255 bytes");
  if (secret.empty()) badSecret("the secret file " + path + " is empty");
  return secret;
}

// The user name decides whether a secret is looked up. Without one, a secret file is refused, but
// the environment variable is not even consulted.
IscsiSettings iscsiSettings(IscsiUrl url, const RealDeviceOptions& options) {
  IscsiSettings settings;
  settings.url = std::move(url);
  settings.connectTimeoutSeconds = options.connectTimeoutSeconds;
  if (!options.initiatorName.empty()) settings.initiatorName = options.initiatorName;
  if (!settings.url.user.empty()) {
    settings.secret = readIscsiSecret(options);
  } else if (options.iscsiSecretFile) {
    badSecret("a CHAP secret file was given but the device name has no user (iscsi://user@host/...)");
  }
  return settings;
}

std::unique_ptr<Transport> openIscsi(const std::string& deviceName, const RealDeviceOptions& options) {
  return std::make_unique<IscsiTransport>(iscsiSettings(parseIscsiUrl(deviceName), options));
}

// ---- the logical units of a target ------------------------------------------------

constexpr std::uint32_t kLunListHeader = 8;
constexpr std::uint32_t kLunEntry = 8;
// 2 to the power 14, the numbers 0 to 16383 that the 14-bit mask in lunsOf can yield.
constexpr std::uint32_t kMostLuns = 16384;  // what an iscsi:// name can address
constexpr std::uint32_t kFirstAsk = kLunListHeader + kLunEntry * 512;
constexpr std::uint32_t kReportLunsTimeoutSeconds = 10;
constexpr unsigned kUnitAttentionTries = 3;  // a new session may hold a unit attention or two
constexpr std::uint8_t kPeripheralAddressing = 0, kFlatAddressing = 1;

// REPORT LUNS of every logical unit that is not a well-known one (SELECT REPORT 0).
std::array<std::uint8_t, 12> reportLunsCdb(std::uint32_t allocationLength) {
  std::array<std::uint8_t, 12> cdb{scsi::opcode::kReportLuns};
  // Big-endian in bytes 6 to 9. It equals the size of the receiving list, so the target is not
  // asked for more than fits.
  PutBe32(cdb.data() + 6, allocationLength);
  return cdb;
}

bool unitAttention(const ScsiResult& answer) {
  const std::optional<SenseFields> sense = readSense(answer.sense);
  return answer.status == scsi::status::kCheckCondition && sense && sense->key == scsi::sense_key::kUnitAttention;
}

// One REPORT LUNS into the list, sent again past the unit attentions a new
// session starts with; the list keeps the bytes that arrived.
void askForLuns(Transport& transport, std::vector<std::uint8_t>& list, const std::string& where) {
  // One CDB serves all the attempts, because the list keeps its size until the loop is over.
  const auto cdb = reportLunsCdb(static_cast<std::uint32_t>(list.size()));
  ScsiResult answer;
  for (unsigned attempt = 0; attempt < kUnitAttentionTries; ++attempt) {
    answer = transport.execute({cdb, Direction::In, list, kReportLunsTimeoutSeconds});
    // Only a unit attention earns another try. If the last try brings one too, it falls through to
    // the status check and is thrown as NoSuchUnit.
    if (!unitAttention(answer)) break;
  }
  if (answer.error != TransportError::None) {
    throw DeviceOpenError(OpenFailure::Unreachable, where + " did not answer REPORT LUNS: " + answer.detail);
  }
  if (answer.status != scsi::status::kGood) {
    char status[8];
    std::snprintf(status, sizeof status, "%02Xh", answer.status);
    throw DeviceOpenError(OpenFailure::NoSuchUnit, where + ": REPORT LUNS failed with status " + status);
  }
  // The smaller of the two counts is taken, so a transfer count above the buffer size cannot grow
  // the list with bytes that never came.
  list.resize(std::min<std::size_t>(answer.bytesTransferred, list.size()));
}

// The target's logical units: asked with room for 512, and once more with room
// for all when it has more.
std::vector<std::uint16_t> reportedLuns(Transport& transport, const std::string& where) {
  std::vector<std::uint8_t> list(kFirstAsk);
  askForLuns(transport, list, where);
  // A shorter answer is already complete; a full buffer may have been cut. The first four bytes
  // give the length of the entries without the header: 600 units report 4800, so 4808 bytes are
  // asked for next, while exactly 512 units give 4104 and need no second command.
  if (list.size() == kFirstAsk) {
    // The cap bounds the allocation at 131080 bytes whatever length the target claims, and keeps
    // the sum from overflowing.
    const std::uint32_t all = kLunListHeader + std::min(Be32(list.data()), kLunEntry * kMostLuns);
    if (all > kFirstAsk) {
      list.assign(all, 0);
      askForLuns(transport, list, where);
    }
  }
  return lunsOf(list);
}

}  // namespace

const char* const kRealDeviceNames =
    "iscsi://[user@]host[:port]/target-iqn/lun or the path of a SCSI generic device (/dev/sgN, or a link to it "
    "such as /dev/changer)";
const char* const kRealDeviceShortNames = "iscsi://... or a SCSI generic device path such as /dev/sg3";
const bool kIscsiAvailable = true;

// A word without a '/' is a path only when something of that name is here:
// "tape:0" names no file and stays an unknown device.
bool isRealDeviceName(const std::string& deviceName) {
  struct stat info {};
  // lstat does not follow links, so a dangling link still counts as a name here and the opener can
  // tell where it leads.
  return deviceName.starts_with(kIscsiPrefix) || deviceName.find('/') != std::string::npos ||
         (!deviceName.empty() && ::lstat(deviceName.c_str(), &info) == 0);
}

std::optional<std::string> readIscsiSecret(const RealDeviceOptions& options) {
  // A named file settles the matter: if it cannot be used this throws, with no fallback to the
  // environment.
  if (options.iscsiSecretFile) return readSecretFile(*options.iscsiSecretFile);
  const char* fromEnvironment = std::getenv(kIscsiSecretVariable);
  // A variable that is set but empty counts as unset, whereas an empty file is an error.
  if (fromEnvironment == nullptr || *fromEnvironment == '\0') return std::nullopt;
  if (std::strlen(fromEnvironment) > kMaxSecretLength) {
    badSecret(std::string("the secret in ") + kIscsiSecretVariable + " is longer than 255 bytes");
  }
  return std::string(fromEnvironment);
}

std::unique_ptr<RealDevice> openRealDevice(const std::string& deviceName, const RealDeviceOptions& options) {
  if (!isRealDeviceName(deviceName)) {
    throw DeviceOpenError(OpenFailure::BadName,
                          "not a real device name: expected " + std::string(kRealDeviceShortNames));
  }
  if (deviceName.starts_with(kIscsiPrefix)) {
    return std::make_unique<RealDevice>(deviceName, openIscsi(deviceName, options));
  }
  return std::make_unique<RealDevice>(
      deviceName, std::make_unique<SgTransport>(deviceName, options.sgIoctl ? options.sgIoctl : systemIoctl()));
}

std::vector<std::string> localDeviceNames() { return scsiGenericNodes("/dev"); }

std::vector<std::uint16_t> lunsOf(std::span<const std::uint8_t> list) {
  std::vector<std::uint16_t> luns;
  if (list.size() < kLunListHeader) return luns;
  // Bounded by both the bytes that arrived and the length the target claims, since either may be
  // the smaller.
  const std::size_t end = std::min<std::size_t>(list.size(), std::size_t{kLunListHeader} + Be32(list.data()));
  // An entry cut short is skipped: 20 bytes hold the header and one whole entry, as the second
  // would end at 24.
  for (std::size_t at = kLunListHeader; at + kLunEntry <= end; at += kLunEntry) {
    const std::uint8_t method = list[at] >> 6;
    const std::uint16_t number = static_cast<std::uint16_t>(Be16(list.data() + at) & 0x3FFF);
    // The top two bits are the address method. 00h 05h is peripheral, bus 0, LUN 5; 41h 05h is
    // flat, LUN 261; 01h 05h names bus 1 and is left out.
    if (method == kFlatAddressing || (method == kPeripheralAddressing && (list[at] & 0x3F) == 0)) {
      luns.push_back(number);
    }
  }
  return luns;
}

IscsiUnits findIscsiUnits(const std::string& portalName, const RealDeviceOptions& options, std::FILE* trace) {
  const IscsiUrl portal = parseIscsiPortal(portalName);
  IscsiUnits units;
  // Discovery runs outside the try block, so a failure of the portal itself reaches the caller.
  for (const std::string& target : discoverIscsiTargets(iscsiSettings(portal, options))) {
    IscsiUrl url = portal;
    url.target = target;
    try {
      // Lives for one pass of the loop, so each target's session ends before the next login.
      IscsiTransport session(iscsiSettings(url, options));
      std::optional<TracingTransport> traced;
      if (trace != nullptr) traced.emplace(session, trace);
      Transport& wire = traced ? static_cast<Transport&>(*traced) : session;
      // The whole list is fetched before the first name is added, so a target whose REPORT LUNS
      // fails adds a problem and no names.
      for (const std::uint16_t lun : reportedLuns(wire, target + " at " + portal.portal())) {
        url.lun = lun;
        units.deviceNames.push_back(url.deviceName());
      }
    } catch (const DeviceOpenError& error) {
      units.problems.push_back(error.what());
    }
  }
  return units;
}

// Linux has no class driver of its own in front of a changer: every real
// library is reached through a Transport and the driver in this process.
std::unique_ptr<ChangerRequests> openServedDevice(const std::string&) { return nullptr; }

}  // namespace tq
