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

#include "host/transport.h"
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

// Media that the default library holds: tags TQ0001.. in its first storage elements.
inline constexpr std::size_t kDefaultMedia = 20;

class SimulatedLibrary final : public Transport {
 public:
  // The default library (LibraryConfig{}) with its default media.
  SimulatedLibrary();
  // A library of that configuration with every element empty. Throws ConfigError.
  explicit SimulatedLibrary(LibraryConfig config);

  ScsiResult execute(const ScsiCommand& command) override;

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

  // A readable listing of configuration, elements and faults.
  std::string dump() const;

  // The state file document (format marker, version, config, contents, faults).
  nlohmann::json toJson() const;
  // Throws ConfigError (naming the offending key) for anything but a valid document.
  static SimulatedLibrary fromJson(const nlohmann::json& json);

 private:
  explicit SimulatedLibrary(LibraryState state) : state_(std::move(state)) {}
  Element& existing(std::uint16_t address);

  LibraryState state_;
};

}  // namespace tq::sim
