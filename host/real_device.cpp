#include "host/real_device.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/iscsi_transport.h"
#include "host/sense.h"
#include "host/sg_transport.h"

namespace tq {
namespace {

constexpr std::string_view iscsiPrefix = "iscsi://";
constexpr std::size_t maxSecretLength = 255;  // what an iSCSI login key value can carry

[[noreturn]] void badSecret(const std::string& reason) { throw DeviceOpenError(OpenFailure::BadSecret, reason); }

std::string readSecretFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one, so both get as far as the file type check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) badSecret("cannot open the secret file " + path + ": " + std::strerror(errno));
  struct stat info {};
  // Checking the open descriptor rather than the path ties the answer to the very file that is
  // read below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    badSecret("the secret file " + path + " is not a regular file");
  }
  // Only the bits for others count: mode 0640 passes, 0644 is refused.
  if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    badSecret("the secret file " + path + " can be read or written by others; chmod o-rw it");
  }
  // Room for the longest secret, a CR LF and one byte more. A longer file fills all 258 bytes, and
  // at least 256 remain once the line ending is off, so the length check refuses it instead of
  // using a cut secret.
  char buffer[maxSecretLength + 3];
  std::size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer + length, sizeof buffer - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  std::string secret(buffer, length);
  // A plain memset of a buffer that is not read again could be optimized away.
  explicit_bzero(buffer, sizeof buffer);
  // One line ending is the file's, not the secret's.
  if (secret.ends_with('\n')) secret.pop_back();
  if (secret.ends_with('\r')) secret.pop_back();
  if (secret.size() > maxSecretLength) badSecret("the secret in " + path + " is longer than 255 bytes");
  if (secret.empty()) badSecret("the secret file " + path + " is empty");
  return secret;
}

IscsiSettings iscsiSettings(IscsiUrl url, const RealDeviceOptions& options) {
  IscsiSettings settings;
  settings.url = std::move(url);
  settings.connectTimeoutSeconds = options.connectTimeoutSeconds;
  if (!options.initiatorName.empty()) settings.initiatorName = options.initiatorName;
  if (!settings.url.user.empty()) {
    settings.secret = readIscsiSecret(options);
  } else if (options.iscsiSecretFile) {
    // Only an explicitly given file is refused without a user; a secret in the environment is then
    // simply not looked at.
    badSecret("a CHAP secret file was given but the device name has no user (iscsi://user@host/...)");
  }
  return settings;
}

std::unique_ptr<Transport> openIscsi(const std::string& deviceName, const RealDeviceOptions& options) {
  return std::make_unique<IscsiTransport>(iscsiSettings(parseIscsiUrl(deviceName), options));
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
  // lstat does not follow links, so a dangling link still counts as a name that is here.
  struct stat info {};
  return deviceName.starts_with(iscsiPrefix) || deviceName.find('/') != std::string::npos ||
         (!deviceName.empty() && ::lstat(deviceName.c_str(), &info) == 0);
}

// A given file wins over the environment. An unset or empty variable means no secret, while an
// empty file throws.
std::optional<std::string> readIscsiSecret(const RealDeviceOptions& options) {
  if (options.iscsiSecretFile) return readSecretFile(*options.iscsiSecretFile);
  const char* fromEnvironment = std::getenv(iscsiSecretVariable);
  if (fromEnvironment == nullptr || *fromEnvironment == '\0') return std::nullopt;
  if (std::strlen(fromEnvironment) > maxSecretLength) {
    badSecret(std::string("the secret in ") + iscsiSecretVariable + " is longer than 255 bytes");
  }
  return std::string(fromEnvironment);
}

std::unique_ptr<RealDevice> openRealDevice(const std::string& deviceName, const RealDeviceOptions& options) {
  if (!isRealDeviceName(deviceName)) {
    throw DeviceOpenError(OpenFailure::BadName, "not a real device name: expected " + std::string(kRealDeviceShortNames));
  }
  if (deviceName.starts_with(iscsiPrefix)) {
    return std::make_unique<RealDevice>(deviceName, openIscsi(deviceName, options));
  }
  return std::make_unique<RealDevice>(
      deviceName, std::make_unique<SgTransport>(deviceName, options.sgIoctl ? options.sgIoctl : systemIoctl()));
}

// Linux has no class driver of its own in front of a changer: every real
// library is reached through a Transport and the driver in this process.
std::unique_ptr<ChangerRequests> openServedDevice(const std::string&) { return nullptr; }

}  // namespace tq
