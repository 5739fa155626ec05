// SPDX-License-Identifier: Apache-2.0
// What the class driver, the driver and the simulated library together should
// make of a request, worked out from the library's state before it: the status,
// the number of commands handed to the transport, the library's state after it,
// and the element status records. The soak holds the real stack to it.
//
// The model is written from the documented behaviour of each layer, not from
// their code: a library command meets injected refusals first, then queued unit
// attentions, then the not-ready conditions (robot commands only), then its own
// checks; the class driver repeats a command after a unit attention up to
// maxRetries times; the driver translates sense data and keeps its element
// address map and its device-identifier flag from one request to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/class_driver.h"
#include "sim/library.h"

namespace tq::test {

// What the driver's element address map holds.
enum class MapState {
  Valid,
  Stale,    // changed mode parameters were reported; the addresses are still those last read
  Unknown,  // the last read failed: every first address is 0xFFFF
};
const char* toString(MapState state);

// What the driver knows about its unit between requests.
struct UnitKnowledge {
  MapState map = MapState::Valid;
  bool recognised = true;       // the product identification names the one model with open/close
  bool driveIdsSupported = true;
  bool operator==(const UnitKnowledge&) const = default;
};

// A library command's own verdict, once refusals, unit attentions and readiness let it through.
// Aborted: answered ABORTED COMMAND: a move carried out first (the aborted-move
// fault), a read for volume tags instead (voltag-aborted).
enum class Verdict { Good, IllegalRequest, HardwareError, Aborted };

struct CommandKind {
  bool needsRobot;
  bool dataIn;
  bool reportsUnitAttention = true;
  bool passesReservation = false;  // answered while another initiator holds a reservation
};

class LibraryModel {
 public:
  LibraryModel(sim::LibraryState state, UnitKnowledge unit, unsigned maxRetries);

  const sim::LibraryState& state() const { return state_; }
  // Faults are injected by hand; the model sees them as the library does.
  sim::Faults& faults() { return state_.faults; }
  const UnitKnowledge& unit() const { return unit_; }
  unsigned commands() const { return commands_; }

  // The element address of an element number, or nothing when the driver refuses it as out of range.
  std::optional<std::uint16_t> address(CHANGER_ELEMENT element) const;

  NTSTATUS startUnit();
  NTSTATUS getStatus();
  NTSTATUS getParameters();
  NTSTATUS move(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT destination, bool flip);
  NTSTATUS exchange(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT first, CHANGER_ELEMENT second,
                    bool flip1, bool flip2);
  NTSTATUS position(CHANGER_ELEMENT transport, CHANGER_ELEMENT destination, bool flip);
  NTSTATUS setAccess(CHANGER_ELEMENT element, ULONG control);
  // The library rescans any range without complaint, so the count plays no part.
  NTSTATUS initializeElementStatus(CHANGER_ELEMENT first);
  // The self-test; `hardware` tells whether the driver should report a hardware problem.
  NTSTATUS performDiagnostics(bool& hardware);
  // The records of a successful request, 156-byte form, `count` of them.
  NTSTATUS getElementStatus(ELEMENT_TYPE type, ULONG first, ULONG count, bool volumeTags,
                            std::vector<CHANGER_ELEMENT_STATUS_EX>& records);

 private:
  using Handler = std::function<Verdict(sim::LibraryState&)>;
  struct Attempt {
    NTSTATUS status;
    bool retry;
  };

  NTSTATUS send(CommandKind kind, const Handler& handler);
  Attempt attempt(CommandKind kind, const Handler& handler);
  std::uint16_t firstAddress(ELEMENT_TYPE type) const;
  std::uint16_t elementCount(ELEMENT_TYPE type) const;
  // The map read of a request that finds the map not valid.
  NTSTATUS readAddressMap();
  NTSTATUS readElementStatus(ELEMENT_TYPE type, std::uint16_t start, bool volumeTags);
  CHANGER_ELEMENT numberOf(std::uint16_t address) const;
  CHANGER_ELEMENT_STATUS_EX record(const sim::Element& element, bool volumeTags, bool withIds) const;

  sim::LibraryState state_;
  UnitKnowledge unit_;
  unsigned maxRetries_;
  unsigned commands_ = 0;
  bool hardwareSense_ = false;
};

// "slot 3", "drive 65537", "type 9 0".
std::string describe(CHANGER_ELEMENT element);
// Field by field, for a report of a mismatch.
std::string describe(const CHANGER_ELEMENT_STATUS_EX& record);
// The elements, flags and faults in which two library states differ; empty when they are equal.
std::string differences(const sim::LibraryState& expected, const sim::LibraryState& actual);

}  // namespace tq::test
