// SPDX-License-Identifier: Apache-2.0
#include "host/windows/windows_changer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/changer_ioctl.h"
#include "scsi/rows.h"

namespace tq {
namespace {

// statusOfWin32Error looks rows up by error, so an error has a single row here, while two errors
// may share a status. Both kInvalidFunction and kNotSupported must lead to
// STATUS_INVALID_DEVICE_REQUEST: requireChanger tells a device that is no changer by that status.
struct Win32ErrorStatus {
  std::uint32_t error;
  NTSTATUS status;
};

// The system turns a request's status into one Win32 error; this takes it
// back to the status the tool explains. Where several statuses share an error,
// the one a changer driver returns.
constexpr Win32ErrorStatus kErrorStatuses[] = {
    {win32_error::kInvalidFunction, STATUS_INVALID_DEVICE_REQUEST},
    {win32_error::kNotSupported, STATUS_INVALID_DEVICE_REQUEST},
    {win32_error::kNotReady, STATUS_DEVICE_NOT_READY},
    {win32_error::kBusy, STATUS_DEVICE_BUSY},
    {win32_error::kDeviceDoorOpen, STATUS_DEVICE_DOOR_OPEN},
    {win32_error::kDeviceNotConnected, STATUS_DEVICE_NOT_CONNECTED},
    {win32_error::kIllegalElementAddress, STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {win32_error::kSourceElementEmpty, STATUS_SOURCE_ELEMENT_EMPTY},
    {win32_error::kDestinationElementFull, STATUS_DESTINATION_ELEMENT_FULL},
    {win32_error::kInvalidParameter, STATUS_INVALID_PARAMETER},
    {win32_error::kInsufficientBuffer, STATUS_BUFFER_TOO_SMALL},
    {win32_error::kBadLength, STATUS_INFO_LENGTH_MISMATCH},
    {win32_error::kSemTimeout, STATUS_IO_TIMEOUT},
    {win32_error::kIoDevice, STATUS_IO_DEVICE_ERROR},
    {win32_error::kCrc, STATUS_DEVICE_DATA_ERROR},
    {win32_error::kMediaChanged, STATUS_MEDIA_CHANGED},
    {win32_error::kUnableToUnloadMedia, STATUS_UNABLE_TO_UNLOAD_MEDIA},
    {win32_error::kWriteProtect, STATUS_MEDIA_WRITE_PROTECTED},
    {win32_error::kNotEnoughMemory, STATUS_INSUFFICIENT_RESOURCES},
    {win32_error::kNoSystemResources, STATUS_INSUFFICIENT_RESOURCES},
};

struct Win32OpenError {
  std::uint32_t error;
  OpenErrorMeaning meaning;
};

// A changer without its driver has no device name: the class driver makes it.
constexpr const char* kNoChanger =
    "is the changer's driver installed? tqchanger list shows the changers this machine has";

// A row that gives no hint leaves it nullptr, and openErrorMessage then ends with the system's
// text.
constexpr Win32OpenError kOpenErrors[] = {
    {win32_error::kFileNotFound, {OpenFailure::CannotOpen, "no such device", kNoChanger}},
    {win32_error::kPathNotFound, {OpenFailure::CannotOpen, "no such device", kNoChanger}},
    {win32_error::kAccessDenied,
     {OpenFailure::CannotOpen, "access denied (another program has it open, or this user may not use it)"}},
    {win32_error::kInvalidFunction, {OpenFailure::NotAChanger, "not a changer"}},
    {win32_error::kNotSupported, {OpenFailure::NotAChanger, "not a changer"}},
    {win32_error::kNotReady, {OpenFailure::CannotOpen, "the device is not ready"}},
};

constexpr std::string_view kDevicePrefix = "\\\\.\\";  // \\.\ of the Win32 device namespace
constexpr std::string_view kChangerWord = "changer";
constexpr std::string_view kShortPrefix = "changer:";
// Bounds the number to 9999, which also keeps std::stoul in changerPathsAmong from overflowing.
constexpr std::size_t kMaxNumberDigits = 4;

// Digits alone pass, so a sign or a blank that std::stoul would accept is refused here. Leading
// zeros pass: "007" is a number.
bool changerNumber(std::string_view digits) {
  return !digits.empty() && digits.size() <= kMaxNumberDigits &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Device names are not case-sensitive on Windows.
bool startsWithFolded(std::string_view text, std::string_view prefix) {
  // The size is compared first because std::equal reads as many characters of the text as the
  // prefix has.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // std::tolower is undefined for a negative char, hence the casts: a UTF-8 name may hold
           // bytes above 127.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// IOCTL_STORAGE_QUERY_PROPERTY: in, a STORAGE_PROPERTY_QUERY of the device's
// own descriptor (property 0) in its standard form (query type 0); out, the
// STORAGE_DEVICE_DESCRIPTOR, whose strings follow its fixed part.
constexpr ULONG kStorageBase = 0x2D;
// Works out as 0x2D << 16 | 0x0500 << 2 = 0x002D1400; the method and access bits are zero.
constexpr ULONG kStorageQueryProperty = CTL_CODE(kStorageBase, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::size_t kPropertyQueryLength = 12;  // two ULONGs and a byte of parameters, padded
constexpr std::size_t kSerialOffsetAt = 24;       // SerialNumberOffset, a ULONG
constexpr std::size_t kDescriptorRoom = 1024;

// Put together byte by byte, so the pointer needs no alignment: 30 01 00 00 (hex) gives 0x130.
std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::string_view withoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // For "  AB12 " the first non-blank is at 2 and the last at 5, so 5 + 1 - 2 = 4 characters are
  // kept.
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// The descriptor's serial number, a string ended by a NUL; empty without one.
std::string_view descriptorSerial(std::span<const std::uint8_t> descriptor) {
  if (descriptor.size() < kSerialOffsetAt + 4) return {};
  const std::uint32_t offset = littleEndian32(descriptor.data() + kSerialOffsetAt);
  // An offset below 28 is zero or points into the fixed part, and one at or past the size points
  // outside the answer; both count as no serial number.
  if (offset < kSerialOffsetAt + 4 || offset >= descriptor.size()) return {};
  const auto* text = reinterpret_cast<const char*>(descriptor.data() + offset);
  const std::size_t room = descriptor.size() - offset;
  // Without a NUL the string ends where the descriptor does. The view points into the caller's
  // buffer and lives no longer than it.
  return std::string_view(text, static_cast<std::size_t>(std::find(text, text + room, '\0') - text));
}

}  // namespace

std::optional<std::string> systemSerialNumber(ChangerRequests& changer, std::string_view kept) {
  // A NUL means the record had room left and was not cut, so the device is not asked at all.
  if (kept.find('\0') != std::string_view::npos) return std::nullopt;
  const std::array<std::uint8_t, kPropertyQueryLength> query{};
  std::vector<std::uint8_t> descriptor(kDescriptorRoom);
  const ControlResult answer = changer.control(kStorageQueryProperty, query, descriptor);
  if (!NT_SUCCESS(answer.status)) return std::nullopt;
  // Cut to the bytes the request returned, so that descriptorSerial does not take the untouched
  // rest of the buffer for an answer.
  descriptor.resize(std::min<std::size_t>(answer.information, descriptor.size()));
  const std::string_view system = withoutBlanks(descriptorSerial(descriptor));
  const std::string_view record = withoutBlanks(kept);
  // With a record of 32 non-blank characters, a system number of 40 that begins with them is
  // taken, and one of 32 adds nothing. Blanks are stripped first, so an all-blank record is
  // continued by any non-blank number.
  if (system.size() <= record.size() || !system.starts_with(record)) return std::nullopt;
  // Copied, because the view points into the local descriptor.
  return std::string(system);
}

std::optional<std::string> windowsChangerPath(const std::string& device) {
  std::string_view name = device;
  // This prefix is matched exactly, unlike the word after \\.\, whose case is ignored: "Changer:0"
  // is refused.
  if (name.starts_with(kShortPrefix)) {
    name.remove_prefix(kShortPrefix.size());
  } else if (name.starts_with(kDevicePrefix) && startsWithFolded(name.substr(kDevicePrefix.size()), kChangerWord)) {
    name.remove_prefix(kDevicePrefix.size() + kChangerWord.size());
  } else {
    return std::nullopt;
  }
  if (!changerNumber(name)) return std::nullopt;
  // The word gets one spelling but the digits stay as written: \\.\CHANGER07 becomes
  // \\.\Changer07.
  return std::string(kDevicePrefix) + "Changer" + std::string(name);
}

std::vector<std::string> changerPathsAmong(const std::vector<std::string>& deviceNames) {
  std::vector<std::pair<unsigned long, std::string>> changers;  // by number, as named
  for (const std::string& name : deviceNames) {
    // std::min keeps substr from throwing on a name shorter than the word, such as "C:", which
    // leaves no digits.
    const std::string_view digits = std::string_view(name).substr(std::min(name.size(), kChangerWord.size()));
    if (startsWithFolded(name, kChangerWord) && changerNumber(digits)) {
      const std::string number(digits);
      changers.emplace_back(std::stoul(number), std::string(kDevicePrefix) + "Changer" + number);
    }
  }
  // Sorting by the number puts Changer2 before Changer10, which the order of the text would not.
  std::sort(changers.begin(), changers.end());
  // Needs the sort, as std::unique drops only neighbours. "CHANGER2" and "Changer2" give equal
  // entries and become one; "Changer02" differs in its path and stays.
  changers.erase(std::unique(changers.begin(), changers.end()), changers.end());
  std::vector<std::string> paths;
  for (auto& changer : changers) paths.push_back(std::move(changer.second));
  return paths;
}

OpenErrorMeaning meaningOfOpenError(std::uint32_t error) {
  const auto* row = firstMatchingRow(kOpenErrors, [error](const Win32OpenError& r) { return r.error == error; });
  // An unknown error still gets a failure kind, and its null words make openErrorMessage go
  // straight from the path to the system's text.
  return row == nullptr ? OpenErrorMeaning{OpenFailure::CannotOpen, nullptr} : row->meaning;
}

std::string openErrorMessage(const std::string& path, std::uint32_t error, const std::string& systemText) {
  const OpenErrorMeaning meaning = meaningOfOpenError(error);
  std::string message = path + ": ";
  if (meaning.words != nullptr) message += std::string(meaning.words) + ": ";
  message += systemText;
  if (meaning.hint != nullptr) message += std::string("; ") + meaning.hint;
  return message;
}

// For failures only: no row has error 0, which would come back as STATUS_UNSUCCESSFUL, so
// WindowsChanger::control handles success before it calls this.
NTSTATUS statusOfWin32Error(std::uint32_t error) {
  const auto* row = firstMatchingRow(kErrorStatuses, [error](const Win32ErrorStatus& r) { return r.error == error; });
  return row == nullptr ? STATUS_UNSUCCESSFUL : row->status;
}

}  // namespace tq
