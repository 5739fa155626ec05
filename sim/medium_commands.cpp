// The robot's commands (MOVE MEDIUM, EXCHANGE MEDIUM, POSITION TO ELEMENT)
// and access control of the import/export elements.
#include <initializer_list>

#include "sim/command.h"

namespace tq::sim {
namespace {

constexpr std::size_t kTransportAt = 2;
constexpr std::uint16_t kDefaultTransportAddress = 0;

// A field of the CDB that names an element, and whether the element resolved.
struct Resolved {
  Element* element = nullptr;
  std::optional<Sense> refusal;
};

Resolved resolve(LibraryState& state, const Cdb& cdb, std::size_t at) {
  Element* element = state.inventory.find(cdb.be16(at));
  if (element == nullptr) return {nullptr, illegalRequest(asc::InvalidElementAddress, static_cast<std::uint16_t>(at))};
  return {element, std::nullopt};
}

// Address 0 names the default transport unless 0 is assigned to another element.
std::optional<Sense> checkTransport(LibraryState& state, const Cdb& cdb) {
  const std::uint16_t address = cdb.be16(kTransportAt);
  const Element* element = state.inventory.find(address);
  if (element == nullptr && address == kDefaultTransportAddress &&
      !state.inventory.of(ElementType::Transport).empty()) {
    return std::nullopt;
  }
  if (element == nullptr || element->type != ElementType::Transport) {
    return illegalRequest(asc::InvalidElementAddress, kTransportAt);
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
    return illegalRequest(asc::MagazineNotAccessible, static_cast<std::uint16_t>(at));
  }
  return std::nullopt;
}

bool capable(const std::array<std::uint8_t, 4>& table, const Element& from, const Element& to) {
  return (table[typeIndex(from.type)] & typeBit(to.type)) != 0;
}

void carry(Element& from, Element& to, bool invert) {
  Medium medium = std::move(*from.medium);
  from.medium.reset();
  medium.source = from.address;
  medium.inverted = medium.inverted != invert;
  medium.imported = false;
  to.medium = std::move(medium);
}

std::optional<Sense> firstRefusal(std::initializer_list<std::optional<Sense>> checks) {
  for (const std::optional<Sense>& check : checks) {
    if (check) return check;
  }
  return std::nullopt;
}

}  // namespace

Reply moveMedium(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kSourceAt = 4, kDestinationAt = 6, kInvertByte = 10;
  if (auto refusal = checkTransport(state, cdb)) return Reply::fail(*refusal);
  const Resolved source = resolve(state, cdb, kSourceAt);
  if (source.refusal) return Reply::fail(*source.refusal);
  const Resolved destination = resolve(state, cdb, kDestinationAt);
  if (destination.refusal) return Reply::fail(*destination.refusal);
  Element& from = *source.element;
  Element& to = *destination.element;
  if (auto refusal = firstRefusal({checkInvert(state, cdb, kInvertByte, 0), checkReachable(from, kSourceAt),
                                   checkReachable(to, kDestinationAt)})) {
    return Reply::fail(*refusal);
  }
  if (!capable(state.config.capabilities.moves, from, to)) return Reply::fail(illegalField(kDestinationAt));
  if (!from.full()) return Reply::fail(illegalRequest(asc::SourceElementEmpty, kSourceAt));
  if (to.full()) return Reply::fail(illegalRequest(asc::DestinationElementFull, kDestinationAt));
  carry(from, to, cdb.bit(kInvertByte, 0));
  return Reply::good();
}

// The source's medium goes to the first destination, whose medium goes to the
// second destination; the second destination may be the source itself.
Reply exchangeMedium(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kSourceAt = 4, kFirstAt = 6, kSecondAt = 8, kInvertByte = 10;
  if (auto refusal = checkTransport(state, cdb)) return Reply::fail(*refusal);
  const Resolved source = resolve(state, cdb, kSourceAt);
  if (source.refusal) return Reply::fail(*source.refusal);
  const Resolved first = resolve(state, cdb, kFirstAt);
  if (first.refusal) return Reply::fail(*first.refusal);
  const Resolved second = resolve(state, cdb, kSecondAt);
  if (second.refusal) return Reply::fail(*second.refusal);
  Element& from = *source.element;
  Element& one = *first.element;
  Element& two = *second.element;
  if (auto refusal = firstRefusal({checkInvert(state, cdb, kInvertByte, 0), checkInvert(state, cdb, kInvertByte, 1),
                                   checkReachable(from, kSourceAt), checkReachable(one, kFirstAt),
                                   checkReachable(two, kSecondAt)})) {
    return Reply::fail(*refusal);
  }
  if (&from == &one) return Reply::fail(illegalField(kFirstAt));
  const auto& exchanges = state.config.capabilities.exchanges;
  if (!capable(exchanges, from, one)) return Reply::fail(illegalField(kFirstAt));
  if (!capable(exchanges, one, two)) return Reply::fail(illegalField(kSecondAt));
  if (!from.full()) return Reply::fail(illegalRequest(asc::SourceElementEmpty, kSourceAt));
  if (!one.full()) return Reply::fail(illegalRequest(asc::SourceElementEmpty, kFirstAt));
  if (two.full() && &two != &from) return Reply::fail(illegalRequest(asc::DestinationElementFull, kSecondAt));

  // The transport holds the first destination's medium while the source's goes in.
  Element held = one;
  one.medium.reset();
  carry(from, one, cdb.bit(kInvertByte, 0));
  carry(held, two, cdb.bit(kInvertByte, 1));
  return Reply::good();
}

Reply positionToElement(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kDestinationAt = 4, kInvertByte = 8;
  if (auto refusal = checkTransport(state, cdb)) return Reply::fail(*refusal);
  const Resolved destination = resolve(state, cdb, kDestinationAt);
  if (destination.refusal) return Reply::fail(*destination.refusal);
  if (auto refusal = checkInvert(state, cdb, kInvertByte, 0)) return Reply::fail(*refusal);
  return Reply::good();
}

Reply preventAllowMediumRemoval(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kPreventByte = 4;
  state.removalPrevented = cdb.bit(kPreventByte, 0);
  return Reply::good();
}

Reply openCloseImportExport(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kElementAt = 2, kActionByte = 4;
  constexpr std::uint8_t kOpen = 0x00, kClose = 0x01;
  const Resolved target = resolve(state, cdb, kElementAt);
  if (target.refusal || target.element->type != ElementType::ImportExport) {
    return Reply::fail(illegalRequest(asc::InvalidElementAddress, kElementAt));
  }
  switch (cdb[kActionByte]) {
    case kOpen:
      if (state.removalPrevented) return Reply::fail(illegalRequest(asc::MediumRemovalPrevented));
      target.element->open = true;
      return Reply::good();
    case kClose:
      target.element->open = false;
      return Reply::good();
    default:
      return Reply::fail(illegalField(kActionByte));
  }
}

}  // namespace tq::sim
