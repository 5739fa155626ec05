// SPDX-License-Identifier: Apache-2.0
#include "tests/reliability/library_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "driver/library.h"
#include "host/status_names.h"
#include "sim/text.h"

namespace tq::test {
namespace {

using sim::Condition;
using sim::UnitAttention;

// Predicts what the driver should answer to each request and what state the library should be left
// in, so that a real run can be compared with it. A request first checks its arguments as the
// driver would, then goes through send, which repeats attempt while a retry is due; attempt uses
// up injected faults and runs the request's handler on the library state. What the driver has
// learnt about the unit, such as its address map, persists between requests and decides how later
// ones resolve addresses. The reports at the end turn records and state differences into text.
constexpr CommandKind kTestUnitReady{true, false};
constexpr CommandKind kModeSense{false, true};
constexpr CommandKind kInquiry{false, true, false, true};
constexpr CommandKind kReadElementStatus{false, true};
constexpr CommandKind kPreventAllow{false, false};
constexpr CommandKind kRobot{true, false};  // moves, exchanges, positioning, open/close, scans, self-test

// Marks an address the driver does not have. Being the largest 16-bit value, it also serves as the
// starting point when firstAddress looks for a minimum.
constexpr std::uint16_t kAddressUnknown = 0xFFFF;
// getParameters sends one command for each page, so this number affects the command count and how
// many queued faults a single request can use up.
constexpr unsigned kModeSensePages = 3;

// The not-ready conditions in the order the library reports them, and what the driver makes of each.
struct NotReadyStatus {
  Condition condition;
  NTSTATUS status;
};
// The first row that holds decides: a library both offline and with its door open answers
// STATUS_DEVICE_OFF_LINE. Reordering the rows changes the predicted status.
constexpr std::array<NotReadyStatus, 3> kNotReady = {{
    {Condition::NotConnected, STATUS_DEVICE_NOT_CONNECTED},
    {Condition::Offline, STATUS_DEVICE_OFF_LINE},
    {Condition::DoorOpen, STATUS_DEVICE_DOOR_OPEN},
}};

// A unit attention is always repeated; the driver names two of them itself and
// leaves the rest to the class driver's verdict on the sense key.
struct AttentionStatus {
  UnitAttention attention;
  NTSTATUS status;
  // Set where the attention means the addresses may have changed: a valid map then becomes stale
  // and is read again before the next element status.
  bool stalesMap;
};
// Each attention that can be queued needs a row here, because attempt uses the row it looks up
// without testing for a miss.
constexpr std::array<AttentionStatus, 4> kAttentions = {{
    {UnitAttention::PowerOn, STATUS_IO_DEVICE_ERROR, false},
    {UnitAttention::NotReadyToReady, STATUS_MEDIA_CHANGED, false},
    {UnitAttention::ImportExportAccessed, STATUS_MEDIA_CHANGED, false},
    {UnitAttention::ModeParametersChanged, STATUS_IO_DEVICE_ERROR, true},
}};

// Only these types have elements in the library. Any other type counts zero elements, so address
// never resolves one.
constexpr std::array<ELEMENT_TYPE, 4> kLibraryTypes = {ChangerTransport, ChangerSlot, ChangerIEPort, ChangerDrive};

bool isLibraryType(ELEMENT_TYPE type) {
  return std::find(kLibraryTypes.begin(), kLibraryTypes.end(), type) != kLibraryTypes.end();
}

// The platform's codes 1 to 4 are the library's own element type codes.
sim::ElementType simType(ELEMENT_TYPE type) { return static_cast<sim::ElementType>(type); }
ELEMENT_TYPE platformType(sim::ElementType type) { return static_cast<ELEMENT_TYPE>(type); }

// Requests make this test before any other, so an out-of-range type gives STATUS_INVALID_PARAMETER
// even when the element number is bad as well. No command is sent.
bool screenedByClassDriver(std::initializer_list<ELEMENT_TYPE> types) {
  return std::any_of(types.begin(), types.end(), [](ELEMENT_TYPE t) { return t >= ChangerMaxElement; });
}

// Element numbers are cut to 16 bits before use, so 0x10003 names the same element as 3.
USHORT low16(ULONG number) { return static_cast<USHORT>(number & 0xFFFF); }

// The table has one byte for each source type, and the bits in it stand for the destination types
// that source may send to.
bool capable(const std::array<std::uint8_t, 4>& table, const sim::Element& from, const sim::Element& to) {
  return (table[sim::typeIndex(from.type)] & sim::typeBit(to.type)) != 0;
}

// Only an open import/export element is out of the robot's reach; the open flag is not looked at
// for other types.
bool unreachable(const sim::Element& element) {
  return element.type == sim::ElementType::ImportExport && element.open;
}

// The verdict on a move or exchange that was carried out.
Verdict moved(const sim::LibraryState& s) {
  // Handlers call this after changing the inventory, so an aborted move reports an error although
  // the medium is already in its new place.
  return s.faults.holds(Condition::AbortedMove) ? Verdict::Aborted : Verdict::Good;
}

// Works on its own copy, so the element the medium leaves is untouched until the caller empties
// it. The flip toggles the orientation: an inverted medium carried with a flip is no longer
// inverted, and without a flip it stays as it was.
sim::Medium carried(sim::Medium medium, std::uint16_t from, bool invert) {
  medium.source = from;
  medium.inverted = medium.inverted != invert;
  medium.imported = false;
  return medium;
}

// Blanks the whole field first, then copies at most its width, so a short text ends in spaces, a
// long one is cut, and no terminating zero is written.
void copyPadded(UCHAR* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The same padding rule for a string: "AB" at width 4 becomes "AB" and two spaces, and longer text
// is cut to the width.
std::string padded(const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

}  // namespace

const char* toString(MapState state) {
  switch (state) {
    case MapState::Valid: return "valid";
    case MapState::Stale: return "stale";
    case MapState::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumeration. With no default label in the switch, a
  // compiler can warn when a new state is not handled.
  return "?";
}

// Sends nothing: the model starts from the knowledge it is given, and only startUnit resets it.
LibraryModel::LibraryModel(sim::LibraryState state, UnitKnowledge unit, unsigned maxRetries)
    : state_(std::move(state)), unit_(unit), maxRetries_(maxRetries) {}

// ---- the element address map ------------------------------------------------

std::uint16_t LibraryModel::firstAddress(ELEMENT_TYPE type) const {
  // A stale map still gives addresses; only an unknown one gives none.
  if (unit_.map == MapState::Unknown) return kAddressUnknown;
  if (isLibraryType(type)) return state_.config.range(simType(type)).first;
  if (type != AllElements) return 0;  // doors and keypads: the map counts none
  // The lowest address of the library; the drives take no part in it.
  std::uint16_t lowest = kAddressUnknown;
  // These are all library types, so each inner call returns from the branch above and the
  // recursion goes one level deep.
  for (ELEMENT_TYPE t : {ChangerTransport, ChangerSlot, ChangerIEPort}) lowest = std::min(lowest, firstAddress(t));
  return lowest;
}

// The count comes from the configuration even while the map is unknown, which is why address also
// tests the first address.
std::uint16_t LibraryModel::elementCount(ELEMENT_TYPE type) const {
  return isLibraryType(type) ? state_.config.range(simType(type)).count : 0;
}

// Gives the library address of a numbered element, or nothing. With slots starting at 0x1000, slot
// 3 becomes 0x1003. AllElements has a count of zero and never resolves, so requests that accept it
// must treat it before calling this.
std::optional<std::uint16_t> LibraryModel::address(CHANGER_ELEMENT element) const {
  const ELEMENT_TYPE type = element.ElementType;
  const USHORT number = low16(element.ElementAddress);
  if (type >= ChangerMaxElement || number >= elementCount(type) || firstAddress(type) == kAddressUnknown) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(firstAddress(type) + number);
}

// The reverse of address: 0x1003 with slots from 0x1000 gives slot 3. The first address is held in
// a wider type so that adding the count cannot wrap at 16 bits. An address in no range comes back
// as AllElements with the address itself as the number.
CHANGER_ELEMENT LibraryModel::numberOf(std::uint16_t address) const {
  for (ELEMENT_TYPE type : kLibraryTypes) {
    const ULONG first = firstAddress(type);
    if (first <= address && address < first + elementCount(type)) return {type, address - first};
  }
  return {AllElements, address};
}

// ---- the send ----------------------------------------------------------------

LibraryModel::Attempt LibraryModel::attempt(CommandKind kind, const Handler& handler) {
  sim::Faults& faults = state_.faults;
  // Tested before everything else, so a refused command leaves queued attentions and a pending
  // short transfer for later commands.
  if (faults.refuseCommands > 0) {
    --faults.refuseCommands;
    return {STATUS_IO_DEVICE_ERROR, false};
  }
  // RESERVATION CONFLICT: the class driver's busy, and waiting would not end it.
  if (faults.holds(Condition::Reserved) && !kind.passesReservation) return {STATUS_DEVICE_BUSY, false};
  // Each report takes one attention off the queue, so a repeated command meets the next one or,
  // with the queue empty, goes on to the remaining tests.
  if (kind.reportsUnitAttention && !faults.unitAttentions.empty()) {
    const UnitAttention attention = faults.unitAttentions.front();
    faults.unitAttentions.pop_front();
    const auto& row = *std::find_if(kAttentions.begin(), kAttentions.end(),
                                    [&](const AttentionStatus& a) { return a.attention == attention; });
    // An unknown map stays unknown: it has no addresses that could go stale.
    if (row.stalesMap && unit_.map == MapState::Valid) unit_.map = MapState::Stale;
    return {row.status, true};
  }
  if (kind.needsRobot) {
    for (const NotReadyStatus& row : kNotReady) {
      if (faults.holds(row.condition)) return {row.status, false};
    }
  }
  // The handler runs only after the tests above have passed, so a command stopped by a fault there
  // leaves the inventory as it was.
  switch (handler(state_)) {
    case Verdict::IllegalRequest: return {STATUS_INVALID_DEVICE_REQUEST, false};
    case Verdict::HardwareError:
      // The status returned here is shared with other failures; this flag is what lets
      // performDiagnostics recognise a hardware error.
      hardwareSense_ = true;
      return {STATUS_IO_DEVICE_ERROR, false};
    // A robot command is not sent again; a read is.
    case Verdict::Aborted: return {STATUS_IO_DEVICE_ERROR, !kind.needsRobot};
    case Verdict::Good: break;
  }
  // A data-in command that delivers data is the one an injected short transfer cuts.
  if (kind.dataIn && faults.shortTransferBytes) {
    // Used up by the first data-in command that succeeds. A command the handler refused returned
    // earlier, so the short transfer stays pending for the next one.
    faults.shortTransferBytes.reset();
    return {STATUS_DATA_OVERRUN, false};
  }
  return {STATUS_SUCCESS, false};
}

// The limit counts repeats, not attempts: with two retries allowed, three queued attentions use up
// all three attempts and the status of the third is returned. Every attempt adds to the command
// count. A handler may run again after an aborted read, so read handlers must not change the
// state.
NTSTATUS LibraryModel::send(CommandKind kind, const Handler& handler) {
  for (unsigned tries = 0;; ++tries) {
    ++commands_;
    const Attempt outcome = attempt(kind, handler);
    if (!outcome.retry || tries >= maxRetries_) return outcome.status;
  }
}

// ---- the requests ------------------------------------------------------------

NTSTATUS LibraryModel::startUnit() {
  // Earlier knowledge is dropped before the first command, so nothing learnt before a restart
  // affects the requests after it.
  unit_ = UnitKnowledge{};
  const auto good = [](sim::LibraryState&) { return Verdict::Good; };
  // A failed read of the addresses does not fail the start; the map stays unknown, and
  // getElementStatus or getParameters can fill it later.
  unit_.map = NT_SUCCESS(send(kModeSense, good)) ? MapState::Valid : MapState::Unknown;
  // A short answer still names the product: the model shortens by at most 16 of its 56 bytes.
  const NTSTATUS inquiry = send(kInquiry, good);
  const bool answered = NT_SUCCESS(inquiry) || inquiry == STATUS_DATA_OVERRUN;
  // The product is padded to the width of its field before its beginning is compared. The result
  // decides whether setAccess may open or close the import/export element.
  unit_.recognised = answered && padded(state_.config.identity.product, PRODUCT_ID_LENGTH)
                                      .starts_with(std::string(MODEL_IDENTIFICATION, MODEL_IDENTIFICATION_LENGTH));
  // The result changes nothing the driver keeps, but the command still counts and can use up a
  // fault.
  send(kInquiry, good);  // the serial number page
  return STATUS_SUCCESS;
}

// The handler always agrees, so the status comes entirely from the faults that attempt finds.
NTSTATUS LibraryModel::getStatus() {
  return send(kTestUnitReady, [](sim::LibraryState&) { return Verdict::Good; });
}

// The first page that fails ends the request and the later ones are not sent. The map is valid
// once page 0 has succeeded, even if a later page fails; an attention met on a later page can make
// it stale again.
NTSTATUS LibraryModel::getParameters() {
  for (unsigned page = 0; page < kModeSensePages; ++page) {
    const NTSTATUS status = send(kModeSense, [](sim::LibraryState&) { return Verdict::Good; });
    if (!NT_SUCCESS(status)) return status;
    // The element address page refreshes a map that is not valid.
    if (page == 0) unit_.map = MapState::Valid;
  }
  return STATUS_SUCCESS;
}

NTSTATUS LibraryModel::move(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT destination,
                            bool flip) {
  if (screenedByClassDriver({source.ElementType, destination.ElementType})) return STATUS_INVALID_PARAMETER;
  const auto robot = address({ChangerTransport, transport.ElementAddress});
  const auto from = address(source);
  const auto to = address(destination);
  if (!robot || !from || !to) return STATUS_ILLEGAL_ELEMENT_ADDRESS;
  // Tested after the addresses, so a flip with a bad address reports the address. A flip is
  // refused here without sending a command.
  if (flip) return STATUS_INVALID_PARAMETER;
  return send(kRobot, [&](sim::LibraryState& s) {
    sim::Element& a = *s.inventory.find(*from);
    sim::Element& b = *s.inventory.find(*to);
    if (unreachable(a) || unreachable(b) || !capable(s.config.capabilities.moves, a, b)) {
      return Verdict::IllegalRequest;
    }
    // This also refuses a move from an element to itself: it is either empty as the source or full
    // as the destination.
    if (!a.full() || b.full()) return Verdict::IllegalRequest;
    // The medium is copied to its destination before the source is emptied; the other way round
    // there would be nothing left to carry.
    b.medium = carried(*a.medium, a.address, false);
    a.medium.reset();
    return moved(s);
  });
}

NTSTATUS LibraryModel::exchange(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT first,
                                CHANGER_ELEMENT second, bool flip1, bool flip2) {
  if (screenedByClassDriver({source.ElementType, first.ElementType, second.ElementType})) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto robot = address({ChangerTransport, transport.ElementAddress});
  const auto from = address(source);
  const auto one = address(first);
  const auto two = address(second);
  if (!robot || !from || !one || !two) return STATUS_ILLEGAL_ELEMENT_ADDRESS;
  return send(kRobot, [&](sim::LibraryState& s) {
    sim::Element& a = *s.inventory.find(*from);
    sim::Element& b = *s.inventory.find(*one);
    sim::Element& c = *s.inventory.find(*two);
    const auto& table = s.config.capabilities.exchanges;
    // Unlike in move, a flip here is refused by the library, so the command is sent and counted.
    if ((flip1 || flip2) && !s.config.capabilities.rotate) return Verdict::IllegalRequest;
    if (unreachable(a) || unreachable(b) || unreachable(c)) return Verdict::IllegalRequest;
    // Source and first destination must differ, and each leg is checked by itself: source to
    // first, then first to second.
    if (&a == &b || !capable(table, a, b) || !capable(table, b, c)) return Verdict::IllegalRequest;
    // The second destination may be the source, which the first move empties.
    if (!a.full() || !b.full() || (c.full() && &c != &a)) return Verdict::IllegalRequest;
    // Both media are copied before any element changes, because the second destination may be the
    // source. In such a swap, slot A and drive B each end up with the other's medium. The source
    // has to be emptied before the second destination is filled, or the swap would lose the medium
    // just put there.
    const sim::Medium toFirst = carried(*a.medium, a.address, flip1);
    const sim::Medium toSecond = carried(*b.medium, b.address, flip2);
    a.medium.reset();
    b.medium = toFirst;
    c.medium = toSecond;
    return moved(s);
  });
}

// Positioning moves no medium, so the state stays the same apart from faults used up. A flip is
// refused without a command, after the addresses have been checked.
NTSTATUS LibraryModel::position(CHANGER_ELEMENT transport, CHANGER_ELEMENT destination, bool flip) {
  if (screenedByClassDriver({destination.ElementType})) return STATUS_INVALID_PARAMETER;
  if (!address({ChangerTransport, transport.ElementAddress}) || !address(destination)) {
    return STATUS_ILLEGAL_ELEMENT_ADDRESS;
  }
  if (flip) return STATUS_INVALID_PARAMETER;
  return send(kRobot, [](sim::LibraryState&) { return Verdict::Good; });
}

// The address is checked before the type, so a missing slot gives STATUS_ILLEGAL_ELEMENT_ADDRESS
// and an existing one STATUS_INVALID_PARAMETER. Locking sets one flag for the whole library,
// whichever import/export element is named.
NTSTATUS LibraryModel::setAccess(CHANGER_ELEMENT element, ULONG control) {
  if (screenedByClassDriver({element.ElementType})) return STATUS_INVALID_PARAMETER;
  if (!address(element)) return STATUS_ILLEGAL_ELEMENT_ADDRESS;
  if (element.ElementType != ChangerIEPort) return STATUS_INVALID_PARAMETER;
  switch (control) {
    case LOCK_ELEMENT:
    case UNLOCK_ELEMENT:
      return send(kPreventAllow, [&](sim::LibraryState& s) {
        s.removalPrevented = control == LOCK_ELEMENT;
        return Verdict::Good;
      });
    case EXTEND_IEPORT:
    case RETRACT_IEPORT: {
      // An unrecognised product is turned away before anything is sent, so no command is counted.
      if (!unit_.recognised) return STATUS_INVALID_PARAMETER;
      // The command names the first import/export element, whichever one the request named.
      const std::uint16_t station = firstAddress(ChangerIEPort);
      return send(kRobot, [&](sim::LibraryState& s) {
        sim::Element& target = *s.inventory.find(station);
        // Closing is allowed while removal is prevented; only opening is refused then.
        if (control == RETRACT_IEPORT) {
          target.open = false;
        } else if (s.removalPrevented) {
          return Verdict::IllegalRequest;
        } else {
          target.open = true;
        }
        return Verdict::Good;
      });
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS LibraryModel::initializeElementStatus(CHANGER_ELEMENT first) {
  if (screenedByClassDriver({first.ElementType})) return STATUS_INVALID_PARAMETER;
  if (first.ElementType == AllElements) return send(kRobot, [](sim::LibraryState&) { return Verdict::Good; });
  // The range form names its first element by the map's present entries, without a range test.
  const auto start = static_cast<std::uint16_t>(firstAddress(first.ElementType) + low16(first.ElementAddress));
  return send(kRobot, [&](sim::LibraryState& s) {
    return s.inventory.find(start) != nullptr ? Verdict::Good : Verdict::IllegalRequest;
  });
}

NTSTATUS LibraryModel::performDiagnostics(bool& hardware) {
  // Cleared first, because the flag may still be set from an earlier request.
  hardwareSense_ = false;
  const NTSTATUS status = send(kRobot, [](sim::LibraryState& s) {
    return s.faults.holds(Condition::SelfTestFailure) ? Verdict::HardwareError : Verdict::Good;
  });
  // Both parts are needed: the flag separates a failed self-test from a refused command, which
  // returns the same status.
  hardware = !NT_SUCCESS(status) && hardwareSense_;
  return status;
}

// ---- element status ----------------------------------------------------------

NTSTATUS LibraryModel::readAddressMap() {
  const NTSTATUS status = send(kModeSense, [](sim::LibraryState&) { return Verdict::Good; });
  // A failure here turns even a stale map into an unknown one, whereas a failure in getParameters
  // does not itself discard the map.
  unit_.map = NT_SUCCESS(status) ? MapState::Valid : MapState::Unknown;
  return status;
}

// One READ ELEMENT STATUS, repeated without device identifiers once when it is refused while they are asked for.
NTSTATUS LibraryModel::readElementStatus(ELEMENT_TYPE type, std::uint16_t start, bool volumeTags) {
  // Runs at most twice, since the second pass finds the identifiers switched off. On a library
  // that refuses volume tags, a drive request without tags is first sent with both tags and
  // identifiers and refused, then sent with neither and answered.
  for (;;) {
    const bool deviceIds = type == ChangerDrive && unit_.driveIdsSupported;
    // Device identifiers are asked for together with volume tags.
    const bool voltag = volumeTags || deviceIds;
    const NTSTATUS status = send(kReadElementStatus, [&](sim::LibraryState& s) {
      const bool known = type == AllElements || isLibraryType(type);
      const bool tagsRefused = voltag && !s.config.barcodeReader && !s.config.ignoresVoltag;
      const bool refused = !known || s.inventory.find(start) == nullptr || tagsRefused ||
                           (deviceIds && !s.config.deviceIdentifiers);
      if (refused) return Verdict::IllegalRequest;
      // This fault affects only reads that ask for tags without identifiers. Being reads, they are
      // repeated until the retries run out.
      return voltag && !deviceIds && s.faults.holds(Condition::VoltagAborted) ? Verdict::Aborted : Verdict::Good;
    });
    if (status != STATUS_INVALID_DEVICE_REQUEST || !unit_.driveIdsSupported) return status;
    // Lasts beyond this request: later drive reads no longer ask for identifiers until the unit
    // knowledge is reset.
    unit_.driveIdsSupported = false;
  }
}

NTSTATUS LibraryModel::getElementStatus(ELEMENT_TYPE type, ULONG first, ULONG count, bool volumeTags,
                                        std::vector<CHANGER_ELEMENT_STATUS_EX>& records) {
  if (type >= ChangerMaxElement || count == 0) return STATUS_INVALID_PARAMETER;
  // A stale map is read again here as well as an unknown one, and any failure to read it is
  // reported as the same status.
  if (unit_.map != MapState::Valid && !NT_SUCCESS(readAddressMap())) return STATUS_INSUFFICIENT_RESOURCES;
  if (type != AllElements && !address({type, first})) return STATUS_ILLEGAL_ELEMENT_ADDRESS;
  const auto start = static_cast<std::uint16_t>(firstAddress(type) + low16(first));

  // A refused probe, and a probe cut short, leave only the report's header to be read.
  const NTSTATUS probe = readElementStatus(type, start, volumeTags);
  // After these two outcomes the driver goes on to the full read; any other failure ends the
  // request at once.
  const bool headerOnly = probe == STATUS_INVALID_DEVICE_REQUEST || probe == STATUS_DATA_OVERRUN;
  if (!NT_SUCCESS(probe) && !headerOnly) return probe;
  // The probe took any short transfer, so the full read is whole or fails.
  const NTSTATUS read = readElementStatus(type, start, volumeTags);
  if (!NT_SUCCESS(read)) return read;

  // The caller's records are replaced only after both reads are done, so an earlier return leaves
  // them alone. There are always as many as were asked for, zeroed where nothing is filled in.
  records.assign(count, CHANGER_ELEMENT_STATUS_EX{});
  // A probe cut short followed by a good read ends here: success, with all records still zero.
  if (headerOnly) return STATUS_SUCCESS;
  // Device identifiers come only with a drive request while the unit takes them.
  const bool withIds = type == ChangerDrive && unit_.driveIdsSupported;
  // The library reports the elements from the starting address on, at most the 16-bit count of them.
  const std::size_t reported = low16(count);
  std::size_t next = 0;
  for (const sim::Element& element : state_.inventory.all()) {
    if (next == reported) break;
    // The starting address applies to every type, while AllElements lets all types through.
    if ((type != AllElements && platformType(element.type) != type) || element.address < start) continue;
    records[next++] = record(element, volumeTags, withIds);
  }
  return STATUS_SUCCESS;
}

// The record of an element as the library reports it and the driver decodes it.
CHANGER_ELEMENT_STATUS_EX LibraryModel::record(const sim::Element& element, bool volumeTags, bool withIds) const {
  CHANGER_ELEMENT_STATUS_EX r{};
  const ELEMENT_TYPE type = platformType(element.type);
  r.Element = {type, static_cast<ULONG>(element.address - firstAddress(type))};
  // A transport is never accessible, and an import/export element only while it is closed.
  const bool accessible = element.type == sim::ElementType::Storage ||
                          element.type == sim::ElementType::DataTransfer ||
                          (element.type == sim::ElementType::ImportExport && !element.open);
  if (accessible) r.Flags |= ELEMENT_STATUS_ACCESS;
  if (element.full()) {
    const sim::Medium& medium = *element.medium;
    r.Flags |= ELEMENT_STATUS_FULL;
    if (medium.source) {
      r.Flags |= ELEMENT_STATUS_SVALID;
      // A source outside every range is kept as AllElements with its raw address.
      r.SrcElementAddress = numberOf(*medium.source);
    }
    if (medium.inverted) r.Flags |= ELEMENT_STATUS_INVERT;
    if (volumeTags && state_.config.barcodeReader) {
      // A full element without a tag raises an exception only when tags were asked for and the
      // library has a reader; otherwise the missing tag goes unmentioned.
      if (medium.tag.empty()) {
        r.Flags |= ELEMENT_STATUS_EXCEPT;
        r.ExceptionCode = ERROR_LABEL_UNREADABLE;
      } else {
        copyPadded(r.PrimaryVolumeID, sim::kMaxVolumeTagLength, medium.tag);
        r.Flags |= ELEMENT_STATUS_PVOLTAG;
      }
    }
  }
  if (element.type == sim::ElementType::DataTransfer) {
    const sim::DriveIdentity drive =
        state_.config.drive(element.address - state_.config.range(sim::ElementType::DataTransfer).first);
    if (drive.busAddress) {
      r.Flags |= ELEMENT_STATUS_ID_VALID;
      r.TargetId = *drive.busAddress;
    }
    if (drive.lun) {
      r.Flags |= ELEMENT_STATUS_LUN_VALID;
      // Only the low three bits are kept: 5 stays 5, while 9 would become 1.
      r.Lun = static_cast<UCHAR>(*drive.lun & 0x07);
    }
    if (!withIds) return r;
    // Vendor and product always fill their 24 bytes; only a 10- or 12-byte serial number is taken.
    copyPadded(r.VendorIdentification, VENDOR_ID_LENGTH, drive.vendor);
    copyPadded(r.ProductIdentification, PRODUCT_ID_LENGTH, drive.product);
    // With a serial number of any other length, vendor and product are still filled in, but the
    // serial field stays zero and the flag clear. A 10-byte number is not padded, so zeros follow
    // it.
    if (drive.serial.size() == 10 || drive.serial.size() == 12) {
      std::memcpy(r.SerialNumber, drive.serial.data(), drive.serial.size());
      r.Flags |= ELEMENT_STATUS_PRODUCT_DATA;
    }
  }
  return r;
}

// ---- reports -----------------------------------------------------------------

std::string describe(CHANGER_ELEMENT element) {
  // Indexed by the type's numeric value, so the order matters. A value of 7 or more is printed as
  // a number instead.
  static constexpr std::array<const char*, 7> names = {"all", "transport", "slot", "ie", "drive", "door", "keypad"};
  const std::string type = element.ElementType < names.size() ? names[element.ElementType]
                                                               : "type " + std::to_string(element.ElementType);
  return type + " " + std::to_string(element.ElementAddress);
}

std::string describe(const CHANGER_ELEMENT_STATUS_EX& record) {
  std::ostringstream out;
  // The fields have fixed widths and may lack a terminating zero, so the text is taken at full
  // width and then cut at the first zero.
  const auto text = [](const UCHAR* bytes, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(bytes), size);
    s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
    return "\"" + s + "\"";
  };
  // The target and logical unit are widened to unsigned because a stream would print bytes as
  // characters.
  out << describe(record.Element) << " flags " << sim::hex(record.Flags, 8) << " exception "
      << record.ExceptionCode << " source " << describe(record.SrcElementAddress) << " id "
      << unsigned{record.TargetId} << " lun " << unsigned{record.Lun} << " tag "
      << text(record.PrimaryVolumeID, sizeof record.PrimaryVolumeID) << " vendor "
      << text(record.VendorIdentification, sizeof record.VendorIdentification) << " product "
      << text(record.ProductIdentification, sizeof record.ProductIdentification) << " serial "
      << text(record.SerialNumber, sizeof record.SerialNumber);
  return out.str();
}

namespace {

std::string describe(const sim::Element& element) {
  std::string text = sim::hex(element.address) + "h ";
  if (!element.full()) {
    text += "empty";
  } else {
    const sim::Medium& m = *element.medium;
    text += "full \"" + m.tag + "\"" + (m.source ? " from " + sim::hex(*m.source) + "h" : std::string()) +
            (m.inverted ? " inverted" : "") + (m.imported ? " imported" : "");
  }
  return text + (element.open ? " open" : "");
}

std::string describe(const sim::Faults& faults) {
  std::string text;
  for (const sim::ConditionInfo& c : sim::kConditions) {
    if (faults.holds(c.condition)) text += std::string(c.name) + " ";
  }
  for (UnitAttention a : faults.unitAttentions) text += "ua:" + std::string(sim::info(a).name) + " ";
  // Printed even when zero, so the text is never empty.
  text += "refuse:" + std::to_string(faults.refuseCommands);
  if (faults.shortTransferBytes) text += " short:" + std::to_string(*faults.shortTransferBytes);
  return text;
}

}  // namespace

// Writes a line only for what differs, so matching states give an empty text. Elements are paired
// by position, up to the end of the shorter inventory.
std::string differences(const sim::LibraryState& expected, const sim::LibraryState& actual) {
  std::ostringstream out;
  const auto want = expected.inventory.all();
  const auto got = actual.inventory.all();
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    if (want[i] != got[i]) out << "  element expected " << describe(want[i]) << ", got " << describe(got[i]) << "\n";
  }
  if (expected.faults != actual.faults) {
    out << "  faults expected " << describe(expected.faults) << ", got " << describe(actual.faults) << "\n";
  }
  if (expected.removalPrevented != actual.removalPrevented) {
    out << "  removal prevented expected " << expected.removalPrevented << ", got " << actual.removalPrevented << "\n";
  }
  if (expected.config != actual.config) out << "  configuration differs\n";
  return out.str();
}

}  // namespace tq::test
