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
constexpr std::string_view sgPrefix = "/dev/sg";
constexpr std::size_t maxSecretLength = 255;  // what an iSCSI login key value can carry

constexpr std::uint8_t inquiryOpcode = 0x12;
constexpr std::uint8_t inquiryLength = 96;
constexpr std::uint32_t inquiryTimeoutSeconds = 10;
constexpr std::uint8_t mediumChangerType = 0x08;
constexpr std::uint8_t qualifierConnected = 0;
constexpr std::uint8_t senseKeyIllegalRequest = 0x05;
constexpr std::uint8_t ascLogicalUnitNotSupported = 0x25;

struct DEVICE_TYPE_NAME {
  std::uint8_t type;
  const char* name;
};

constexpr DEVICE_TYPE_NAME deviceTypeNames[] = {
    {0x00, "a disk"},           {0x01, "a tape drive"},         {0x03, "a processor device"},
    {0x05, "a CD/DVD device"},  {0x07, "an optical memory device"}, {0x0C, "a storage array controller"},
    {0x0D, "an enclosure"},     {0x1F, "of no known device type"},
};

std::string deviceTypeName(std::uint8_t type) {
  char code[8];
  std::snprintf(code, sizeof code, "%02Xh", type);
  const auto* row = std::find_if(std::begin(deviceTypeNames), std::end(deviceTypeNames),
                                 [&](const DEVICE_TYPE_NAME& r) { return r.type == type; });
  const std::string name = row == std::end(deviceTypeNames) ? "a device" : row->name;
  return name + " (peripheral device type " + code + ")";
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void badSecret(const std::string& reason) { throw DeviceOpenError(OpenFailure::BadSecret, reason); }

std::string readSecretFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) badSecret("cannot open the secret file " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    badSecret("the secret file " + path + " is not a regular file");
  }
  if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    badSecret("the secret file " + path + " can be read or written by others; chmod o-rw it");
  }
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
  explicit_bzero(buffer, sizeof buffer);
  // One line ending is the file's, not the secret's.
  if (secret.ends_with('\n')) secret.pop_back();
  if (secret.ends_with('\r')) secret.pop_back();
  if (secret.size() > maxSecretLength) badSecret("the secret in " + path + " is longer than 255 bytes");
  if (secret.empty()) badSecret("the secret file " + path + " is empty");
  return secret;
}

std::unique_ptr<Transport> openIscsi(const std::string& deviceName, const RealDeviceOptions& options) {
  IscsiSettings settings;
  settings.url = parseIscsiUrl(deviceName);
  settings.connectTimeoutSeconds = options.connectTimeoutSeconds;
  if (!options.initiatorName.empty()) settings.initiatorName = options.initiatorName;
  if (!settings.url.user.empty()) {
    settings.secret = readIscsiSecret(options);
  } else if (options.iscsiSecretFile) {
    badSecret("a CHAP secret file was given but the device name has no user (iscsi://user@host/...)");
  }
  return std::make_unique<IscsiTransport>(std::move(settings));
}

std::unique_ptr<Transport> openSg(const std::string& deviceName) {
  if (!allDigits(std::string_view(deviceName).substr(sgPrefix.size()))) {
    throw DeviceOpenError(OpenFailure::BadName, "invalid SCSI generic device name: expected /dev/sgN");
  }
  return std::make_unique<SgTransport>(deviceName);
}

}  // namespace

const char* const kRealDeviceNames = "iscsi://[user@]host[:port]/target-iqn/lun or /dev/sgN";
const char* const kRealDeviceShortNames = "iscsi://... or /dev/sgN";
const bool kIscsiAvailable = true;

bool isRealDeviceName(const std::string& deviceName) { return deviceName.starts_with(iscsiPrefix) || deviceName.starts_with(sgPrefix); }

std::optional<std::string> readIscsiSecret(const RealDeviceOptions& options) {
  if (options.iscsiSecretFile) return readSecretFile(*options.iscsiSecretFile);
  const char* fromEnvironment = std::getenv(iscsiSecretVariable);
  if (fromEnvironment == nullptr || *fromEnvironment == '\0') return std::nullopt;
  if (std::strlen(fromEnvironment) > maxSecretLength) {
    badSecret(std::string("the secret in ") + iscsiSecretVariable + " is longer than 255 bytes");
  }
  return std::string(fromEnvironment);
}

void requireMediumChanger(Transport& transport, const std::string& deviceName) {
  const std::uint8_t cdb[6] = {inquiryOpcode, 0, 0, 0, inquiryLength, 0};
  std::uint8_t data[inquiryLength]{};
  const ScsiResult answer = transport.execute({cdb, Direction::In, data, inquiryTimeoutSeconds});
  if (answer.error != TransportError::None) {
    throw DeviceOpenError(OpenFailure::Unreachable,
                          deviceName + " did not answer INQUIRY (" + toString(answer.error) + "): " + answer.detail);
  }
  const std::optional<SenseFields> sense = readSense(answer.sense);
  const bool unitUnknown = answer.status == scsi_status::CheckCondition && sense &&
                           sense->key == senseKeyIllegalRequest && sense->asc == ascLogicalUnitNotSupported;
  if (unitUnknown) throw DeviceOpenError(OpenFailure::NoSuchUnit, deviceName + ": no such logical unit");
  if (answer.status == scsi_status::Good && answer.bytesTransferred == 0) {
    throw DeviceOpenError(OpenFailure::NotAChanger, deviceName + " returned no INQUIRY data");
  }
  if (answer.status != scsi_status::Good) {
    char status[8];
    std::snprintf(status, sizeof status, "%02Xh", answer.status);
    throw DeviceOpenError(OpenFailure::NotAChanger, deviceName + ": INQUIRY failed with status " + status);
  }
  const std::uint8_t qualifier = data[0] >> 5;
  const std::uint8_t type = data[0] & 0x1F;
  if (qualifier != qualifierConnected) {
    throw DeviceOpenError(OpenFailure::NoSuchUnit, deviceName + ": no logical unit is connected there");
  }
  if (type != mediumChangerType) {
    throw DeviceOpenError(OpenFailure::NotAChanger, deviceName + " is " + deviceTypeName(type) +
                                                        ", not a medium changer");
  }
}

std::unique_ptr<Transport> openRealDevice(const std::string& deviceName, const RealDeviceOptions& options) {
  std::unique_ptr<Transport> transport;
  if (deviceName.starts_with(iscsiPrefix)) {
    transport = openIscsi(deviceName, options);
  } else if (deviceName.starts_with(sgPrefix)) {
    transport = openSg(deviceName);
  } else {
    throw DeviceOpenError(OpenFailure::BadName, "not a real device name: expected iscsi://... or /dev/sgN");
  }
  requireMediumChanger(*transport, deviceName);
  return transport;
}

// Linux has no class driver of its own in front of a changer: every real
// library is reached through a Transport and the driver in this process.
std::unique_ptr<ChangerRequests> openServedDevice(const std::string&) { return nullptr; }

}  // namespace tq
