// SPDX-License-Identifier: Apache-2.0
#include "cli/errors.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>

#include "host/sense.h"
#include "host/status_names.h"
#include "scsi/rows.h"

namespace tq::cli {
namespace {

// What a failed request leaves behind.
enum class Outcome : std::uint8_t {
  Undone,   // refused before anything moved
  Unknown,  // the library may have done some or all of it
};

struct StatusRow {
  NTSTATUS status;
  ExitCode code;
  const char* sentence;
  Outcome outcome = Outcome::Undone;
};

constexpr StatusRow kStatusRows[] = {
    {STATUS_ILLEGAL_ELEMENT_ADDRESS, ExitCode::ElementOutOfRange, "the library has no element of that number"},
    // The platform's class driver may pass these on from another changer's driver.
    {STATUS_SOURCE_ELEMENT_EMPTY, ExitCode::DeviceError, "source element is empty"},
    {STATUS_DESTINATION_ELEMENT_FULL, ExitCode::DeviceError, "destination element is full"},
    {STATUS_DEVICE_NOT_READY, ExitCode::NotReady, "the library is not ready"},
    {STATUS_DEVICE_DOOR_OPEN, ExitCode::NotReady, "the library's door is open"},
    {STATUS_DEVICE_OFF_LINE, ExitCode::NotReady, "the library is offline"},
    {STATUS_DEVICE_BUSY, ExitCode::NotReady, "the library is busy"},
    // Also a connection lost while the library worked.
    {STATUS_DEVICE_NOT_CONNECTED, ExitCode::NotReady, "the library reports that it is not connected",
     Outcome::Unknown},
    {STATUS_IO_TIMEOUT, ExitCode::Transport, "the library did not answer in time", Outcome::Unknown},
    {STATUS_INVALID_DEVICE_REQUEST, ExitCode::DeviceError, "the library refused the request"},
    {STATUS_INVALID_PARAMETER, ExitCode::DeviceError, "the driver refused the request for that element or this model"},
    {STATUS_UNABLE_TO_UNLOAD_MEDIA, ExitCode::DeviceError, "the library cannot release the medium"},
    {STATUS_MEDIA_WRITE_PROTECTED, ExitCode::DeviceError, "the library refused the command: its data is protected"},
    {STATUS_MEDIA_CHANGED, ExitCode::DeviceError,
     "the library's media or settings changed during the request; run the command again"},
    {STATUS_DATA_OVERRUN, ExitCode::DeviceError, "the library sent a different amount of data than asked for"},
    {STATUS_INSUFFICIENT_RESOURCES, ExitCode::DeviceError,
     "the driver ran out of memory or could not read the library's element addresses"},
    // Also an aborted command, and one that failed without saying why.
    {STATUS_IO_DEVICE_ERROR, ExitCode::DeviceError, "the library reported a hardware error", Outcome::Unknown},
    {STATUS_DEVICE_DATA_ERROR, ExitCode::DeviceError, "the library reported a medium error", Outcome::Unknown},
    {STATUS_INFO_LENGTH_MISMATCH, ExitCode::DeviceError, "the class driver refused the size of the request"},
    {STATUS_BUFFER_TOO_SMALL, ExitCode::DeviceError, "the class driver refused the size of the request"},
};

namespace asc = scsi::asc;
namespace opcode = scsi::opcode;
namespace sense_key = scsi::sense_key;

// The additional sense a row matches: either of the code and its qualifier may be any.
struct SensePattern {
  static constexpr int kAny = -1;
  int asc = kAny;
  int ascq = kAny;
  constexpr SensePattern() = default;
  // A code and qualifier match themselves alone.
  constexpr SensePattern(scsi::AdditionalSense code) : asc(code.asc), ascq(code.ascq) {}
  constexpr explicit SensePattern(std::uint8_t anyQualifierOf) : asc(anyQualifierOf) {}
  bool matches(const SenseFields& fields) const {
    return (asc == kAny || asc == fields.asc) && (ascq == kAny || ascq == fields.ascq);
  }
};

// Which element a sentence of the sense data is said of.
enum class About : std::uint8_t {
  Pointed,      // the element the field pointer names, when it does: "DEST1 slot:1 is empty"
  SourceDrive,  // the drive a medium was to be taken out of: "drive:1 still holds its tape"
};

struct SenseRow {
  NTSTATUS status;
  std::uint8_t senseKey;
  SensePattern codes;
  const char* sentence;
  // Said of the element the sense data points at ("DEST1 slot:1 is empty"),
  // where the sentence names a role that would mislead (the first destination
  // of an exchange is also a source); nullptr to prefix the sentence with it.
  // For About::SourceDrive, what follows the drive's name; the row holds only
  // for a request that takes a medium out of a drive.
  const char* aboutElement = nullptr;
  About about = About::Pointed;
  std::optional<ExitCode> code = std::nullopt;  // when not the status's own
};

constexpr const char* kStillHoldsItsTape =
    " still holds its tape: unload it in the drive first, e.g. `mt -f /dev/nst0 offline`";

// Where one status covers several causes, the sense data tells them apart.
constexpr SenseRow kSenseRows[] = {
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kDestinationElementFull,
     "destination element is full", "is full"},
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kSourceElementEmpty, "source element is empty",
     "is empty"},
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kMagazineNotAccessible,
     "the import/export element is open to the operator", "is open to the operator"},
    // A drive that has loaded its tape keeps it until it is told to eject it;
    // libraries refuse the robot with one of these. 3Bh/90h is a vendor's code.
    {STATUS_UNABLE_TO_UNLOAD_MEDIA, sense_key::kIllegalRequest, asc::kUnloadTapeFailure, "", kStillHoldsItsTape,
     About::SourceDrive, ExitCode::NotReady},
    {STATUS_DEVICE_NOT_READY, sense_key::kNotReady, asc::kMediumRemovalPrevented, "", kStillHoldsItsTape,
     About::SourceDrive, ExitCode::NotReady},
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kVendorDriveNotUnloaded, "",
     " may still hold its tape (the library's vendor-specific 3Bh/90h): unload it in the drive first, e.g. "
     "`mt -f /dev/nst0 offline`",
     About::SourceDrive, ExitCode::NotReady},
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kMediumRemovalPrevented,
     "medium removal is prevented (the library is locked)"},
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kInvalidElementAddress,
     "the library has no element at that address"},
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kInvalidOpcode,
     "the library does not support this command"},
    {STATUS_INVALID_DEVICE_REQUEST, sense_key::kIllegalRequest, asc::kInvalidFieldInCdb,
     "the library cannot do that with these elements (a field of the command was refused)"},
    {STATUS_IO_DEVICE_ERROR, sense_key::kHardwareError, SensePattern(scsi::asc_family::kDiagnosticFailure),
     "the library's self-test failed"},
    {STATUS_IO_DEVICE_ERROR, sense_key::kUnitAttention, {}, "the library kept reporting a unit attention"},
    {STATUS_IO_DEVICE_ERROR, sense_key::kAbortedCommand, {}, "the library aborted the command"},
    {STATUS_IO_DEVICE_ERROR, sense_key::kNoSense, {}, "the library failed the command without saying why"},
    {STATUS_DEVICE_NOT_READY, sense_key::kNotReady, asc::kBecomingReady, "the library is becoming ready"},
    {STATUS_DEVICE_NOT_READY, sense_key::kNotReady, asc::kNotReadyManualIntervention,
     "the library needs an operator (manual intervention required)"},
};

// What a sense key says by itself, for codes that only the library's maker
// can read (ASC or ASCQ 80h to FFh): those are shown as numbers.
struct SenseKeySentence {
  std::uint8_t senseKey;
  const char* sentence;
};

constexpr SenseKeySentence kSenseKeySentences[] = {
    {sense_key::kNotReady, "the library is not ready"},
    {sense_key::kMediumError, "the library reported a medium error"},
    {sense_key::kHardwareError, "the library reported a hardware error"},
    {sense_key::kIllegalRequest, "the library refused the request"},
    {sense_key::kUnitAttention, "the library reported a unit attention"},
    {sense_key::kAbortedCommand, "the library aborted the command"},
};
constexpr std::uint8_t kFirstVendorCode = 0x80;

// The SCSI statuses that say why a command was not carried out.
struct ScsiStatusRow {
  std::uint8_t status;
  ExitCode code;
  const char* sentence;
};

constexpr ScsiStatusRow kScsiStatusRows[] = {
    {scsi::status::kBusy, ExitCode::NotReady, "the library is busy"},
    {scsi::status::kReservationConflict, ExitCode::NotReady, "the library is reserved by another host"},
};

// What a command that moves the robot is called in a sentence.
struct CommandNoun {
  std::uint8_t operationCode;
  const char* noun;
};

constexpr CommandNoun kCommandNouns[] = {
    {opcode::kMoveMedium, "the move"},
    {opcode::kExchangeMedium, "the exchange"},
    {opcode::kPositionToElement, "the positioning"},
    {opcode::kInitializeElementStatus, "the inventory"},
    {opcode::kInitializeElementStatusWithRange, "the inventory"},
    {opcode::kOpenCloseImportExport, "the open or close"},
    {opcode::kSendDiagnostic, "the self-test"},
};

// The element address fields of the commands that name elements: the CDB
// byte each begins at, and which element of the request it carries.
struct ElementField {
  std::uint8_t operationCode;
  std::uint16_t cdbByte;
  std::size_t element;  // index into the verb's RequestElements
  bool source = false;  // the robot takes a medium out of it
};

constexpr ElementField kElementFields[] = {
    {opcode::kMoveMedium, 2, 0},
    {opcode::kMoveMedium, 4, 1, true},
    {opcode::kMoveMedium, 6, 2},
    {opcode::kExchangeMedium, 2, 0},
    {opcode::kExchangeMedium, 4, 1, true},
    {opcode::kExchangeMedium, 6, 2, true},  // the first destination gives its medium to the second
    {opcode::kExchangeMedium, 8, 3},
    {opcode::kPositionToElement, 2, 0},
    {opcode::kPositionToElement, 4, 1},
};

std::string seconds(std::uint32_t value) { return std::to_string(value) + " s"; }

std::string commandNoun(std::span<const std::uint8_t> cdb) {
  const auto* row = cdb.empty() ? nullptr : firstMatchingRow(kCommandNouns, [&](const CommandNoun& r) {
    return r.operationCode == cdb[0];
  });
  return row == nullptr ? "the command" : row->noun;
}

std::string transportSentence(const LastAnswer& last) {
  switch (last.error) {
    case TransportError::None: break;  // not a failure: explain() asks about failures alone
    case TransportError::Timeout: {
      const std::string within = last.timeoutSeconds == 0 ? "in time" : "within " + seconds(last.timeoutSeconds);
      if (!movesTheRobot(last.cdb)) return "the library did not answer " + within;
      return "the library did not answer " + within +
             "; its robot may still be moving: look with `status` before trying again";
    }
    case TransportError::Disconnected: return "the connection to the library is lost";
    case TransportError::Refused: return "the transport refused the command";
    case TransportError::Dropped:
      return "the connection to the library was lost after " + commandNoun(last.cdb) + " was sent";
    case TransportError::Interrupted: return "the tool stopped waiting for the answer";
  }
  return "the transport failed";
}

// The sense keys with which a library refuses a command before any of it runs:
// NOT READY, ILLEGAL REQUEST, UNIT ATTENTION, DATA PROTECT.
constexpr std::uint8_t kRefusingSenseKeys[] = {sense_key::kNotReady, sense_key::kIllegalRequest,
                                                sense_key::kUnitAttention, sense_key::kDataProtect};

const StatusRow* statusRow(NTSTATUS status) {
  return firstMatchingRow(kStatusRows, [&](const StatusRow& r) { return r.status == status; });
}

// The element of the request whose field of the command the sense data points at.
const RequestElement* pointedAt(const LastAnswer& last, const SenseFields& codes,
                                const std::vector<RequestElement>& elements) {
  if (!codes.cdbByte || last.cdb.empty()) return nullptr;
  const auto* field = firstMatchingRow(kElementFields, [&](const ElementField& f) {
    return f.operationCode == last.cdb[0] && f.cdbByte == *codes.cdbByte && f.element < elements.size();
  });
  return field == nullptr ? nullptr : &elements[field->element];
}

// The drive the request takes a medium out of: the one the sense data points
// at, else the first source of the command that is a drive.
const RequestElement* sourceDrive(const LastAnswer& last, const SenseFields& codes,
                                  const std::vector<RequestElement>& elements) {
  const auto isDrive = [](const RequestElement* e) { return e != nullptr && e->element.ElementType == ChangerDrive; };
  if (const RequestElement* pointed = pointedAt(last, codes, elements); isDrive(pointed)) return pointed;
  if (last.cdb.empty()) return nullptr;
  for (const ElementField& field : kElementFields) {
    if (field.operationCode != last.cdb[0] || !field.source || field.element >= elements.size()) continue;
    if (isDrive(&elements[field.element])) return &elements[field.element];
  }
  return nullptr;
}

struct SenseMatch {
  const SenseRow* row = nullptr;
  const RequestElement* about = nullptr;  // for About::SourceDrive
};

SenseMatch senseRow(NTSTATUS status, const LastAnswer& last, const SenseFields& codes,
                    const std::vector<RequestElement>& elements) {
  for (const SenseRow& row : kSenseRows) {
    if (row.status != status || row.senseKey != codes.key || !row.codes.matches(codes)) continue;
    if (row.about == About::Pointed) return {&row, nullptr};
    if (const RequestElement* drive = sourceDrive(last, codes, elements)) return {&row, drive};
  }
  return {};
}

std::string hexByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// "the library is not ready (vendor-specific 04h/8Eh)", or nullopt for codes of the standards.
std::optional<std::string> vendorSpecific(const SenseFields& codes) {
  if (codes.asc < kFirstVendorCode && codes.ascq < kFirstVendorCode) return std::nullopt;
  const auto* row =
      firstMatchingRow(kSenseKeySentences, [&](const SenseKeySentence& r) { return r.senseKey == codes.key; });
  return std::string(row != nullptr ? row->sentence : "the command failed") + " (vendor-specific " +
         hexByte(codes.asc) + "/" + hexByte(codes.ascq) + ")";
}

}  // namespace

const char* className(ExitCode code) {
  switch (code) {
    case ExitCode::Success:
      return "success";
    case ExitCode::Failure:
      return "failure";
    case ExitCode::Usage:
      return "usage";
    case ExitCode::ElementOutOfRange:
      return "element-out-of-range";
    case ExitCode::NotReady:
      return "not-ready";
    case ExitCode::DeviceError:
      return "device-error";
    case ExitCode::Transport:
      return "transport";
    case ExitCode::Output:
      return "output";
    case ExitCode::Interrupted:
      return "interrupted";
    case ExitCode::Terminated:
      return "terminated";
  }
  return "failure";
}

LastAnswer answerTo(std::span<const std::uint8_t> cdb, const ScsiResult& result, std::uint32_t timeoutSeconds) {
  // The tool's record sits below the class driver: its sense is made fixed format the same way.
  return LastAnswer{
      true, result.error, result.detail, normalisedSense(result.sense), {cdb.begin(), cdb.end()}, result.status,
      timeoutSeconds};
}

ScsiResult RecordingTransport::execute(const ScsiCommand& command) {
  ScsiResult result = inner_.execute(command);
  last_ = answerTo(command.cdb, result, command.timeoutSeconds);
  return result;
}

Explanation explain(NTSTATUS status, const LastAnswer& last, const std::vector<RequestElement>& elements) {
  if (last.seen && last.error != TransportError::None) {
    std::string sentence = transportSentence(last);
    if (!last.detail.empty()) sentence += " (" + last.detail + ")";
    return {ExitCode::Transport, sentence};
  }
  if (last.seen) {
    const auto* row =
        firstMatchingRow(kScsiStatusRows, [&](const ScsiStatusRow& r) { return r.status == last.status; });
    if (row != nullptr) return {row->code, row->sentence};
  }
  Explanation explanation{ExitCode::DeviceError, "the operation failed"};
  if (const StatusRow* row = statusRow(status)) explanation = {row->code, row->sentence};
  const auto codes = last.seen ? readSense(last.sense) : std::nullopt;
  if (!codes) return explanation;
  const SenseMatch match = senseRow(status, last, *codes, elements);
  const SenseRow* sense = match.row;
  if (sense != nullptr && sense->code) explanation.code = *sense->code;
  if (match.about != nullptr) {
    explanation.sentence = elementName(match.about->element) + sense->aboutElement;
    return explanation;
  }
  if (sense != nullptr) {
    explanation.sentence = sense->sentence;
  } else if (auto numbers = vendorSpecific(*codes)) {
    explanation.sentence = std::move(*numbers);
  }
  if (const RequestElement* culprit = pointedAt(last, *codes, elements)) {
    const std::string named = culprit->role + " " + elementName(culprit->element);
    explanation.sentence = sense != nullptr && sense->aboutElement != nullptr
                               ? named + " " + sense->aboutElement
                               : named + ": " + explanation.sentence;
  }
  return explanation;
}

ExitCode stoppedBy(int signal) { return signal == SIGINT ? ExitCode::Interrupted : ExitCode::Terminated; }

bool mayHaveActed(NTSTATUS status, const LastAnswer& last) {
  if (last.seen && last.error == TransportError::Refused) return false;  // never sent
  if (const auto codes = last.seen ? readSense(last.sense) : std::nullopt) {
    return firstMatchingRow(kRefusingSenseKeys, [&](std::uint8_t key) { return key == codes->key; }) == nullptr;
  }
  const StatusRow* row = statusRow(status);
  return row == nullptr || row->outcome == Outcome::Unknown;
}

std::string statusText(NTSTATUS status) {
  const std::string name = statusName(status);
  const std::string hex = statusHex(status);
  return name == hex ? hex : name + " " + hex;
}

Failure operationFailure(const std::string& what, NTSTATUS status, const LastAnswer& last,
                         const std::vector<RequestElement>& elements, const std::string& note) {
  const Explanation explanation = explain(status, last, elements);
  return Failure(explanation.code, what + ": " + explanation.sentence + note + " (" + statusText(status) + ")",
                 status);
}

}  // namespace tq::cli
