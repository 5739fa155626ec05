// SPDX-License-Identifier: Apache-2.0
#include "host/status_names.h"

#include <cstdio>
#include <optional>

#include "scsi/codes.h"
#include "scsi/rows.h"

namespace tq {
namespace {

// Turns numeric codes into text for messages: platform statuses, flag words, SCSI commands, unit
// attentions and device types. Most of the lookups search a constant table for a matching row;
// when none is found, statuses, leftover flag bits and operation codes fall back to hex, while
// unit attentions and device types give null for the caller to handle. The tables are constant and
// nothing is kept between calls.
struct StatusName {
  NTSTATUS status;
  const char* name;
};

// The # operator takes the argument's spelling before macro expansion, so the text is the
// constant's name and not its value. Wrapping this in another macro would expand the constant
// first and lose the name.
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
    TQ_NAME(STATUS_CANCELLED),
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
  // NTSTATUS is signed, so it is cast for %X. The text is always ten characters and a terminator,
  // which fits the buffer.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

std::string statusName(NTSTATUS status) {
  const auto* row = firstMatchingRow(kStatusNames, [&](const StatusName& r) { return r.status == status; });
  return row == nullptr ? statusHex(status) : row->name;
}

// Named flags come out in table order, not bit order, and the bits left over follow as one hex
// number.
std::string flagsText(ULONG flags, std::span<const FlagName> names) {
  std::string text;
  ULONG unnamed = flags;
  for (const FlagName& row : names) {
    // The test is against the full flags, not against what is still unnamed, because names may
    // share bits. Two Features1 flags both carry the top bit, and the second must still match
    // after the first has cleared it from unnamed.
    if (!hasFlag(flags, row.flag)) continue;
    text += (text.empty() ? "" : " | ") + std::string(row.name);
    unnamed &= ~row.flag;
  }
  // A Features1 word of 0x80000000 alone matches no name, as each needs its other bit as well, and
  // is printed here as that number.
  if (unnamed != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(unnamed));
    text += (text.empty() ? "" : " | ") + std::string(hex);
  }
  return text.empty() ? "0" : text;
}

namespace {

namespace opcode = scsi::opcode;

// Rows are keyed by the operation code, the first byte of the CDB.
struct CommandName {
  std::uint8_t operationCode;
  const char* name;
};

constexpr CommandName kCommandNames[] = {
    {opcode::kTestUnitReady, "TEST UNIT READY"},
    {opcode::kInitializeElementStatus, "INITIALIZE ELEMENT STATUS"},
    {opcode::kInquiry, "INQUIRY"},
    {opcode::kModeSense6, "MODE SENSE"},
    {opcode::kOpenCloseImportExport, "OPEN/CLOSE IMPORT/EXPORT ELEMENT"},
    {opcode::kSendDiagnostic, "SEND DIAGNOSTIC"},
    {opcode::kPreventAllowMediumRemoval, "PREVENT ALLOW MEDIUM REMOVAL"},
    {opcode::kPositionToElement, "POSITION TO ELEMENT"},
    {opcode::kInitializeElementStatusWithRange, "INITIALIZE ELEMENT STATUS WITH RANGE"},
    {opcode::kMoveMedium, "MOVE MEDIUM"},
    {opcode::kExchangeMedium, "EXCHANGE MEDIUM"},
    {opcode::kReadElementStatus, "READ ELEMENT STATUS"},
};

// The operation code is part of the key because mode pages and vital product data pages are
// numbered separately: the same page number means different things to MODE SENSE and INQUIRY.
struct PageName {
  std::uint8_t operationCode;
  std::uint8_t page;
  const char* name;
};

constexpr PageName kPageNames[] = {
    {opcode::kModeSense6, scsi::mode_page::kElementAddressAssignment, "element address assignment"},
    {opcode::kModeSense6, scsi::mode_page::kTransportGeometry, "transport geometry"},
    {opcode::kModeSense6, scsi::mode_page::kDeviceCapabilities, "device capabilities"},
    {opcode::kInquiry, scsi::vpd_page::kUnitSerialNumber, "unit serial number"},
};

std::string hexByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// The page a MODE SENSE or an INQUIRY with EVPD asks for.
std::optional<std::uint8_t> pageOf(std::span<const std::uint8_t> cdb) {
  using namespace scsi::cdb_field;
  // Guards the reads below; a truncated CDB is then named by its operation code alone.
  if (cdb.size() <= kPageCodeByte) return std::nullopt;
  // The top two bits of this byte are the page control field, not the page: 9Dh asks for page 1Dh.
  if (cdb[0] == opcode::kModeSense6) return static_cast<std::uint8_t>(cdb[kPageCodeByte] & kModePageCodeMask);
  // Without EVPD an INQUIRY asks for the standard data, so its page byte is not reported.
  if (cdb[0] == opcode::kInquiry && (cdb[kEvpdByte] & kEvpd) != 0) return cdb[kPageCodeByte];
  return std::nullopt;
}

}  // namespace

// The CDB 12h 01h 80h gives "INQUIRY of page 80h (unit serial number)". A page without a row keeps
// its number and gets no parenthesis, and an operation code of C0h without a row gives "command
// C0h".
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

// The code holds both the additional sense code and its qualifier, since the qualifier alone can
// change the meaning.
struct AttentionName {
  scsi::AdditionalSense code;
  const char* meaning;
};

// The unit attentions a medium changer reports, in the standard's words.
constexpr AttentionName kUnitAttentions[] = {
    {scsi::asc::kNotReadyToReadyChange, "not ready to ready change, medium may have changed"},
    {scsi::asc::kImportExportAccessed, "import or export element accessed"},
    {scsi::asc::kPowerOn, "power on, reset, or bus device reset occurred"},
    {scsi::asc::kPowerOnOccurred, "power on occurred"},
    {scsi::asc::kBusReset, "SCSI bus reset occurred"},
    {scsi::asc::kBusDeviceReset, "bus device reset function occurred"},
    {scsi::asc::kDeviceInternalReset, "device internal reset"},
    {scsi::asc::kNexusLoss, "I_T nexus loss occurred"},
    {scsi::asc::kModeParametersChanged, "mode parameters changed"},
    {scsi::asc::kReservationsPreempted, "reservations preempted"},
    {scsi::asc::kReservationsReleased, "reservations released"},
    {scsi::asc::kRegistrationsPreempted, "registrations preempted"},
    {scsi::asc::kCommandsCleared, "commands cleared by another initiator"},
    {scsi::asc::kMagazineRemoved, "medium magazine removed"},
    {scsi::asc::kMagazineInserted, "medium magazine inserted"},
    {scsi::asc::kOperatingConditionsChanged, "target operating conditions have changed"},
    {scsi::asc::kMicrocodeChanged, "microcode has been changed"},
    {scsi::asc::kInquiryDataChanged, "inquiry data has changed"},
    {scsi::asc::kReportedLunsChanged, "reported luns data has changed"},
};

}  // namespace

const char* unitAttentionMeaning(std::uint8_t asc, std::uint8_t ascq) {
  const scsi::AdditionalSense code{asc, ascq};
  // Both bytes must match: 28h/00h is the ready change and 28h/01h the import or export access. A
  // known code with an unlisted qualifier gives null and not a near match.
  const auto* row = firstMatchingRow(kUnitAttentions, [&](const AttentionName& r) { return r.code == code; });
  return row == nullptr ? nullptr : row->meaning;
}

namespace {
// The types a changer's neighbours on the bus report.
constexpr DeviceTypeNames kDeviceTypes[] = {
    {scsi::device_type::kDirectAccess, "disk", "direct access block device"},
    {scsi::device_type::kSequentialAccess, "tape", "sequential access device"},
    {scsi::device_type::kPrinter, "printer", "printer device"},
    {scsi::device_type::kProcessor, "processor", "processor"},
    {scsi::device_type::kWriteOnce, "write-once", "write-once device"},
    {scsi::device_type::kCdDvd, "CD/DVD", "CD/DVD device"},
    {scsi::device_type::kOpticalMemory, "optical memory", "optical memory device"},
    {scsi::device_type::kMediumChanger, "medium changer", "medium changer"},
    {scsi::device_type::kStorageArrayController, "storage array controller", "storage array controller"},
    {scsi::device_type::kEnclosureServices, "enclosure", "enclosure services device"},
    {scsi::device_type::kUnknown, "no known type", "unknown or no device type"},
};
}  // namespace

// Expects the bare device type. The first INQUIRY byte also carries the peripheral qualifier in
// its top three bits, so 68h would not match the medium changer's 08h. The pointer returned is
// into the constant table and stays valid for the program's life.
const DeviceTypeNames* deviceTypeNames(std::uint8_t type) {
  return firstMatchingRow(kDeviceTypes, [&](const DeviceTypeNames& row) { return row.type == type; });
}

}  // namespace tq
