// SPDX-License-Identifier: Apache-2.0
#include "sim/config.h"

#include <algorithm>

#include "scsi/rows.h"
#include "sim/error.h"
#include "sim/json_reader.h"
#include "sim/text.h"

namespace tq::sim {
namespace {

// Turns a library configuration into JSON and back, and refuses one that does not hold together.
// Reading starts from the defaults, overlays the keys that the JSON gives and ends with
// validate(), which also takes a configuration made in some other way. The check functions add
// what they find to one list instead of stopping at the first problem, so a single ConfigError
// names them all. The names of element types and robot works double as JSON keys, so reading and
// writing share one spelling.
bool printable(const std::string& text) {
  // A byte of 80h or above fails whether char is signed or not: it is either negative or greater
  // than 7Eh.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Makes each call of checkText say whether an empty text passes; a drive's serial number is the
// one text that refuses it.
enum class Empty : bool { Refused, Allowed };

// The tests are independent, so a text that is both too long and unprintable adds two problems. A
// text of exactly maxLength characters passes.
void checkText(std::vector<std::string>& problems, const std::string& what, const std::string& text,
               std::size_t maxLength, Empty empty) {
  if (text.size() > maxLength) {
    problems.push_back(what + " \"" + text + "\" is longer than " + std::to_string(maxLength) + " characters");
  }
  if (!printable(text)) problems.push_back(what + " holds characters other than printable ASCII");
  if (empty == Empty::Refused && text.empty()) problems.push_back(what + " is empty");
}

// A width of 0 sets no field to fit, so any serial passes here; otherwise the serial may fill the
// field exactly but not exceed it.
void checkSerialWidth(std::vector<std::string>& problems, const Identity& identity) {
  if (identity.serialWidth != 0 && identity.serialWidth < identity.serial.size()) {
    problems.push_back("serial number \"" + identity.serial + "\" does not fit a field of " +
                       std::to_string(identity.serialWidth) + " characters");
  }
}

std::string addressText(std::uint32_t value) { return hex(value) + "h"; }

// Keeps the type beside its run, so that the flat list in checkRanges can tell two runs of one
// type from runs of different types.
struct TypedRange {
  ElementType type;
  ElementRange range;
};

// Works in two passes: the first takes each type's runs in order and checks them against the run
// before, the second compares runs of different types pair by pair. Ends are exclusive throughout,
// one past the last address.
void checkRanges(std::vector<std::string>& problems, const LibraryConfig& config) {
  std::size_t total = 0;
  std::vector<TypedRange> runs;
  for (ElementType type : kElementTypes) {
    total += config.count(type);
    std::uint32_t end = 0;  // of the run before
    for (const ElementRange& range : config.ranges(type)) {
      // Runs are appended type by type, so the last one having this type means that this is not
      // the type's first run. A first run may be empty, a further one may not.
      const bool further = !runs.empty() && runs.back().type == type;
      // With a run of 20 elements from 1000h, `end` is 1014h: a further run from 1014h is
      // accepted, one from 1010h is not. Runs of a type must therefore be listed in ascending
      // order.
      if (further && (range.count == 0 || range.first < end)) {
        problems.push_back(std::string("a further run of ") + toString(type) + " addresses (from " +
                           addressText(range.first) + ") must hold elements and start at " + addressText(end) +
                           " or above");
      }
      // The sum is taken in 32 bits so that it can reach 10000h. One element at FFFFh gives
      // exactly 10000h and passes; two elements there give 10001h and are refused.
      if (range.count > 0 && range.first + std::uint32_t{range.count} > 0x10000u) {
        problems.push_back(std::string(toString(type)) + " elements from " + addressText(range.first) +
                           " run past address FFFFh");
      }
      end = range.first + std::uint32_t{range.count};
      runs.push_back({type, range});
    }
  }
  if (total > kMaxElements) {
    problems.push_back("the library has " + std::to_string(total) + " elements; at most " +
                       std::to_string(kMaxElements) + " are possible");
  }
  if (config.count(ElementType::Transport) > kMaxTransports) {
    problems.push_back("at most " + std::to_string(kMaxTransports) + " transport elements are possible");
  }
  for (std::size_t a = 0; a < runs.size(); ++a) {
    for (std::size_t b = a + 1; b < runs.size(); ++b) {
      const ElementRange& first = runs[a].range;
      const ElementRange& second = runs[b].range;
      // Overlap within a type has already been reported by the order check above, and an empty run
      // occupies no address. Skipping empty runs also keeps the `- 1` in the message from naming
      // an address before the run's start.
      if (runs[a].type == runs[b].type || first.count == 0 || second.count == 0) continue;
      const std::uint32_t firstEnd = first.first + std::uint32_t{first.count};
      const std::uint32_t secondEnd = second.first + std::uint32_t{second.count};
      // Two half-open ranges overlap when each starts before the other ends. Runs that merely
      // touch pass: with 1000h..1013h and a run from 1014h, the second comparison is 1014h <
      // 1014h, which is false.
      if (first.first < secondEnd && second.first < firstEnd) {
        problems.push_back(std::string(toString(runs[a].type)) + " addresses " + addressText(first.first) + ".." +
                           addressText(firstEnd - 1) + " overlap " + toString(runs[b].type) + " addresses " +
                           addressText(second.first) + ".." + addressText(secondEnd - 1));
      }
    }
  }
}

void checkCapabilities(std::vector<std::string>& problems, const Capabilities& capabilities) {
  auto check = [&](const std::string& what, std::uint8_t bits) {
    // The mask leaves just the bits that stand for no element type: 14 sets bits 1 to 3 and
    // passes, 16 sets bit 4 and is reported.
    if ((bits & ~kAllTypeBits) != 0) problems.push_back(what + " uses bits above bit 3");
  };
  check("storage capability", capabilities.storage);
  for (ElementType type : kElementTypes) {
    check(std::string("moves from ") + toString(type), capabilities.moves[typeIndex(type)]);
    check(std::string("exchanges from ") + toString(type), capabilities.exchanges[typeIndex(type)]);
  }
}

// Fewer identities than data transfer elements are fine, because LibraryConfig::drive() makes up
// the rest; more would describe drives that do not exist.
void checkDrives(std::vector<std::string>& problems, const LibraryConfig& config) {
  if (config.drives.size() > config.count(ElementType::DataTransfer)) {
    problems.push_back(std::to_string(config.drives.size()) + " drive identities for " +
                       std::to_string(config.count(ElementType::DataTransfer)) + " data transfer elements");
  }
  for (std::size_t i = 0; i < config.drives.size(); ++i) {
    const DriveIdentity& drive = config.drives[i];
    const std::string what = "drive " + std::to_string(i) + " ";
    checkText(problems, what + "vendor", drive.vendor, scsi::identification::kVendorLength, Empty::Allowed);
    checkText(problems, what + "product", drive.product, scsi::identification::kProductLength, Empty::Allowed);
    checkText(problems, what + "serial", drive.serial, kMaxSerialLength, Empty::Refused);
    // A drive without a LUN passes, so the optional is tested before it is read.
    if (drive.lun && *drive.lun > 7) problems.push_back(what + "LUN is above 7");
  }
}

// Reads a capability byte per element type from {"transport": 14, ...}.
void readPerType(ObjectReader& parent, const char* key, std::array<std::uint8_t, 4>& out) {
  // Without the key, `out` stays as the caller filled it, which from_json relies on to keep the
  // default capabilities.
  if (const nlohmann::json* json = parent.find(key)) {
    ObjectReader reader(*json, parent.path(key));
    for (ElementType type : kElementTypes) reader.integer(toString(type), out[typeIndex(type)], 0, kAllTypeBits);
    reader.finish();
  }
}

nlohmann::json rangeJson(const ElementRange& range) { return {{"first", range.first}, {"count", range.count}}; }

// Keys that are missing keep what `range` holds.
ElementRange readRange(ObjectReader& fields, ElementRange range = {}) {
  fields.integer("first", range.first);
  fields.integer("count", range.count);
  return range;
}

// Enough to shift every descriptor of a page off its place, and no descriptor
// length below the status bytes.
constexpr std::int64_t kMaxDescriptorLengthError = 8;

nlohmann::json perType(const std::array<std::uint8_t, 4>& bits) {
  nlohmann::json json = nlohmann::json::object();
  for (ElementType type : kElementTypes) json[toString(type)] = bits[typeIndex(type)];
  return json;
}

// Starts from the default identity for this position, so a key left out keeps a value that depends
// on the index, such as the serial number.
DriveIdentity readDrive(const nlohmann::json& json, const std::string& where, std::size_t index) {
  DriveIdentity drive = defaultDriveIdentity(index);
  ObjectReader reader(json, where);
  reader.string("vendor", drive.vendor);
  reader.string("product", drive.product);
  reader.string("serial", drive.serial);
  for (auto [key, field] : {std::pair{"busAddress", &drive.busAddress}, std::pair{"lun", &drive.lun}}) {
    if (const nlohmann::json* value = reader.find(key)) {
      // Three cases differ here: a missing key keeps the default, null clears the field so that
      // the drive reports none, and a number replaces it. to_json writes null for a cleared field
      // to keep the first two apart.
      if (value->is_null()) {
        field->reset();
      } else {
        std::uint8_t number = 0;
        reader.integer(key, number);
        *field = number;
      }
    }
  }
  reader.finish();
  return drive;
}

void checkTiming(std::vector<std::string>& problems, const Timing& timing) {
  // The cast drops the decimals that std::to_string would print for a double.
  const std::string most = std::to_string(static_cast<long>(kMaxSeconds));
  for (const RobotWorkInfo& work : kRobotWorks) {
    const double seconds = timing.of(work.work);
    // Written as a negated range test so that NaN is refused too: every comparison with NaN is
    // false, whereas `seconds < 0 || seconds > kMaxSeconds` would let it through.
    if (!(seconds >= 0 && seconds <= kMaxSeconds)) {
      problems.push_back(std::string("the time of ") + work.name + " is not from 0 to " + most + " seconds");
    }
  }
  if (!(timing.speed > 0 && timing.speed <= kMaxSeconds)) {
    problems.push_back("the speed is not above 0 and at most " + most);
  }
}

void readTiming(ObjectReader& parent, Timing& timing) {
  const nlohmann::json* json = parent.find("timing");
  if (json == nullptr) return;
  ObjectReader reader(*json, parent.path("timing"));
  for (const RobotWorkInfo& work : kRobotWorks) {
    // The enumerator's value is the index into `seconds`, so the array needs a place for each work
    // in kRobotWorks.
    reader.number(work.name, timing.seconds[static_cast<std::size_t>(work.work)], 0, kMaxSeconds);
  }
  reader.number("speed", timing.speed, 0, kMaxSeconds);  // 0 is refused by validate()
  reader.finish();
}

nlohmann::json timingJson(const Timing& timing) {
  nlohmann::json json = {{"speed", timing.speed}};
  for (const RobotWorkInfo& work : kRobotWorks) json[work.name] = timing.of(work.work);
  return json;
}

}  // namespace

// The match is exact, including case, and an unknown name gives an empty optional rather than a
// fallback work.
std::optional<RobotWork> robotWorkFromString(std::string_view name) {
  const auto* row = firstMatchingRow(kRobotWorks, [&](const RobotWorkInfo& r) { return name == r.name; });
  return row == nullptr ? std::nullopt : std::optional(row->work);
}

// These words are also the JSON keys under "elements", "moves" and "exchanges", and what
// elementTypeFromString accepts. Changing one changes the file format.
const char* toString(ElementType type) {
  switch (type) {
    case ElementType::All: return "all";
    case ElementType::Transport: return "transport";
    case ElementType::Storage: return "storage";
    case ElementType::ImportExport: return "import-export";
    case ElementType::DataTransfer: return "data-transfer";
  }
  return "all";
}

// A concrete type alone: "all" names no element's type.
std::optional<ElementType> elementTypeFromString(std::string_view name) {
  const auto* type = firstMatchingRow(kElementTypes, [&](ElementType t) { return name == toString(t); });
  return type == nullptr ? std::nullopt : std::optional(*type);
}

DriveIdentity defaultDriveIdentity(std::size_t index) {
  DriveIdentity drive;
  drive.serial = "TQD" + zeroPadded(index + 1, 9);
  // Keeps the address within 1 to 254 and wraps after that: index 0 gives 1, index 253 gives 254
  // and index 254 gives 1 again.
  drive.busAddress = static_cast<std::uint8_t>(index % 254 + 1);
  drive.lun = 0;
  return drive;
}

// Returns a copy with the main run first and the further runs in their listed order, which
// checkRanges depends on. The result holds at least one run, though that one may be empty.
std::vector<ElementRange> LibraryConfig::ranges(ElementType type) const {
  std::vector<ElementRange> all{range(type)};
  const std::vector<ElementRange>& more = moreRanges[typeIndex(type)];
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

std::uint32_t LibraryConfig::count(ElementType type) const {
  std::uint32_t total = 0;
  for (const ElementRange& run : ranges(type)) total += run.count;
  return total;
}

// Any index past the listed identities gets the default one, so callers need no bounds check of
// their own.
DriveIdentity LibraryConfig::drive(std::size_t index) const {
  return index < drives.size() ? drives[index] : defaultDriveIdentity(index);
}

bool validVolumeTag(const std::string& tag) {
  // Stricter than printable(): the lower bound excludes the space (20h), and an empty tag is
  // refused.
  return !tag.empty() && tag.size() <= kMaxVolumeTagLength &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return c > 0x20 && c <= 0x7E; });
}

// Returns quietly when nothing is wrong and otherwise throws one ConfigError, its problems joined
// by semicolons. The configuration itself is never altered.
void validate(const LibraryConfig& config) {
  std::vector<std::string> problems;
  checkRanges(problems, config);
  using namespace scsi::identification;
  const Identity& identity = config.identity;
  checkText(problems, "vendor identification", identity.vendor, kVendorLength, Empty::Allowed);
  checkText(problems, "product identification", identity.product, kProductLength, Empty::Allowed);
  checkText(problems, "revision", identity.revision, kRevisionLength, Empty::Allowed);
  checkText(problems, "serial number", identity.serial, kMaxSerialLength, Empty::Allowed);
  checkSerialWidth(problems, config.identity);
  checkCapabilities(problems, config.capabilities);
  checkDrives(problems, config);
  checkTiming(problems, config.timing);
  if (problems.empty()) return;
  std::string message = "invalid library configuration: ";
  for (std::size_t i = 0; i < problems.size(); ++i) message += (i ? "; " : "") + problems[i];
  throw ConfigError(message);
}

void to_json(nlohmann::json& json, const LibraryConfig& config) {
  nlohmann::json elements = nlohmann::json::object();
  for (ElementType type : kElementTypes) {
    nlohmann::json& entry = elements[toString(type)];
    entry = rangeJson(config.range(type));
    // The first push_back turns the missing member into an array, so a type without further runs
    // gets no "moreRanges" key at all.
    for (const ElementRange& more : config.moreRanges[typeIndex(type)]) entry["moreRanges"].push_back(rangeJson(more));
  }
  nlohmann::json drives = nlohmann::json::array();
  for (const DriveIdentity& drive : config.drives) {
    nlohmann::json entry = {{"vendor", drive.vendor}, {"product", drive.product}, {"serial", drive.serial}};
    entry["busAddress"] = drive.busAddress ? nlohmann::json(*drive.busAddress) : nlohmann::json(nullptr);
    entry["lun"] = drive.lun ? nlohmann::json(*drive.lun) : nlohmann::json(nullptr);
    drives.push_back(std::move(entry));
  }
  const Identity& identity = config.identity;
  const Capabilities& capabilities = config.capabilities;
  // This assignment replaces whatever `json` held, so the optional keys have to be added after it.
  json = {
      {"elements", elements},
      {"identity",
       {{"vendor", identity.vendor},
        {"product", identity.product},
        {"revision", identity.revision},
        {"serial", identity.serial}}},
      {"barcodeReader", config.barcodeReader},
      {"deviceIdentifiers", config.deviceIdentifiers},
      {"rotate", capabilities.rotate},
      {"storage", capabilities.storage},
      {"moves", perType(capabilities.moves)},
      {"exchanges", perType(capabilities.exchanges)},
      {"drives", drives},
  };
  // Written only when set, so that a default library's file stays as older tools read it.
  if (identity.serialWidth != 0) json["identity"]["serialWidth"] = identity.serialWidth;
  if (config.ignoresVoltag) json["ignoresVoltag"] = true;
  if (config.descriptorSense) json["descriptorSense"] = true;
  if (config.transferLimit != 0) json["transferLimit"] = config.transferLimit;
  if (config.descriptorLengthError != 0) json["descriptorLengthError"] = config.descriptorLengthError;
  if (config.timing != Timing{}) json["timing"] = timingJson(config.timing);
}

void from_json(const nlohmann::json& json, LibraryConfig& config) {
  // Clears what the caller's object held before, so that every key left out of the JSON means the
  // default and not a leftover value.
  config = LibraryConfig{};
  ObjectReader reader(json, "config");
  if (const nlohmann::json* elements = reader.find("elements")) {
    ObjectReader types(*elements, reader.path("elements"));
    for (ElementType type : kElementTypes) {
      if (const nlohmann::json* range = types.find(toString(type))) {
        ObjectReader fields(*range, types.path(toString(type)));
        // The main run is read over the type's default, so giving just "count" keeps the default
        // first address. Further runs start from a plain ElementRange instead.
        config.range(type) = readRange(fields, config.range(type));
        if (const nlohmann::json* more = fields.find("moreRanges")) {
          const std::string where = fields.path("moreRanges");
          for (const nlohmann::json& run : requireArray(*more, where)) {
            std::vector<ElementRange>& runs = config.moreRanges[typeIndex(type)];
            // The size is taken before the push_back, so the path names the entry being read: with
            // one run already stored it ends in [1].
            ObjectReader runFields(run, where + "[" + std::to_string(runs.size()) + "]");
            runs.push_back(readRange(runFields));
            runFields.finish();
          }
        }
        fields.finish();
      }
    }
    types.finish();
  }
  if (const nlohmann::json* identity = reader.find("identity")) {
    ObjectReader fields(*identity, reader.path("identity"));
    fields.string("vendor", config.identity.vendor);
    fields.string("product", config.identity.product);
    fields.string("revision", config.identity.revision);
    fields.string("serial", config.identity.serial);
    fields.integer("serialWidth", config.identity.serialWidth);
    fields.finish();
  }
  reader.boolean("barcodeReader", config.barcodeReader);
  reader.boolean("ignoresVoltag", config.ignoresVoltag);
  reader.boolean("deviceIdentifiers", config.deviceIdentifiers);
  reader.boolean("descriptorSense", config.descriptorSense);
  reader.integer("transferLimit", config.transferLimit);
  reader.integer("descriptorLengthError", config.descriptorLengthError, -kMaxDescriptorLengthError,
                 kMaxDescriptorLengthError);
  reader.boolean("rotate", config.capabilities.rotate);
  reader.integer("storage", config.capabilities.storage, 0, kAllTypeBits);
  readPerType(reader, "moves", config.capabilities.moves);
  readPerType(reader, "exchanges", config.capabilities.exchanges);
  if (const nlohmann::json* drives = reader.find("drives")) {
    const std::string where = reader.path("drives");
    for (const nlohmann::json& drive : requireArray(*drives, where)) {
      // Also taken before the push_back: with two drives stored, the next has index 2, both in its
      // path and for its defaults, hence bus address 3 if none is given.
      const std::size_t index = config.drives.size();
      config.drives.push_back(readDrive(drive, where + "[" + std::to_string(index) + "]", index));
    }
  }
  readTiming(reader, config.timing);
  reader.finish();
  // Runs last because its checks span several keys, such as drives against data transfer elements.
  // When it throws, `config` already holds the refused values, so the caller must not go on using
  // it.
  validate(config);
}

}  // namespace tq::sim
