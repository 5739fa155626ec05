// SPDX-License-Identifier: Apache-2.0
// SimulatedLibrary to and from its state file document (see state.h).
#include "sim/state.h"

#include <nlohmann/json.hpp>

#include "sim/error.h"
#include "sim/json_reader.h"
#include "sim/library.h"

namespace tq::sim {
namespace {

// Turns a SimulatedLibrary into its JSON document and back. toJson walks the inventory once and
// sorts what it finds into lists keyed by element address, then adds the config and the faults.
// fromJson goes the other way: it checks marker and version, builds a LibraryState from the
// config, then applies each list to the elements of that state's inventory, so the config has to
// come before the lists and the media before the loaded drives. Bad names, addresses and
// combinations raise ConfigError with the path of the offending key, and no library is returned
// then.
nlohmann::json optionalNumber(const std::optional<std::uint16_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Conditions come out in the order of kConditions, whatever order they were set in, while unit
// attentions keep their own order and any repeats.
nlohmann::json faultsJson(const Faults& faults) {
  nlohmann::json conditions = nlohmann::json::array();
  for (const ConditionInfo& entry : kConditions) {
    if (faults.holds(entry.condition)) conditions.push_back(entry.name);
  }
  nlohmann::json attentions = nlohmann::json::array();
  for (UnitAttention attention : faults.unitAttentions) attentions.push_back(info(attention).name);
  nlohmann::json slow = nlohmann::json::object();
  for (const RobotWorkInfo& work : kRobotWorks) {
    // The entry is optional, so a work slowed by 0 seconds is still written and stays distinct
    // from one that was not set.
    if (const auto seconds = faults.slow[static_cast<std::size_t>(work.work)]) slow[work.name] = *seconds;
  }
  nlohmann::json json = {
      {"conditions", conditions},
      {"unitAttentions", attentions},
      {"refuseCommands", faults.refuseCommands},
      {"shortTransferBytes",
       faults.shortTransferBytes ? nlohmann::json(*faults.shortTransferBytes) : nlohmann::json(nullptr)}};
  // Written only when set, so that a file without them stays as older tools read it.
  if (faults.busyCommands > 0) json["busyCommands"] = faults.busyCommands;
  // Tested for presence, not for being above zero as busyCommands is: a moment of 0 is a value and
  // is written.
  if (faults.becomingReadyUntil) json["becomingReadyUntil"] = *faults.becomingReadyUntil;
  if (!slow.empty()) json["slow"] = slow;
  return json;
}

// parse takes the text and returns an optional; an empty one becomes a ConfigError that quotes the
// unknown name, and where says which key held it.
template <typename Parse>
auto named(const nlohmann::json& json, const std::string& where, Parse parse) {
  if (!json.is_string()) throw ConfigError(where + ": expected a name");
  auto value = parse(json.get<std::string>());
  if (!value) throw ConfigError(where + ": unknown name \"" + json.get<std::string>() + "\"");
  return *value;
}

Faults readFaults(const nlohmann::json& json) {
  Faults faults;
  ObjectReader reader(json, "faults");
  if (const nlohmann::json* conditions = reader.find("conditions")) {
    for (const nlohmann::json& name : requireArray(*conditions, reader.path("conditions"))) {
      faults.set(named(name, reader.path("conditions"), conditionFromString));
    }
  }
  if (const nlohmann::json* attentions = reader.find("unitAttentions")) {
    for (const nlohmann::json& name : requireArray(*attentions, reader.path("unitAttentions"))) {
      faults.unitAttentions.push_back(named(name, reader.path("unitAttentions"), unitAttentionFromString));
    }
  }
  reader.integer("refuseCommands", faults.refuseCommands);
  // faultsJson writes null for an unset value, so null and a missing key both leave the optional
  // empty; only a number reaches the integer read.
  if (const nlohmann::json* cut = reader.find("shortTransferBytes"); cut && !cut->is_null()) {
    std::uint32_t bytes = 0;
    reader.integer("shortTransferBytes", bytes);
    faults.shortTransferBytes = bytes;
  }
  reader.integer("busyCommands", faults.busyCommands);
  if (const nlohmann::json* until = reader.find("becomingReadyUntil"); until && !until->is_null()) {
    std::int64_t moment = 0;
    reader.integer("becomingReadyUntil", moment, 0);
    faults.becomingReadyUntil = moment;
  }
  if (const nlohmann::json* slow = reader.find("slow")) {
    ObjectReader works(*slow, reader.path("slow"));
    for (const RobotWorkInfo& work : kRobotWorks) {
      // An absent work must leave its slot empty; without this skip it would be stored as a
      // slowdown of 0 seconds.
      if (works.find(work.name) == nullptr) continue;
      double seconds = 0;
      works.number(work.name, seconds, 0, kMaxSeconds);
      faults.slow[static_cast<std::size_t>(work.work)] = seconds;
    }
    works.finish();
  }
  reader.finish();
  return faults;
}

// Each entry of an array of objects, with a reader and the element it names.
template <typename Visit>
void forEachElementEntry(ObjectReader& parent, const char* key, Inventory& inventory, Visit visit) {
  const nlohmann::json* list = parent.find(key);
  if (list == nullptr) return;
  std::size_t index = 0;
  for (const nlohmann::json& entry : requireArray(*list, parent.path(key))) {
    ObjectReader reader(entry, parent.path(key) + "[" + std::to_string(index++) + "]");
    // address starts at 0, which can be a real element's address, so an entry without the key has
    // to be refused before the lookup.
    if (reader.find("address") == nullptr) throw ConfigError(reader.path("address") + ": missing");
    std::uint16_t address = 0;
    reader.integer("address", address);
    Element* element = inventory.find(address);
    if (element == nullptr) throw ConfigError(reader.path("address") + ": no element has this address");
    visit(reader, *element);
    reader.finish();
  }
}

// Each element address of an array of them.
template <typename Visit>
void forEachAddress(ObjectReader& parent, const char* key, Inventory& inventory, Visit visit) {
  const nlohmann::json* list = parent.find(key);
  if (list == nullptr) return;
  for (const nlohmann::json& address : requireArray(*list, parent.path(key))) {
    // The range is checked on the 64-bit value before narrowing, because the conversion to 16 bits
    // would wrap: 65552 would become 16 and silently pick another element. Values that are not
    // integers fall through to the same error.
    Element* element = address.is_number_integer() && address.get<std::int64_t>() >= 0 &&
                               address.get<std::int64_t>() <= 0xFFFF
                           ? inventory.find(address.get<std::uint16_t>())
                           : nullptr;
    if (element == nullptr) throw ConfigError(parent.path(key) + ": " + address.dump() + " is no element's address");
    visit(*element, address);
  }
}

// Media are visited one entry at a time, so an element that is already full means the list names
// its address twice.
void readMedium(ObjectReader& reader, Element& element) {
  if (element.full()) throw ConfigError(reader.path("address") + ": element holds two media");
  Medium medium;
  reader.string("tag", medium.tag);
  // An empty tag is accepted and stands for a medium without one; only a tag that is present has
  // to be valid.
  if (!medium.tag.empty() && !validVolumeTag(medium.tag)) throw ConfigError(reader.path("tag") + ": not a volume tag");
  if (const nlohmann::json* source = reader.find("source"); source && !source->is_null()) {
    std::uint16_t address = 0;
    reader.integer("source", address);
    medium.source = address;
  }
  reader.boolean("inverted", medium.inverted);
  reader.boolean("imported", medium.imported);
  element.medium = std::move(medium);
}

// Unlike media, a repeated address is not refused here: the later entry replaces the earlier one.
void readException(ObjectReader& reader, Element& element) {
  AdditionalSense code;
  reader.integer("asc", code.asc);
  reader.integer("ascq", code.ascq);
  element.exception = code;
}

}  // namespace

// An element can appear in several lists, for example a full drive in both media and loadedDrives,
// and one with nothing to report appears in none.
nlohmann::json SimulatedLibrary::toJson() const {
  nlohmann::json media = nlohmann::json::array();
  nlohmann::json exceptions = nlohmann::json::array();
  nlohmann::json open = nlohmann::json::array();
  nlohmann::json inaccessible = nlohmann::json::array();
  nlohmann::json loaded = nlohmann::json::array();
  for (const Element& element : state_.inventory.all()) {
    if (element.full()) {
      const Medium& medium = *element.medium;
      media.push_back({{"address", element.address},
                       {"tag", medium.tag},
                       {"source", optionalNumber(medium.source)},
                       {"inverted", medium.inverted},
                       {"imported", medium.imported}});
    }
    if (element.exception) {
      exceptions.push_back(
          {{"address", element.address}, {"asc", element.exception->asc}, {"ascq", element.exception->ascq}});
    }
    if (element.open) open.push_back(element.address);
    if (element.inaccessible) inaccessible.push_back(element.address);
    if (element.loaded) loaded.push_back(element.address);
  }
  nlohmann::json document = {{"format", kStateFormat},
                              {"version", kStateVersion},
                              {"config", state_.config},
                              {"media", media},
                              {"exceptions", exceptions},
                              {"openImportExport", open},
                              {"removalPrevented", state_.removalPrevented},
                              {"faults", faultsJson(state_.faults)}};
  // Written only when there are any, so that a file without them stays as older tools read it.
  if (!inaccessible.empty()) document["inaccessible"] = inaccessible;
  if (!loaded.empty()) document["loadedDrives"] = loaded;
  return document;
}

bool hasStateMarker(const nlohmann::json& document) {
  // A document that is not an object gives false instead of an exception, so this can be asked of
  // any parsed JSON. The comparison is by JSON value, so a format that is not a string is simply
  // unequal.
  const auto format = document.is_object() ? document.find("format") : document.end();
  return document.is_object() && format != document.end() && *format == kStateFormat;
}

SimulatedLibrary SimulatedLibrary::fromJson(const nlohmann::json& json) {
  if (!hasStateMarker(json)) throw ConfigError(kForeignStateMessage);
  ObjectReader reader(json, "state");
  reader.find("format");
  // A document without a version keeps this 0, which differs from kStateVersion and is refused
  // below.
  int version = 0;
  reader.integer("version", version);
  if (version != kStateVersion) {
    throw ConfigError("state version " + std::to_string(version) + " is not supported (this program reads version " +
                      std::to_string(kStateVersion) + ")");
  }
  const nlohmann::json* config = reader.find("config");
  // Without a config the default one is used, and the addresses in the lists below must then exist
  // in that default layout.
  LibraryState state(config ? config->get<LibraryConfig>() : LibraryConfig{});
  forEachElementEntry(reader, "media", state.inventory, readMedium);
  forEachElementEntry(reader, "exceptions", state.inventory, readException);
  forEachAddress(reader, "openImportExport", state.inventory, [&](Element& element, const nlohmann::json& address) {
    if (element.type != ElementType::ImportExport) {
      throw ConfigError(reader.path("openImportExport") + ": " + address.dump() + " is no import/export element");
    }
    element.open = true;
  });
  // Elements of every type may be inaccessible, so there is no type check here, unlike the lists
  // before and after.
  forEachAddress(reader, "inaccessible", state.inventory,
                 [](Element& element, const nlohmann::json&) { element.inaccessible = true; });
  forEachAddress(reader, "loadedDrives", state.inventory, [&](Element& element, const nlohmann::json& address) {
    // full() depends on the media list having been applied already; read earlier, every loaded
    // drive would look empty and be refused.
    if (element.type != ElementType::DataTransfer || !element.full()) {
      throw ConfigError(reader.path("loadedDrives") + ": " + address.dump() + " is no drive that holds a medium");
    }
    element.loaded = true;
  });
  reader.boolean("removalPrevented", state.removalPrevented);
  // Without this key the faults stay as the LibraryState was built with.
  if (const nlohmann::json* faults = reader.find("faults")) state.faults = readFaults(*faults);
  reader.finish();
  return SimulatedLibrary(std::move(state));
}

}  // namespace tq::sim
