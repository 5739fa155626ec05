// SPDX-License-Identifier: Apache-2.0
#include "host/status_names.h"

#include <cstdio>
#include <optional>

#include "host/rows.h"

namespace tq {
namespace {

struct StatusName {
  NTSTATUS status;
  const char* name;
};

#define TQ_NAME(code) {code, #code}
constexpr StatusName kStatusNames[] = {
    TQ_NAME(STATUS_SUCCESS),
    TQ_NAME(STATUS_DEVICE_OFF_LINE),
    TQ_NAME(STATUS_DEVICE_BUSY),
    TQ_NAME(STATUS_VERIFY_REQUIRED),
    TQ_NAME(STATUS_MEDIA_CHANGED),
    TQ_NAME(STATUS_DEVICE_DOOR_OPEN),
    TQ_NAME(STATUS_UNSUCCESSFUL),
    TQ_NAME(STATUS_NOT_IMPLEMENTED),
    TQ_NAME(STATUS_INFO_LENGTH_MISMATCH),
    TQ_NAME(STATUS_INVALID_PARAMETER),
    TQ_NAME(STATUS_INVALID_DEVICE_REQUEST),
    TQ_NAME(STATUS_BUFFER_TOO_SMALL),
    TQ_NAME(STATUS_DATA_OVERRUN),
    TQ_NAME(STATUS_REVISION_MISMATCH),
    TQ_NAME(STATUS_INSUFFICIENT_RESOURCES),
    TQ_NAME(STATUS_DEVICE_DATA_ERROR),
    TQ_NAME(STATUS_DEVICE_NOT_CONNECTED),
    TQ_NAME(STATUS_MEDIA_WRITE_PROTECTED),
    TQ_NAME(STATUS_DEVICE_NOT_READY),
    TQ_NAME(STATUS_IO_TIMEOUT),
    TQ_NAME(STATUS_UNABLE_TO_UNLOAD_MEDIA),
    TQ_NAME(STATUS_IO_DEVICE_ERROR),
    TQ_NAME(STATUS_SOURCE_ELEMENT_EMPTY),
    TQ_NAME(STATUS_DESTINATION_ELEMENT_FULL),
    TQ_NAME(STATUS_ILLEGAL_ELEMENT_ADDRESS),
};
#undef TQ_NAME

}  // namespace

std::string statusHex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

std::string statusName(NTSTATUS status) {
  const auto* row = firstMatchingRow(kStatusNames, [&](const StatusName& r) { return r.status == status; });
  return row == nullptr ? statusHex(status) : row->name;
}

std::string flagsText(ULONG flags, std::span<const FlagName> names) {
  std::string text;
  ULONG unnamed = flags;
  for (const FlagName& row : names) {
    if (!hasFlag(flags, row.flag)) continue;
    text += (text.empty() ? "" : " | ") + std::string(row.name);
    unnamed &= ~row.flag;
  }
  if (unnamed != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(unnamed));
    text += (text.empty() ? "" : " | ") + std::string(hex);
  }
  return text.empty() ? "0" : text;
}

namespace {

struct CommandName {
  std::uint8_t operationCode;
  const char* name;
};

constexpr CommandName kCommandNames[] = {
    {0x00, "TEST UNIT READY"},
    {0x07, "INITIALIZE ELEMENT STATUS"},
    {0x12, "INQUIRY"},
    {0x1A, "MODE SENSE"},
    {0x1B, "OPEN/CLOSE IMPORT/EXPORT ELEMENT"},
    {0x1D, "SEND DIAGNOSTIC"},
    {0x1E, "PREVENT ALLOW MEDIUM REMOVAL"},
    {0x2B, "POSITION TO ELEMENT"},
    {0x37, "INITIALIZE ELEMENT STATUS WITH RANGE"},
    {0xA5, "MOVE MEDIUM"},
    {0xA6, "EXCHANGE MEDIUM"},
    {0xB8, "READ ELEMENT STATUS"},
};

struct PageName {
  std::uint8_t operationCode;
  std::uint8_t page;
  const char* name;
};

constexpr PageName kPageNames[] = {
    {0x1A, 0x1D, "element address assignment"},
    {0x1A, 0x1E, "transport geometry"},
    {0x1A, 0x1F, "device capabilities"},
    {0x12, 0x80, "unit serial number"},
};

constexpr std::uint8_t kModeSense = 0x1A;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kModePageMask = 0x3F;
constexpr std::uint8_t kVitalProductData = 0x01;

std::string hexByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// The page a MODE SENSE or an INQUIRY with EVPD asks for.
std::optional<std::uint8_t> pageOf(std::span<const std::uint8_t> cdb) {
  if (cdb.size() < 3) return std::nullopt;
  if (cdb[0] == kModeSense) return static_cast<std::uint8_t>(cdb[2] & kModePageMask);
  if (cdb[0] == kInquiry && (cdb[1] & kVitalProductData) != 0) return cdb[2];
  return std::nullopt;
}

}  // namespace

std::string commandName(std::span<const std::uint8_t> cdb) {
  if (cdb.empty()) return "an empty command";
  const auto* command =
      firstMatchingRow(kCommandNames, [&](const CommandName& row) { return row.operationCode == cdb[0]; });
  std::string name = command != nullptr ? command->name : "command " + hexByte(cdb[0]);
  if (const auto page = pageOf(cdb)) {
    name += " of page " + hexByte(*page);
    const auto* known = firstMatchingRow(kPageNames, [&](const PageName& row) {
      return row.operationCode == cdb[0] && row.page == *page;
    });
    if (known != nullptr) name += std::string(" (") + known->name + ")";
  }
  return name;
}

namespace {

struct AttentionName {
  std::uint8_t asc;
  std::uint8_t ascq;
  const char* meaning;
};

// The unit attentions a medium changer reports, in the standard's words.
constexpr AttentionName kUnitAttentions[] = {
    {0x28, 0x00, "not ready to ready change, medium may have changed"},
    {0x28, 0x01, "import or export element accessed"},
    {0x29, 0x00, "power on, reset, or bus device reset occurred"},
    {0x29, 0x01, "power on occurred"},
    {0x29, 0x02, "SCSI bus reset occurred"},
    {0x29, 0x03, "bus device reset function occurred"},
    {0x29, 0x04, "device internal reset"},
    {0x29, 0x07, "I_T nexus loss occurred"},
    {0x2A, 0x01, "mode parameters changed"},
    {0x2A, 0x03, "reservations preempted"},
    {0x2A, 0x04, "reservations released"},
    {0x2A, 0x05, "registrations preempted"},
    {0x2F, 0x00, "commands cleared by another initiator"},
    {0x3B, 0x12, "medium magazine removed"},
    {0x3B, 0x13, "medium magazine inserted"},
    {0x3F, 0x00, "target operating conditions have changed"},
    {0x3F, 0x01, "microcode has been changed"},
    {0x3F, 0x03, "inquiry data has changed"},
    {0x3F, 0x0E, "reported luns data has changed"},
};

}  // namespace

const char* unitAttentionMeaning(std::uint8_t asc, std::uint8_t ascq) {
  const auto* row =
      firstMatchingRow(kUnitAttentions, [&](const AttentionName& r) { return r.asc == asc && r.ascq == ascq; });
  return row == nullptr ? nullptr : row->meaning;
}

namespace {
// The types a changer's neighbours on the bus report.
constexpr DeviceTypeNames kDeviceTypes[] = {
    {0x00, "disk", "direct access block device"},
    {0x01, "tape", "sequential access device"},
    {0x02, "printer", "printer device"},
    {0x03, "processor", "processor"},
    {0x04, "write-once", "write-once device"},
    {0x05, "CD/DVD", "CD/DVD device"},
    {0x07, "optical memory", "optical memory device"},
    {0x08, "medium changer", "medium changer"},
    {0x0C, "storage array controller", "storage array controller"},
    {0x0D, "enclosure", "enclosure services device"},
    {0x1F, "no known type", "unknown or no device type"},
};
}  // namespace

const DeviceTypeNames* deviceTypeNames(std::uint8_t type) {
  return firstMatchingRow(kDeviceTypes, [&](const DeviceTypeNames& row) { return row.type == type; });
}

}  // namespace tq
