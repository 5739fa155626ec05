// SPDX-License-Identifier: Apache-2.0
// SimulatedLibrary: a SCSI medium changer that answers in-process. It is a
// reference device in its own right, built from the media changer and primary
// command standards, and usable purely in memory or through a Session (session.h)
// that keeps its state in a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scsi/transport.h"
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/error.h"
#include "sim/faults.h"
#include "sim/inventory.h"

namespace tq::sim {

// Everything that makes up the library at a moment, and all that a state file keeps.
struct LibraryState {
  explicit LibraryState(LibraryConfig libraryConfig = {})
      : config(std::move(libraryConfig)), inventory(config) {}

  LibraryConfig config;
  Inventory inventory;
  Faults faults;
  bool removalPrevented = false;  // PREVENT ALLOW MEDIUM REMOVAL
  bool operator==(const LibraryState&) const = default;
};

struct Reply;  // a command's answer (sim/command.h)

// Media that the default library holds: tags TQ0001.. in its first storage elements.
inline constexpr std::size_t kDefaultMedia = 20;

class SimulatedLibrary final : public Transport {
 public:
  // The default library (LibraryConfig{}) with its default media.
  SimulatedLibrary();
  // A library of that configuration with every element empty. Throws ConfigError.
  explicit SimulatedLibrary(LibraryConfig config);

  // A command takes the time of the robot's work it does (the configuration's
  // timing, or a slow fault's) on the library's clock. One that takes longer
  // than its time-out gets no answer: it ends as a time-out does on a real
  // transport, after that time-out; its work is done all the same, as a real
  // robot carries on, so the media are where it put them.
  ScsiResult execute(const ScsiCommand& command) override;

  // The clock the library keeps time with (systemClock() unless set); it
  // must outlive the library's use of it.
  void setClock(Clock& clock) { clock_ = &clock; }
  Clock& clock() const { return *clock_; }
  // Wall time for a span of the library's own time, at its speed.
  std::chrono::milliseconds wallTime(double librarySeconds) const;

  const LibraryState& state() const { return state_; }
  const LibraryConfig& config() const { return state_.config; }
  const Inventory& inventory() const { return state_.inventory; }
  Faults& faults() { return state_.faults; }
  const Faults& faults() const { return state_.faults; }

  // Back to the default library, default media and no faults.
  void reset();
  // A new, empty library of that configuration, without faults. Throws ConfigError.
  void reconfigure(LibraryConfig config);

  // The operator's hands: they bypass the robot's rules (prevention, open
  // import/export elements, capabilities). Each throws Error when the element
  // does not exist, is full (load) or empty (unload), or the tag is not a
  // valid volume tag. An empty tag loads a medium without a label.
  void loadMedium(std::uint16_t address, const std::string& tag);
  Medium unloadMedium(std::uint16_t address);
  // The operator has reached into the element (loaded or unloaded it by hand):
  // the library tells the next command, as a real one does, with a unit
  // attention 28h/01h (import or export element accessed) for an import/export
  // element and 28h/00h (not ready to ready: the door was opened, media may have
  // changed) for any other. Throws Error when the element does not exist.
  void noteOperatorAccess(std::uint16_t address);
  // Puts an element into an exception state (EXCEPT with that ASC/ASCQ), or clears it.
  void setException(std::uint16_t address, std::optional<AdditionalSense> code);
  // Makes an element one the robot cannot reach (reported with ACCESS clear), or reachable again.
  void setInaccessible(std::uint16_t address, bool inaccessible);
  // A drive that has loaded its medium, or (false) has ejected it: the robot
  // can take it out only then. Throws Error for any element but a full drive
  // (only to set it: any drive may eject).
  void setLoaded(std::uint16_t address, bool loaded);
  // The library inventories itself for this many seconds of its time from now (becomingReadyUntil).
  void becomeReadyIn(double seconds);

  // A readable listing of configuration, elements and faults.
  std::string dump() const;

  // The state file document (format marker, version, config, contents, faults).
  nlohmann::json toJson() const;
  // Throws ConfigError (naming the offending key) for anything but a valid document.
  static SimulatedLibrary fromJson(const nlohmann::json& json);

 private:
  explicit SimulatedLibrary(LibraryState state) : state_(std::move(state)) {}
  Element& existing(std::uint16_t address);
  // Lets the robot's work of the reply take its time on the clock; the
  // command's result when that ends it without an answer.
  std::optional<ScsiResult> work(const Reply& reply, std::uint32_t timeoutSeconds);

  LibraryState state_;
  Clock* clock_ = &systemClock();
};

}  // namespace tq::sim
