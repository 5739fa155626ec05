// SPDX-License-Identifier: Apache-2.0
#include "cli/mtx/mtx_commands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

#include "cli/output.h"
#include "cli/verbs/verbs.h"

namespace tq::cli::mtx {
namespace {

// What the library holds at the start of a command; mtx reads it afresh for each one.
struct Library {
  GET_CHANGER_PARAMETERS parameters{};
  LibraryStatus status;

  const ElementCounts& counts() const { return status.counts; }
  // The element's record, or nullptr when the library left it out of its report.
  const CHANGER_ELEMENT_STATUS_EX* record(const CHANGER_ELEMENT& element) const {
    for (const TypeStatus& type : status.types) {
      if (type.type != element.ElementType) continue;
      for (const auto& found : type.records) {
        if (found.Element.ElementAddress == element.ElementAddress) return &found;
      }
    }
    return nullptr;
  }
  bool full(const CHANGER_ELEMENT& element) const {
    const CHANGER_ELEMENT_STATUS_EX* found = record(element);
    return found != nullptr && (found->Flags & ELEMENT_STATUS_FULL) != 0;
  }
  // The storage element a drive's medium came from, in mtx's numbering, when the library knows it.
  std::optional<std::uint64_t> source(const CHANGER_ELEMENT& drive) const {
    const CHANGER_ELEMENT_STATUS_EX* found = record(drive);
    if (found == nullptr || (found->Flags & ELEMENT_STATUS_SVALID) == 0) return std::nullopt;
    return mtxStorageNumber(found->SrcElementAddress, counts());
  }
};

constexpr ElementKind kMtxKinds[] = {kElementKinds[3], kElementKinds[1], kElementKinds[2]};  // drives, slots, ie

Library readLibrary(Connection& connection, const std::string& device, bool tags) {
  Library library;
  connection.begin();
  const auto parameters = connection.changer().getParameters();
  connection.check(parameters.status, "reading the changer parameters");
  library.parameters = parameters.value;
  library.status.device = device;
  library.status.counts = countsOf(parameters.value);
  library.status.volumeTags = tags;
  for (const ElementKind& kind : kMtxKinds) {
    library.status.types.push_back(
        readTypeStatus(connection, kind, library.counts().of(kind.type), library.status.volumeTags));
  }
  finishStatus(connection, library.status, true);
  return library;
}

Failure refusal(const std::string& message) { return Failure(ExitCode::DeviceError, message); }

std::string storageName(std::uint64_t number) { return "Storage Element " + std::to_string(number); }

std::string storageName(const CHANGER_ELEMENT& element, const ElementCounts& counts) {
  return storageName(mtxStorageNumber(element, counts).value_or(0));
}

std::string mtxName(const CHANGER_ELEMENT& element, const ElementCounts& counts) {
  if (element.ElementType == ChangerDrive) return "Data Transfer Element " + std::to_string(element.ElementAddress);
  return storageName(element, counts);
}

std::string argumentText(const char* what, std::uint64_t number, const Command& command) {
  return "illegal <" + std::string(what) + "> argument '" + std::to_string(number) + "' to '" + command.name +
         "' command";
}

CHANGER_ELEMENT driveOf(const Library& library, std::optional<std::uint32_t> number, const Command& command) {
  const std::uint32_t drive = number.value_or(0);
  const std::uint32_t drives = library.counts().drives;
  if (drive >= drives) {
    throw refusal(
        argumentText("drive-number", drive, command) + ": the library has " +
        (drives == 0 ? "no drives" : countOf(drives, kElementKinds[3]) + ", 0 to " + std::to_string(drives - 1)));
  }
  return CHANGER_ELEMENT{ChangerDrive, drive};
}

CHANGER_ELEMENT storageOf(const Library& library, std::uint32_t number, const Command& command) {
  const ElementCounts& counts = library.counts();
  if (const auto element = mtxStorageElement(number, counts)) return *element;
  const std::uint64_t total = std::uint64_t{counts.slots} + counts.ieports;
  throw refusal(argumentText("storage-element-number", number, command) + ": the library has " + std::to_string(total) +
                " storage elements, 1 to " + std::to_string(total) + " (" + countOf(counts.slots, kElementKinds[1]) +
                ", then " + countOf(counts.ieports, kElementKinds[2]) + ")");
}

void requireFull(const Library& library, const CHANGER_ELEMENT& element) {
  if (!library.full(element)) throw refusal(storageName(element, library.counts()) + " is Empty");
}

void requireEmpty(const Library& library, const CHANGER_ELEMENT& element) {
  if (library.full(element)) throw refusal(storageName(element, library.counts()) + " is Already Full");
}

const CHANGER_ELEMENT kTransport{ChangerTransport, 0};

// Shown before the robot moves, as mtx does, so that a failure is seen to be the move's.
void progress(const std::string& text) {
  printText(text);
  std::fflush(stdout);
}

// Runs a move or an exchange. A failure is told on one line, and when the
// library may have moved media all the same, where they are now on a line of
// its own after it, so that a script that matches the first line as it
// matches mtx's still does. What was done is kept before it is reported and
// before the next command reads the library: a line on a library whose change
// cannot be saved claims no move that was not kept, and shows no status of
// one. It is noted too, for the message about output that did not arrive.
void carryOut(Connection& connection, const std::function<NTSTATUS(ChangerClient&)>& operation,
              const std::string& what, const std::vector<CHANGER_ELEMENT>& holders) {
  connection.begin();
  const NTSTATUS status = operation(connection.changer());
  if (!NT_SUCCESS(status)) {
    const Failure failure = connection.failure(status, what);
    const auto moved = mediaAfter(connection, status, holders);
    if (!moved) throw failure;
    throw Failure(failure.code(), std::string(failure.what()) + "\n" + *moved, failure.status());
  }
  connection.save();
  noteCarriedOut(what);
}

void move(Connection& connection, const Library& library, const CHANGER_ELEMENT& source,
          const CHANGER_ELEMENT& destination) {
  carryOut(
      connection,
      [&](ChangerClient& changer) { return changer.moveMedium(kTransport, source, destination, false); },
      "MOVE MEDIUM from " + mtxName(source, library.counts()) + " to " + mtxName(destination, library.counts()),
      {source, destination});
}

void load(Connection& connection, const Library& library, const CHANGER_ELEMENT& slot, const CHANGER_ELEMENT& drive) {
  if (library.full(drive)) {
    const auto source = library.source(drive);
    throw refusal("Drive " + std::to_string(drive.ElementAddress) + " Full (" +
                  (source ? storageName(*source) : std::string("Unknown Storage Element")) + " loaded)");
  }
  requireFull(library, slot);
  progress("Loading media from " + storageName(slot, library.counts()) + " into drive " +
           std::to_string(drive.ElementAddress) + "...");
  move(connection, library, slot, drive);
  printText("done\n");
}

// No slot: back where the medium came from, or, when that is full, the first empty slot (as mtx does).
CHANGER_ELEMENT unloadDestination(const Library& library, const CHANGER_ELEMENT& drive) {
  const auto source = library.source(drive);
  if (!source) {
    throw refusal(mtxName(drive, library.counts()) +
                  ": the library does not know which storage element its medium came from; name one: unload "
                  "<storage-element-number> " +
                  std::to_string(drive.ElementAddress));
  }
  const CHANGER_ELEMENT home = *mtxStorageElement(*source, library.counts());
  if (!library.full(home)) return home;
  for (ULONG slot = 0; slot < library.counts().slots; ++slot) {
    if (!library.full({ChangerSlot, slot})) return {ChangerSlot, slot};
  }
  throw refusal(storageName(*source) + " is Already Full and no other slot is empty");
}

void unload(Connection& connection, const Library& library, std::optional<CHANGER_ELEMENT> slot,
            const CHANGER_ELEMENT& drive) {
  if (!library.full(drive)) throw refusal(mtxName(drive, library.counts()) + " is Empty");
  if (slot) requireEmpty(library, *slot);
  const CHANGER_ELEMENT destination = slot ? *slot : unloadDestination(library, drive);
  progress("Unloading drive " + std::to_string(drive.ElementAddress) + " into " +
           storageName(destination, library.counts()) + "...");
  move(connection, library, drive, destination);
  printText("done\n");
}

// first, last, next, previous: the full slot to load once the drive is empty.
// current is the slot the drive's medium was put back into; from an empty
// drive next starts before the first slot and previous after the last, as mtx
// 1.3.12 does.
std::optional<std::uint64_t> sequenceSlot(const std::vector<std::uint64_t>& full, Verb verb,
                                          std::optional<std::uint64_t> current) {
  if (full.empty()) return std::nullopt;
  switch (verb) {
    case Verb::First: return full.front();
    case Verb::Last: return full.back();
    case Verb::Next: {
      if (!current) return full.front();
      const auto after = std::upper_bound(full.begin(), full.end(), *current);
      return after == full.end() ? std::nullopt : std::optional(*after);
    }
    case Verb::Previous: {
      if (!current) return full.back();
      const auto before = std::lower_bound(full.begin(), full.end(), *current);
      return before == full.begin() ? std::nullopt : std::optional(*std::prev(before));
    }
    case Verb::Status:
    case Verb::Load:
    case Verb::Unload:
    case Verb::Transfer:
    case Verb::Exchange:
    case Verb::Position:
    case Verb::Inventory:
    case Verb::Inquiry: break;  // no verb of the sequence
  }
  return std::nullopt;
}

// The mtx numbers of the full slots, in order; import/export elements are the operator's, not the sequence's.
std::vector<std::uint64_t> fullSlots(const Library& library) {
  std::vector<std::uint64_t> full;
  for (ULONG slot = 0; slot < library.counts().slots; ++slot) {
    if (library.full({ChangerSlot, slot})) full.push_back(std::uint64_t{slot} + 1);
  }
  return full;
}

constexpr const char* kNoMoreMedia = "No More Media";

void runSequence(Connection& connection, const std::string& device, const Command& command) {
  Library library = readLibrary(connection, device, command.barcodes);
  const CHANGER_ELEMENT drive = driveOf(library, command.args[0], command);
  std::optional<std::uint64_t> current;
  if (library.full(drive)) {
    // mtx 1.3.12 counts from the slot it puts the medium back into: the one it
    // came from, or the first empty slot when another medium has taken that
    // one since. So the medium just put back is never the one loaded, even
    // when the slot it came from now holds the next one.
    const CHANGER_ELEMENT home = unloadDestination(library, drive);
    current = mtxStorageNumber(home, library.counts());
    // It looks for the slot before it unloads for previous, and after for
    // next: at the first slot previous leaves the drive loaded, at the last
    // next leaves it empty.
    if (command.verb == Verb::Previous && !sequenceSlot(fullSlots(library), command.verb, current)) {
      throw refusal(kNoMoreMedia);
    }
    unload(connection, library, home, drive);
    library = readLibrary(connection, device, command.barcodes);
  }
  const auto slot = sequenceSlot(fullSlots(library), command.verb, current);
  if (!slot) throw refusal(kNoMoreMedia);
  load(connection, library, *mtxStorageElement(*slot, library.counts()), drive);
}

void runTransfer(Connection& connection, const Library& library, const Command& command) {
  const CHANGER_ELEMENT source = storageOf(library, *command.args[0], command);
  const CHANGER_ELEMENT destination = storageOf(library, *command.args[1], command);
  requireFull(library, source);
  if (!sameElement(destination, source)) requireEmpty(library, destination);
  move(connection, library, source, destination);
}

// The medium of the first element goes to the second, the second's to the third (default: the first).
void runExchange(Connection& connection, const Library& library, const Command& command) {
  const CHANGER_ELEMENT source = storageOf(library, *command.args[0], command);
  const CHANGER_ELEMENT first = storageOf(library, *command.args[1], command);
  const CHANGER_ELEMENT second = command.args[2] ? storageOf(library, *command.args[2], command) : source;
  requireFull(library, source);
  requireFull(library, first);
  if (!sameElement(second, source)) requireEmpty(library, second);
  if (command.invert && (library.parameters.Features0 & CHANGER_MEDIUM_FLIP) == 0) {
    throw refusal("invert exchange: this library cannot turn media over");
  }
  // The bits mtx 1.3.12 sets: invert sets bit 1 of byte 10, which the driver
  // sets for the second medium (Flip2); invert2 sets bit 0 of byte 1, a
  // reserved bit the driver never sends, so it turns nothing, as it turns
  // nothing on a library that ignores it.
  carryOut(
      connection,
      [&](ChangerClient& changer) {
        return changer.exchangeMedium(kTransport, source, first, second, false, command.invert);
      },
      "EXCHANGE MEDIUM from " + storageName(source, library.counts()) + " to " + storageName(first, library.counts()),
      sameElement(second, source) ? std::vector{source, first} : std::vector{source, first, second});
}

void runPosition(Connection& connection, const Library& library, const Command& command) {
  const CHANGER_ELEMENT destination = storageOf(library, *command.args[0], command);
  connection.begin();
  connection.check(connection.changer().setPosition(kTransport, destination, false),
                   "POSITION TO ELEMENT " + storageName(destination, library.counts()));
}

void runInventory(Connection& connection, const Command& command) {
  connection.begin();
  connection.check(connection.changer().initializeElementStatus({AllElements, 0}, 0, command.barcodes),
                   "INITIALIZE ELEMENT STATUS");
}

// mtx prints the fields with their padding, between quotes.
template <std::size_t N>
std::string quoted(const UCHAR (&field)[N]) {
  std::string text(reinterpret_cast<const char*>(field), N);
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return "'" + printable(text) + "'";
}

constexpr UCHAR kMediumChangerType = 8;

void runInquiry(Connection& connection) {
  connection.begin();
  const auto product = connection.changer().getProductData();
  connection.check(product.status, "reading the product data");
  const CHANGER_PRODUCT_DATA& data = product.value;
  const std::string type = data.DeviceType == kMediumChangerType ? std::string("Medium Changer")
                                                                 : "Device Type " + std::to_string(data.DeviceType);
  // The driver speaks to the changer's own logical unit, never through a drive's attached-changer commands.
  printText("Product Type: " + type + "\nVendor ID: " + quoted(data.VendorId) + "\nProduct ID: " +
            quoted(data.ProductId) + "\nRevision: " + quoted(data.Revision) + "\nAttached Changer API: No\n");
}

}  // namespace

void execute(Connection& connection, const Command& command, const std::string& device) {
  switch (command.verb) {
    case Verb::Inventory:
      return runInventory(connection, command);
    case Verb::Inquiry:
      return runInquiry(connection);
    case Verb::First:
    case Verb::Last:
    case Verb::Next:
    case Verb::Previous:
      return runSequence(connection, device, command);
    default:
      break;
  }
  const Library library = readLibrary(connection, device, command.barcodes);
  switch (command.verb) {
    case Verb::Status:
      printText(statusMtx(library.status));
      break;
    case Verb::Load:
      load(connection, library, storageOf(library, *command.args[0], command),
           driveOf(library, command.args[1], command));
      break;
    case Verb::Unload: {
      const CHANGER_ELEMENT drive = driveOf(library, command.args[1], command);
      // Slot 0, as no slot, means the one the medium came from, as mtx reads it.
      const std::uint32_t slot = command.args[0].value_or(0);
      unload(connection, library, slot == 0 ? std::nullopt : std::optional(storageOf(library, slot, command)), drive);
      break;
    }
    case Verb::Transfer:
      runTransfer(connection, library, command);
      break;
    case Verb::Exchange:
      runExchange(connection, library, command);
      break;
    case Verb::Position:
      runPosition(connection, library, command);
      break;
    default:
      break;
  }
}

}  // namespace tq::cli::mtx
