// SPDX-License-Identifier: Apache-2.0
#include "sim/library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "scsi/rows.h"
#include "sim/command.h"
#include "sim/error.h"
#include "sim/text.h"

namespace tq::sim {
namespace {

// Answers SCSI commands as a medium changer, in memory. execute takes a command past the injected
// transport faults and the reservation check to answer, which settles errors in order of
// precedence and calls the handler; the robot's time is then spent on the clock, and deliver turns
// the reply into status, sense or data. The command's row in the table steers these steps.
// Handlers and operator methods work on the same LibraryState, which reset and reconfigure replace
// as a whole.
constexpr std::size_t kMaxCdbLength = 12;
constexpr std::uint8_t kControlVendorBits = 0xC0;  // NACA and LINK are not supported

struct AllocationField {
  std::uint8_t at;
  std::uint8_t width;  // bytes, big-endian
};

// One row holds what the general code must know to check a command before its handler runs and to
// send its data afterwards. Flags left out of a row are false, so a new row has to name each one
// that applies.
struct CommandEntry {
  std::uint8_t opcode;
  std::uint8_t length;
  // Bits each CDB byte but the last may carry; any other bit is reserved and
  // refused. The last is the control byte, which may carry the vendor bits.
  std::array<std::uint8_t, kMaxCdbLength - 1> permitted;
  // Tells deliver where the CDB holds its allocation length; without it a reply's data is not
  // sent.
  std::optional<AllocationField> allocation = std::nullopt;  // present for data-in commands
  bool needsRobot = false;  // NOT READY while a not-ready condition holds
  // NOT READY while the library inventories itself (with the commands that need the robot).
  bool needsInventory = false;
  bool reportsUnitAttention = false;
  // Answered while another initiator holds a reservation.
  bool passesReservation = false;
  Handler handler = nullptr;
};

// TEST UNIT READY, and RESERVE and RELEASE: a reservation of another
// initiator refuses RESERVE before it gets here; RELEASE of a reservation
// this initiator does not hold is GOOD and releases nothing.
Reply good(LibraryState&, const Cdb&) { return Reply::good(); }

Sense becomingReady() { return senseOf(sense_key::kNotReady, asc::kBecomingReady); }

// A pending unit attention is delivered here instead of as CHECK CONDITION;
// otherwise a not-ready condition, otherwise NO SENSE.
Reply requestSense(LibraryState& state, const Cdb&) {
  Faults& faults = state.faults;
  Sense sense;
  // Only the front attention is taken, so with two in the queue a second REQUEST SENSE is needed
  // to fetch the other.
  if (!faults.unitAttentions.empty()) {
    sense = senseOf(sense_key::kUnitAttention, info(faults.unitAttentions.front()).code);
    faults.unitAttentions.pop_front();
  } else if (const ConditionInfo* condition = faults.notReady()) {
    sense = senseOf(condition->senseKey, condition->code);
  } else if (faults.becomingReadyUntil) {
    sense = becomingReady();
  }
  // The sense travels as ordinary data with GOOD status. It is in fixed format whatever
  // descriptorSense says, and the table permits no bits in CDB byte 1 with which to ask for
  // another format.
  return Reply::withData(fixedFormat(sense));
}

Reply sendDiagnostic(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kSelfTestByte = 1;
  constexpr unsigned kSelfTestBit = 2;
  // Without the self-test bit the command is GOOD even while the failure condition holds.
  if (cdb.bit(kSelfTestByte, kSelfTestBit) && state.faults.holds(Condition::SelfTestFailure)) {
    const ConditionInfo& failure = info(Condition::SelfTestFailure);
    return Reply::fail(senseOf(failure.senseKey, failure.code));
  }
  return Reply::good();
}

// Six-byte commands list five permitted bytes and the rest default to zero, which does no harm as
// reservedBits stops at the row's length. Byte 0 is 0xFF because the opcode has already been
// matched. The 0x01 in the INQUIRY row lets byte 1 carry EVPD and nothing else.
constexpr std::array<CommandEntry, 15> kCommands = {{
    {.opcode = opcode::kTestUnitReady, .length = 6, .permitted = {0xFF, 0, 0, 0, 0},
     .needsRobot = true, .reportsUnitAttention = true, .handler = good},
    {.opcode = opcode::kRequestSense, .length = 6, .permitted = {0xFF, 0, 0, 0, 0xFF},
     .allocation = AllocationField{4, 1}, .passesReservation = true, .handler = requestSense},
    {.opcode = opcode::kInitializeElementStatus, .length = 6, .permitted = {0xFF, 0, 0, 0, 0},
     .needsRobot = true, .reportsUnitAttention = true, .handler = initializeElementStatus},
    {.opcode = opcode::kInquiry, .length = 6, .permitted = {0xFF, 0x01, 0xFF, 0xFF, 0xFF},
     .allocation = AllocationField{3, 2}, .passesReservation = true, .handler = inquiry},
    {.opcode = opcode::kReserve6, .length = 6, .permitted = {0xFF, 0, 0, 0, 0},
     .reportsUnitAttention = true, .handler = good},
    {.opcode = opcode::kRelease6, .length = 6, .permitted = {0xFF, 0, 0, 0, 0},
     .reportsUnitAttention = true, .passesReservation = true, .handler = good},
    {.opcode = opcode::kModeSense6, .length = 6, .permitted = {0xFF, 0x08, 0xFF, 0xFF, 0xFF},
     .allocation = AllocationField{4, 1}, .reportsUnitAttention = true, .handler = modeSense6},
    {.opcode = opcode::kOpenCloseImportExport, .length = 6, .permitted = {0xFF, 0, 0xFF, 0xFF, 0x1F},
     .needsRobot = true, .reportsUnitAttention = true, .handler = openCloseImportExport},
    {.opcode = opcode::kSendDiagnostic, .length = 6, .permitted = {0xFF, 0x17, 0, 0, 0},
     .needsRobot = true, .reportsUnitAttention = true, .handler = sendDiagnostic},
    {.opcode = opcode::kPreventAllowMediumRemoval, .length = 6, .permitted = {0xFF, 0, 0, 0, 0x01},
     .reportsUnitAttention = true, .handler = preventAllowMediumRemoval},
    {.opcode = opcode::kPositionToElement, .length = 10, .permitted = {0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x01},
     .needsRobot = true, .reportsUnitAttention = true, .handler = positionToElement},
    {.opcode = opcode::kInitializeElementStatusWithRange, .length = 10,
     .permitted = {0xFF, 0x03, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0},
     .needsRobot = true, .reportsUnitAttention = true, .handler = initializeElementStatusWithRange},
    {.opcode = opcode::kMoveMedium, .length = 12,
     .permitted = {0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x01},
     .needsRobot = true, .reportsUnitAttention = true, .handler = moveMedium},
    {.opcode = opcode::kExchangeMedium, .length = 12,
     .permitted = {0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03},
     .needsRobot = true, .reportsUnitAttention = true, .handler = exchangeMedium},
    {.opcode = opcode::kReadElementStatus, .length = 12,
     .permitted = {0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0},
     .allocation = AllocationField{7, 3}, .needsInventory = true, .reportsUnitAttention = true,
     .handler = readElementStatus},
}};

const CommandEntry* findCommand(std::uint8_t code) {
  return firstMatchingRow(kCommands, [&](const CommandEntry& c) { return c.opcode == code; });
}

// Reports the first offending byte and the highest stray bit in it. INQUIRY with byte 1 = 03h has
// 01h permitted, which leaves 02h stray, so the sense points to byte 1, bit 1.
std::optional<Sense> reservedBits(const CommandEntry& entry, const Cdb& cdb) {
  for (std::size_t at = 0; at < entry.length; ++at) {
    const std::uint8_t permitted = at + 1 == entry.length ? kControlVendorBits : entry.permitted[at];
    const auto stray = static_cast<std::uint8_t>(cdb[at] & ~permitted);
    if (stray == 0) continue;
    // The search downwards ends because stray has at least one bit set here.
    std::uint8_t bit = 7;
    while (!bitSet(stray, bit)) --bit;
    return illegalField(static_cast<std::uint16_t>(at), bit);
  }
  return std::nullopt;
}

// Gathers the field from its most significant byte: bytes 00h 01h 00h in READ ELEMENT STATUS give
// 256.
std::uint32_t allocationLength(const AllocationField& field, const Cdb& cdb) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < field.width; ++i) length = (length << 8) | cdb[field.at + i];
  return length;
}

// The precedence of the standard: unit attention (but for INQUIRY and REQUEST
// SENSE), then the CDB itself, then readiness, then the command's own checks.
Reply answer(LibraryState& state, const CommandEntry* entry, const Cdb& cdb) {
  Faults& faults = state.faults;
  // An unknown opcode also reports a pending attention before it is refused as invalid. The
  // attention is used up by this and the command itself is not carried out, so the initiator has
  // to send it again.
  if ((entry == nullptr || entry->reportsUnitAttention) && !faults.unitAttentions.empty()) {
    const UnitAttention attention = faults.unitAttentions.front();
    faults.unitAttentions.pop_front();
    return Reply::fail(senseOf(sense_key::kUnitAttention, info(attention).code));
  }
  if (entry == nullptr) return Reply::fail(illegalRequest(asc::kInvalidOpcode, 0));
  // The length must match before the bits are checked, since reservedBits reads as many bytes as
  // the row says.
  if (cdb.size() != entry->length) return Reply::fail(illegalRequest(asc::kInvalidFieldInCdb));
  if (auto refusal = reservedBits(*entry, cdb)) return Reply::fail(*refusal);
  // Only commands that need the robot stop here, so READ ELEMENT STATUS still answers under such a
  // condition. It is refused below while the inventory runs, because of needsInventory.
  if (const ConditionInfo* notReady = faults.notReady(); notReady && entry->needsRobot) {
    return Reply::fail(senseOf(notReady->senseKey, notReady->code));
  }
  if (faults.becomingReadyUntil && (entry->needsRobot || entry->needsInventory)) return Reply::fail(becomingReady());
  return entry->handler(state, cdb);
}

std::int64_t millisecondsOf(std::chrono::system_clock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
}

// A condition with a deadline that has passed ends: an inventory that is
// over is told as a change from not ready to ready.
void passTime(Faults& faults, std::chrono::system_clock::time_point now) {
  // A deadline equal to the present moment counts as passed. Clearing it along with queueing the
  // attention makes the change from not ready to ready be told once.
  if (faults.becomingReadyUntil && millisecondsOf(now) >= *faults.becomingReadyUntil) {
    faults.becomingReadyUntil.reset();
    faults.unitAttentions.push_back(UnitAttention::NotReadyToReady);
  }
}

ScsiResult withStatus(std::uint8_t status) {
  ScsiResult result;
  result.status = status;
  return result;
}

// The reply must have its work set. A slow fault replaces the configured time for one unit, not
// for the whole: 2 units at 3.5 s take 7 s.
double workSeconds(const LibraryState& state, const Reply& reply) {
  const auto index = static_cast<std::size_t>(*reply.work);
  const double each = state.faults.slow[index].value_or(state.config.timing.seconds[index]);
  return each * static_cast<double>(reply.workUnits);
}

ScsiResult deliver(const Reply& reply, const CommandEntry* entry, const Cdb& cdb, std::span<std::uint8_t> buffer,
                   LibraryState& state) {
  ScsiResult result;
  // A failed command sends sense and no data. An unknown opcode always ends here, which is why
  // entry can be used below without a null test.
  if (reply.check) {
    result.status = scsi::status::kCheckCondition;
    result.sense = state.config.descriptorSense ? descriptorFormat(*reply.check) : fixedFormat(*reply.check);
    return result;
  }
  Faults& faults = state.faults;
  if (!entry->allocation) return result;
  // An allocation length shorter than the data cuts it without an error, and zero simply transfers
  // nothing.
  std::size_t length = std::min<std::size_t>(allocationLength(*entry->allocation, cdb), reply.data.size());
  // The fault waits for a command that has bytes to send and is then used up. With 96 bytes due, a
  // shortfall of 10 leaves 86, and one of 200 leaves 0 instead of wrapping.
  if (length > 0 && faults.shortTransferBytes) {
    length -= std::min<std::size_t>(length, *faults.shortTransferBytes);
    faults.shortTransferBytes.reset();
  }
  // A device sends what the allocation length allows; a smaller buffer sees an overrun.
  std::copy_n(reply.data.begin(), std::min(length, buffer.size()), buffer.begin());
  // This is the count before the buffer limit: with 96 bytes due and a buffer of 64, 64 are copied
  // but 96 are reported, which is how the caller can tell.
  result.bytesTransferred = static_cast<std::uint32_t>(length);
  return result;
}

// Lets the constructor check the configuration within its initializer, before an inventory is
// built from it.
LibraryConfig validated(LibraryConfig config) {
  validate(config);
  return config;
}

LibraryState defaultState() {
  LibraryState state;
  const std::span<const Element> slots = state.inventory.of(ElementType::Storage);
  // With fewer than 20 storage elements, only those there are get a medium, tagged from TQ0001 up.
  // The span is read-only, so each element is looked up again by address to be filled.
  for (std::size_t i = 0; i < std::min(kDefaultMedia, slots.size()); ++i) {
    state.inventory.find(slots[i].address)->medium = Medium{"TQ" + zeroPadded(i + 1, 4), std::nullopt, false, true};
  }
  return state;
}

}  // namespace

SimulatedLibrary::SimulatedLibrary() : state_(defaultState()) {}

SimulatedLibrary::SimulatedLibrary(LibraryConfig config) : state_(validated(std::move(config))) {}

// The clock is not part of the state, so one set with setClock stays in use.
void SimulatedLibrary::reset() { state_ = defaultState(); }

void SimulatedLibrary::reconfigure(LibraryConfig config) {
  // Checked first so that a bad configuration throws while the present library is still untouched.
  validate(config);
  state_ = LibraryState(std::move(config));
}

// At speed 10, 5 library seconds become 500 ms. The result is rounded to the nearest millisecond.
std::chrono::milliseconds SimulatedLibrary::wallTime(double librarySeconds) const {
  return std::chrono::milliseconds(std::llround(librarySeconds * 1000 / state_.config.timing.speed));
}

ScsiResult SimulatedLibrary::execute(const ScsiCommand& command) {
  if (command.cdb.empty()) return transportFailure(TransportError::Refused, "empty CDB");
  Faults& faults = state_.faults;
  // Done before anything else so that an inventory which has just ended no longer holds up this
  // command, and its unit attention can be reported by it.
  passTime(faults, clock_->now());
  // Refused and busy commands are counted down here and return before answer, so they leave
  // pending unit attentions in the queue.
  if (faults.refuseCommands > 0) {
    --faults.refuseCommands;
    return transportFailure(TransportError::Refused, "refused by an injected fault");
  }
  // A limit of 0 means none. The size of the buffer is what counts, even if the CDB asks for less.
  const std::uint32_t limit = state_.config.transferLimit;
  if (limit != 0 && command.direction == Direction::In && command.buffer.size() > limit) {
    return transferTooLarge(0, "the simulated adapter carries at most " + std::to_string(limit) + " bytes");
  }
  if (faults.busyCommands > 0) {
    --faults.busyCommands;
    return withStatus(scsi::status::kBusy);
  }
  const CommandEntry* entry = findCommand(command.cdb[0]);
  if (entry != nullptr && entry->allocation && command.direction == Direction::Out) {
    return transportFailure(TransportError::Refused, "data-in command sent with a data-out buffer");
  }
  // Checked ahead of answer, so a conflict neither uses up a unit attention nor runs a handler. An
  // unknown opcode gets the conflict too.
  if (faults.holds(Condition::Reserved) && (entry == nullptr || !entry->passesReservation)) {
    return withStatus(scsi::status::kReservationConflict);
  }
  const Cdb cdb(command.cdb);
  // The handler has changed the state by the time this returns, before any robot time is spent. An
  // interrupted or timed-out command therefore leaves its moves done.
  const Reply reply = answer(state_, entry, cdb);
  if (reply.work) {
    if (auto unanswered = work(reply, command.timeoutSeconds)) return *unanswered;
  }
  return deliver(reply, entry, cdb, command.buffer, state_);
}

std::optional<ScsiResult> SimulatedLibrary::work(const Reply& reply, std::uint32_t timeoutSeconds) {
  const double seconds = workSeconds(state_, reply);
  // A time-out of 0 means no limit, and work that takes exactly the time-out is still answered.
  // The time-out is taken as library seconds: 90 s of work with a limit of 60 at speed 10 sleeps 6
  // s and then fails.
  const bool late = timeoutSeconds != 0 && seconds > timeoutSeconds;
  if (!clock_->sleep(wallTime(late ? timeoutSeconds : seconds))) {
    return transportFailure(TransportError::Interrupted,
                            "stopped waiting for the simulated library, whose robot finishes the work");
  }
  if (!late) return std::nullopt;
  char text[96];
  std::snprintf(text, sizeof text, "no answer within %u s: the simulated robot takes %g s, and finishes the work",
                timeoutSeconds, seconds);
  return transportFailure(TransportError::Timeout, text);
}

// Turns an unknown address into an Error, so the operator methods below can use the element
// without a null test.
Element& SimulatedLibrary::existing(std::uint16_t address) {
  Element* element = state_.inventory.find(address);
  if (element == nullptr) throw Error("no element has address " + hex(address) + "h");
  return *element;
}

void SimulatedLibrary::loadMedium(std::uint16_t address, const std::string& tag) {
  if (!tag.empty() && !validVolumeTag(tag)) {
    throw Error("\"" + tag + "\" is not a volume tag (1 to 32 printable characters without spaces)");
  }
  Element& element = existing(address);
  if (element.full()) throw Error("element " + hex(address) + "h is full");
  // No source is recorded, as the robot did not bring the medium, and it is marked as imported.
  element.medium = Medium{tag, std::nullopt, false, true};
}

Medium SimulatedLibrary::unloadMedium(std::uint16_t address) {
  Element& element = existing(address);
  if (!element.full()) throw Error("element " + hex(address) + "h is empty");
  // The medium is moved out before the reset destroys it. The loaded flag goes as well, since an
  // empty drive must not count as loaded.
  Medium medium = std::move(*element.medium);
  element.medium.reset();
  element.loaded = false;
  return medium;
}

void SimulatedLibrary::noteOperatorAccess(std::uint16_t address) {
  // The lookup throws for an unknown address before an attention is raised.
  state_.faults.raise(existing(address).type == ElementType::ImportExport ? UnitAttention::ImportExportAccessed
                                                                          : UnitAttention::NotReadyToReady);
}

void SimulatedLibrary::setException(std::uint16_t address, std::optional<AdditionalSense> code) {
  existing(address).exception = code;
}

void SimulatedLibrary::setInaccessible(std::uint16_t address, bool inaccessible) {
  existing(address).inaccessible = inaccessible;
}

void SimulatedLibrary::setLoaded(std::uint16_t address, bool loaded) {
  Element& element = existing(address);
  if (element.type != ElementType::DataTransfer) throw Error("element " + hex(address) + "h is not a drive");
  // Only setting the flag needs a medium; clearing it is allowed on an empty drive.
  if (loaded && !element.full()) throw Error("element " + hex(address) + "h is empty");
  element.loaded = loaded;
}

void SimulatedLibrary::becomeReadyIn(double seconds) {
  // Kept as an absolute moment in milliseconds, which passTime compares with the clock at each
  // command. For 30 s at speed 10 that is 3000 ms from now.
  state_.faults.becomingReadyUntil = millisecondsOf(clock_->now() + wallTime(seconds));
}

std::string SimulatedLibrary::dump() const {
  std::ostringstream out;
  const LibraryConfig& config = state_.config;
  out << "library \"" << config.identity.vendor << "\" \"" << config.identity.product << "\" \""
      << config.identity.revision << "\" serial \"" << config.identity.serial << "\"\n";
  for (const Element& element : state_.inventory.all()) {
    out << toString(element.type) << ' ' << hex(element.address) << "h ";
    if (element.full()) {
      const Medium& medium = *element.medium;
      out << "full " << (medium.tag.empty() ? "(no tag)" : medium.tag);
      if (medium.source) out << " from " << hex(*medium.source) << 'h';
      if (medium.inverted) out << " inverted";
    } else {
      out << "empty";
    }
    if (element.open) out << " open";
    if (element.inaccessible) out << " inaccessible";
    if (element.loaded) out << " loaded";
    if (element.exception) out << " exception " << hex(element.exception->asc, 2) << "h/"
          << hex(element.exception->ascq, 2) << 'h';
    out << '\n';
  }
  const Faults& faults = state_.faults;
  out << "medium removal " << (state_.removalPrevented ? "prevented" : "allowed") << "\nfaults:";
  for (const ConditionInfo& condition : kConditions) {
    if (faults.holds(condition.condition)) out << ' ' << condition.name;
  }
  for (UnitAttention attention : faults.unitAttentions) out << " unit-attention:" << info(attention).name;
  if (faults.refuseCommands > 0) out << " refuse:" << faults.refuseCommands;
  if (faults.shortTransferBytes) out << " short-transfer:" << *faults.shortTransferBytes;
  if (faults.busyCommands > 0) out << " busy:" << faults.busyCommands;
  if (faults.becomingReadyUntil) {
    // Listing the state does not end an expired inventory; the next command does. Until then the
    // time left would be negative, so it is held at 0.
    const auto left = std::max<std::int64_t>(0, *faults.becomingReadyUntil - millisecondsOf(clock_->now()));
    // Turns wall time back into library time, the reverse of wallTime: 3000 ms left at speed 10
    // shows as 30 s.
    out << " becoming-ready:" << static_cast<double>(left) / 1000 * config.timing.speed << "s";
  }
  for (const RobotWorkInfo& work : kRobotWorks) {
    // Only works with a slow fault are listed, each with its seconds for one unit.
    if (const auto seconds = faults.slow[static_cast<std::size_t>(work.work)]) {
      out << " slow:" << work.name << ":" << *seconds << "s";
    }
  }
  out << '\n';
  return out.str();
}

}  // namespace tq::sim
