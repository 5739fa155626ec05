// SPDX-License-Identifier: Apache-2.0
// The robot's commands (MOVE MEDIUM, EXCHANGE MEDIUM, POSITION TO ELEMENT)
// and access control of the import/export elements.
#include <array>
#include <initializer_list>

#include "sim/command.h"

namespace tq::sim {
namespace {

// Moves media between elements of the inventory and keeps the flags that govern access to them.
// The handlers look up the addressed elements, make their checks in a fixed order and change the
// state last, so a refused command leaves everything as it was. The two access flags work at
// different points: removalPrevented blocks opening an element, while an element's open flag
// blocks the robot's moves into or out of it. CDB length, reserved bits and readiness are settled
// by the library before a handler runs.
constexpr std::size_t kTransportAt = 2;
constexpr std::uint16_t kDefaultTransportAddress = 0;

// Finds the elements that the address fields at `offsets` name, in order; the
// first field that names no element is refused.
template <std::size_t N>
std::optional<Sense> resolve(LibraryState& state, const Cdb& cdb, const std::array<std::size_t, N>& offsets,
                             std::array<Element*, N>& elements) {
  // The array may be used only when nullopt comes back; after a refusal the entry for the bad
  // field is null and later ones are not filled in.
  for (std::size_t i = 0; i < N; ++i) {
    elements[i] = state.inventory.find(cdb.be16(offsets[i]));
    if (elements[i] == nullptr) {
      return illegalRequest(asc::kInvalidElementAddress, static_cast<std::uint16_t>(offsets[i]));
    }
  }
  return std::nullopt;
}

// Address 0 names the default transport unless 0 is assigned to another element.
std::optional<Sense> checkTransport(LibraryState& state, const Cdb& cdb) {
  const std::uint16_t address = cdb.be16(kTransportAt);
  const Element* element = state.inventory.find(address);
  if (element == nullptr && address == kDefaultTransportAddress &&
      !state.inventory.of(ElementType::Transport).empty()) {
    return std::nullopt;
  }
  // If address 0 belongs to a storage element, the lookup succeeds with the wrong type and ends
  // here.
  if (element == nullptr || element->type != ElementType::Transport) {
    return illegalRequest(asc::kInvalidElementAddress, kTransportAt);
  }
  return std::nullopt;
}

std::optional<Sense> checkInvert(const LibraryState& state, const Cdb& cdb, std::size_t at, unsigned bit) {
  if (cdb.bit(at, bit) && !state.config.capabilities.rotate) {
    return illegalField(static_cast<std::uint16_t>(at), static_cast<std::uint8_t>(bit));
  }
  return std::nullopt;
}

// The robot cannot reach into an import/export element that stands open to the operator.
std::optional<Sense> checkReachable(const Element& element, std::size_t at) {
  if (element.type == ElementType::ImportExport && element.open) {
    return illegalRequest(asc::kMagazineNotAccessible, static_cast<std::uint16_t>(at));
  }
  return std::nullopt;
}

// The row is the source's type and the bit the destination's, so permission runs one way: storage
// to data transfer does not imply the way back.
bool capable(const std::array<std::uint8_t, 4>& table, const Element& from, const Element& to) {
  return (table[typeIndex(from.type)] & typeBit(to.type)) != 0;
}

// The source must be full, which the callers check, since its medium is taken without a test.
void carry(Element& from, Element& to, bool invert) {
  Medium medium = std::move(*from.medium);
  from.medium.reset();
  medium.source = from.address;
  // The flags combine as exclusive or: inverting a medium that is already inverted sets it
  // upright, and a plain move keeps its side.
  medium.inverted = medium.inverted != invert;
  medium.imported = false;
  to.medium = std::move(medium);
}

// The answer to a move of media that was carried out.
Reply moved(const LibraryState& state, RobotWork work) {
  if (!state.faults.holds(Condition::AbortedMove)) return Reply::worked(work);
  const ConditionInfo& abort = info(Condition::AbortedMove);
  return Reply::worked(work, 1, senseOf(abort.senseKey, abort.code));
}

// A drive that has loaded its medium keeps it until it ejects it: the robot
// is refused it, as libraries refuse it (UNLOAD TAPE FAILURE, pointing at the field).
std::optional<Sense> checkEjected(const Element& element, std::size_t at) {
  if (element.loaded) return illegalRequest(asc::kUnloadTapeFailure, static_cast<std::uint16_t>(at));
  return std::nullopt;
}

// All the checks are evaluated, in list order, before this function picks the first refusal. None
// may therefore rely on an earlier one having passed.
std::optional<Sense> firstRefusal(std::initializer_list<std::optional<Sense>> checks) {
  for (const std::optional<Sense>& check : checks) {
    if (check) return check;
  }
  return std::nullopt;
}

}  // namespace

Reply moveMedium(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kSourceAt = 4, kDestinationAt = 6, kInvertByte = 10;
  std::array<Element*, 2> named{};
  if (auto refusal = checkTransport(state, cdb)) return Reply::fail(*refusal);
  if (auto refusal = resolve(state, cdb, std::array{kSourceAt, kDestinationAt}, named)) return Reply::fail(*refusal);
  Element& from = *named[0];
  Element& to = *named[1];
  if (auto refusal = firstRefusal({checkInvert(state, cdb, kInvertByte, 0), checkReachable(from, kSourceAt),
                                   checkReachable(to, kDestinationAt)})) {
    return Reply::fail(*refusal);
  }
  if (!capable(state.config.capabilities.moves, from, to)) return Reply::fail(illegalField(kDestinationAt));
  if (!from.full()) return Reply::fail(illegalRequest(asc::kSourceElementEmpty, kSourceAt));
  if (to.full()) return Reply::fail(illegalRequest(asc::kDestinationElementFull, kDestinationAt));
  if (auto refusal = checkEjected(from, kSourceAt)) return Reply::fail(*refusal);
  carry(from, to, cdb.bit(kInvertByte, 0));
  return moved(state, RobotWork::Move);
}

// The source's medium goes to the first destination, whose medium goes to the
// second destination; the second destination may be the source itself.
Reply exchangeMedium(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kSourceAt = 4, kFirstAt = 6, kSecondAt = 8, kInvertByte = 10;
  std::array<Element*, 3> named{};
  if (auto refusal = checkTransport(state, cdb)) return Reply::fail(*refusal);
  if (auto refusal = resolve(state, cdb, std::array{kSourceAt, kFirstAt, kSecondAt}, named)) {
    return Reply::fail(*refusal);
  }
  Element& from = *named[0];
  Element& one = *named[1];
  Element& two = *named[2];
  if (auto refusal = firstRefusal({checkInvert(state, cdb, kInvertByte, 0), checkInvert(state, cdb, kInvertByte, 1),
                                   checkReachable(from, kSourceAt), checkReachable(one, kFirstAt),
                                   checkReachable(two, kSecondAt)})) {
    return Reply::fail(*refusal);
  }
  if (&from == &one) return Reply::fail(illegalField(kFirstAt));
  const auto& exchanges = state.config.capabilities.exchanges;
  if (!capable(exchanges, from, one)) return Reply::fail(illegalField(kFirstAt));
  if (!capable(exchanges, one, two)) return Reply::fail(illegalField(kSecondAt));
  if (!from.full()) return Reply::fail(illegalRequest(asc::kSourceElementEmpty, kSourceAt));
  if (!one.full()) return Reply::fail(illegalRequest(asc::kSourceElementEmpty, kFirstAt));
  if (two.full() && &two != &from) return Reply::fail(illegalRequest(asc::kDestinationElementFull, kSecondAt));
  if (auto refusal = firstRefusal({checkEjected(from, kSourceAt), checkEjected(one, kFirstAt)})) {
    return Reply::fail(*refusal);
  }

  // The transport holds the first destination's medium while the source's goes in.
  Element held = one;
  one.medium.reset();
  carry(from, one, cdb.bit(kInvertByte, 0));
  carry(held, two, cdb.bit(kInvertByte, 1));
  return moved(state, RobotWork::Exchange);
}

Reply positionToElement(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kDestinationAt = 4, kInvertByte = 8;
  std::array<Element*, 1> named{};
  if (auto refusal = firstRefusal({checkTransport(state, cdb), resolve(state, cdb, std::array{kDestinationAt}, named),
                                   checkInvert(state, cdb, kInvertByte, 0)})) {
    return Reply::fail(*refusal);
  }
  return Reply::worked(RobotWork::Position);
}

Reply preventAllowMediumRemoval(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kPreventByte = 4;
  // One flag serves the whole library. Setting it does not close elements that are already open.
  state.removalPrevented = cdb.bit(kPreventByte, 0);
  return Reply::good();
}

Reply openCloseImportExport(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kElementAt = 2, kActionByte = 4;
  Element* target = state.inventory.find(cdb.be16(kElementAt));
  if (target == nullptr || target->type != ElementType::ImportExport) {
    return Reply::fail(illegalRequest(asc::kInvalidElementAddress, kElementAt));
  }
  switch (cdb[kActionByte]) {
    case scsi::import_export_action::kOpen:
      if (state.removalPrevented) return Reply::fail(illegalRequest(asc::kMediumRemovalPrevented));
      target->open = true;
      return Reply::worked(RobotWork::OpenClose);
    case scsi::import_export_action::kClose:
      target->open = false;
      return Reply::worked(RobotWork::OpenClose);
    default:
      return Reply::fail(illegalField(kActionByte));
  }
}

}  // namespace tq::sim
