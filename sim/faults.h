// SPDX-License-Identifier: Apache-2.0
// Faults that can be injected into the simulated library. They are part of its
// persisted state, so a fault set by one process is seen by the next one.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "sim/config.h"
#include "sim/scsi.h"

namespace tq::sim {

// Lasting conditions, in the order of precedence when several hold.
// NotConnected, Offline and DoorOpen make TEST UNIT READY and every command
// that needs the robot (moves, exchanges, positioning, inventory scans,
// opening/closing import/export elements, self-test) end with NOT READY;
// INQUIRY, REQUEST SENSE, MODE SENSE, READ ELEMENT STATUS and PREVENT ALLOW
// MEDIUM REMOVAL still answer. SelfTestFailure fails SEND DIAGNOSTIC's
// self-test with HARDWARE ERROR. AbortedMove carries out every MOVE MEDIUM and
// EXCHANGE MEDIUM, then ends it with ABORTED COMMAND, as a library does that
// loses a command's end after its robot did the work. VoltagAborted ends a
// READ ELEMENT STATUS that asks for volume tags with ABORTED COMMAND, as some
// libraries refuse the tags they cannot read, while one that asks for drive
// identifiers too is answered (with the tags the layout makes room for).
// Reserved: another initiator holds a reservation, and every command but
// INQUIRY, REQUEST SENSE and RELEASE ends with RESERVATION CONFLICT (no sense data).
enum class Condition : std::uint8_t {
  NotConnected,
  Offline,
  DoorOpen,
  SelfTestFailure,
  AbortedMove,
  VoltagAborted,
  Reserved,
};

struct ConditionInfo {
  Condition condition;
  // "not-connected", "offline", "door-open", "selftest-failure", "aborted-move", "voltag-aborted", "reserved"
  const char* name;
  std::uint8_t senseKey;
  AdditionalSense code;
};
inline constexpr std::array<ConditionInfo, 7> kConditions = {{
    {Condition::NotConnected, "not-connected", sense_key::kNotReady, asc::kNotReadyNotConnected},
    {Condition::Offline, "offline", sense_key::kNotReady, asc::kNotReadyOffline},
    {Condition::DoorOpen, "door-open", sense_key::kNotReady, asc::kNotReadyDoorOpen},
    {Condition::SelfTestFailure, "selftest-failure", sense_key::kHardwareError, asc::kDiagnosticFailure},
    {Condition::AbortedMove, "aborted-move", sense_key::kAbortedCommand, asc::kNoAdditionalSense},
    {Condition::VoltagAborted, "voltag-aborted", sense_key::kAbortedCommand, asc::kNoAdditionalSense},
    {Condition::Reserved, "reserved", sense_key::kNoSense, asc::kNoAdditionalSense},
}};

// Unit attentions are queued and each is reported once, oldest first.
enum class UnitAttention : std::uint8_t { PowerOn, NotReadyToReady, ImportExportAccessed, ModeParametersChanged };

struct UnitAttentionInfo {
  UnitAttention attention;
  const char* name;  // "power-on", "not-ready-to-ready", "ie-accessed", "mode-changed"
  AdditionalSense code;
};
inline constexpr std::array<UnitAttentionInfo, 4> kUnitAttentions = {{
    {UnitAttention::PowerOn, "power-on", asc::kPowerOn},
    {UnitAttention::NotReadyToReady, "not-ready-to-ready", asc::kNotReadyToReadyChange},
    {UnitAttention::ImportExportAccessed, "ie-accessed", asc::kImportExportAccessed},
    {UnitAttention::ModeParametersChanged, "mode-changed", asc::kModeParametersChanged},
}};

const ConditionInfo& info(Condition condition);
const UnitAttentionInfo& info(UnitAttention attention);
std::optional<Condition> conditionFromString(std::string_view name);
std::optional<UnitAttention> unitAttentionFromString(std::string_view name);

struct Faults {
  std::array<bool, kConditions.size()> conditions{};  // indexed by Condition
  std::deque<UnitAttention> unitAttentions;
  // The next N commands fail at the transport (TransportError::Refused).
  std::uint32_t refuseCommands = 0;
  // The next data-in command that would deliver data delivers this many bytes fewer.
  std::optional<std::uint32_t> shortTransferBytes;
  // The next N commands end with BUSY, as while another initiator's command runs.
  std::uint32_t busyCommands = 0;
  // Until this moment of the wall clock (milliseconds since 1970, UTC), the
  // library inventories itself: NOT READY 04h/01h to every command that needs
  // the robot or the element status; once it has passed, a unit attention
  // 28h/00h. Kept as a moment so that it holds across processes.
  std::optional<std::int64_t> becomingReadyUntil;
  // Seconds of the library's time that the robot's work takes, over the configuration's (by RobotWork).
  std::array<std::optional<double>, kRobotWorks.size()> slow{};

  // Queues an attention unless one of its kind is still to be reported: a
  // library tells a condition once, however often it arose since.
  void raise(UnitAttention attention);
  bool holds(Condition condition) const { return conditions[static_cast<std::size_t>(condition)]; }
  void set(Condition condition, bool on = true) { conditions[static_cast<std::size_t>(condition)] = on; }
  // The first of NotConnected, Offline, DoorOpen that holds.
  const ConditionInfo* notReady() const;
  void clear() { *this = Faults{}; }
  bool operator==(const Faults&) const = default;
};

}  // namespace tq::sim
