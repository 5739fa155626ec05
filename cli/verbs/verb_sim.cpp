// SPDX-License-Identifier: Apache-2.0
// sim: create, reset, load, unload, fault and show the simulated library.
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/device.h"
#include "cli/elements.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"
#include "scsi/rows.h"
#include "sim/error.h"
#include "sim/utf8_path.h"

namespace tq::cli {
namespace {

// ChangerDrive has no case of its own and takes the default, as would an element type added later.
sim::ElementType simType(ELEMENT_TYPE type) {
  switch (type) {
    case ChangerTransport:
      return sim::ElementType::Transport;
    case ChangerSlot:
      return sim::ElementType::Storage;
    case ChangerIEPort:
      return sim::ElementType::ImportExport;
    default:
      return sim::ElementType::DataTransfer;
  }
}

// The library's SCSI address of an element given in the tool's syntax: its
// number from the type's first address on, as the driver counts, also past a
// gap in the type's addresses.
std::uint16_t simAddress(const sim::SimulatedLibrary& library, const std::string& text) {
  const CHANGER_ELEMENT element = parseElement(text);
  const sim::ElementType type = simType(element.ElementType);
  // With slots starting at 1000h, slot:3 becomes 1003h.
  const auto address = static_cast<std::uint16_t>(library.config().range(type).first + element.ElementAddress);
  const sim::Element* found = library.inventory().find(address);
  // Finding an element is not enough, because a number past the end of one type can land on
  // another type's address. With 2 drives from address 1 and an import/export element at 3,
  // drive:2 gives 3, which exists but is no drive, and is refused.
  if (found == nullptr || found->type != type) {
    throw Failure(ExitCode::ElementOutOfRange, elementName(element) + ": the simulated library has " +
                                                   countOf(library.config().count(type), *kindOf(element.ElementType)));
  }
  return address;
}

// Runs a change to the simulated library under its lock and saves it.
void change(const Context& context, SimUse use, const std::function<std::string(sim::Session&)>& edit) {
  // The edit returns the sentence to print. Whatever it throws, the hold is discarded first, so a
  // half-made change is dropped.
  DeviceHold hold;
  sim::Session& session = openSimSession(context.options, hold, use);
  std::string done;
  try {
    done = edit(session);
  } catch (const sim::ConfigError& error) {
    hold.discard();
    throw usageError(error.what());
  } catch (const sim::Error& error) {
    hold.discard();
    throw Failure(ExitCode::DeviceError, error.what());
  } catch (...) {
    hold.discard();
    throw;
  }
  // Comes before the output, so success is reported after finish has returned. The edit's sentence
  // appears in the text form; the JSON names the state file instead.
  hold.finish();
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    document["stateFile"] = sim::utf8(session.path());
    printJson(document);
  } else {
    printText(done + "\n");
  }
}

// ---- create ---------------------------------------------------------------

struct CreateOptions {
  std::array<std::uint32_t, 4> counts{};  // by sim type index
  std::array<std::uint32_t, 4> firsts{};
  // Kept to tell an option that was typed from one that was not: a 0 in `counts` or `firsts` may
  // be either, and a typed 0 has to override the configuration.
  std::array<CLI::Option*, 4> countOptions{};
  std::array<CLI::Option*, 4> firstOptions{};
  std::string vendor, product, revision, serial, configFile;
  std::uint32_t media = 0;
  std::string tagPrefix = "TQ";
  // Plain switches: each can push a setting one way, so leaving one out keeps what the
  // configuration file says.
  bool noBarcodes = false, ignoreVoltag = false, noDeviceIds = false, rotate = false, force = false;
};

// Ties a simulated element type to its pair of options and to the noun their help texts use.
struct TypeOption {
  sim::ElementType type;
  const char* count;
  const char* first;
  const char* what;
};
// addCreate registers the options from these rows, configOf reads them back, and the size advice
// takes its option names from them. Each type in kPackingOrder needs a row here, because
// typeOption dereferences its search result unchecked.
constexpr TypeOption kTypeOptions[] = {
    {sim::ElementType::Transport, "--transports", "--first-transport", "transports (robots)"},
    {sim::ElementType::Storage, "--slots", "--first-slot", "storage slots"},
    {sim::ElementType::ImportExport, "--ie", "--first-ie", "import/export elements"},
    {sim::ElementType::DataTransfer, "--drives", "--first-drive", "drives"},
};

// Checks before converting: 65535 passes, while 65536 would turn into 0 in 16 bits and silently
// ask for nothing. `option` names the culprit in the message.
std::uint16_t narrow(std::uint32_t value, const char* option) {
  if (value > 0xFFFF) throw usageError(std::string(option) + " must be at most 65535");
  return static_cast<std::uint16_t>(value);
}

// No file means the built-in defaults. Invalid JSON and JSON that does not convert to a
// configuration are both caught and reported as a usage error with the file's name in front.
sim::LibraryConfig baseConfig(const CreateOptions& options) {
  if (options.configFile.empty()) return {};
  std::ifstream in(sim::pathFromUtf8(options.configFile));
  if (!in) throw usageError("cannot read " + options.configFile);
  try {
    return nlohmann::json::parse(in).get<sim::LibraryConfig>();
  } catch (const std::exception& error) {
    throw usageError(options.configFile + ": " + error.what());
  }
}

// Layers the typed options over the base configuration, so what was not typed keeps the file's
// value or the default. The result is not validated here; runCreate passes it to checkConfig.
sim::LibraryConfig configOf(const CreateOptions& options) {
  sim::LibraryConfig config = baseConfig(options);
  for (const TypeOption& type : kTypeOptions) {
    const std::size_t i = sim::typeIndex(type.type);
    // Tests whether the option was given, not its value, so `--ie 0` removes the import/export
    // elements a configuration file asks for.
    if (options.countOptions[i]->count() > 0) config.range(type.type).count = narrow(options.counts[i], type.count);
    if (options.firstOptions[i]->count() > 0) config.range(type.type).first = narrow(options.firsts[i], type.first);
  }
  // Pairs each option text with the field it replaces. An empty text counts as not given and
  // leaves the field alone.
  for (auto [text, field] :
       {std::pair{&options.vendor, &config.identity.vendor}, std::pair{&options.product, &config.identity.product},
        std::pair{&options.revision, &config.identity.revision}, std::pair{&options.serial, &config.identity.serial}}) {
    if (!text->empty()) *field = *text;
  }
  if (options.noBarcodes) config.barcodeReader = false;
  if (options.ignoreVoltag) config.ignoresVoltag = true;
  if (options.noDeviceIds) config.deviceIdentifiers = false;
  if (options.rotate) config.capabilities.rotate = true;
  return config;
}

// The types in the order first addresses are packed from 0 for the largest
// libraries: the few transports, drives and import/export elements first, the
// slots, which are most of a library, last.
constexpr sim::ElementType kPackingOrder[] = {sim::ElementType::Transport, sim::ElementType::DataTransfer,
                                              sim::ElementType::ImportExport, sim::ElementType::Storage};

// The pointer from the search is dereferenced directly, so `type` must have a row in kTypeOptions.
const TypeOption& typeOption(sim::ElementType type) {
  return *firstMatchingRow(kTypeOptions, [type](const TypeOption& option) { return option.type == type; });
}

// The configuration with every type's range right after the one before, from
// address 0, and those first addresses as options.
std::pair<sim::LibraryConfig, std::string> packed(sim::LibraryConfig config) {
  // 32 bits wide, so that four counts of up to 65535 add up without wrapping. For 1 transport, 2
  // drives, 1 import/export element and 65531 slots it runs 0, 1, 3, 4, which become the four
  // first addresses.
  std::uint32_t next = 0;
  std::string options;
  for (const sim::ElementType type : kPackingOrder) {
    sim::ElementRange& range = config.range(type);
    // A type without elements takes no addresses: it keeps the first address it had and is left
    // out of the advised options.
    if (range.count == 0) continue;
    range.first = static_cast<std::uint16_t>(next);
    options += std::string(options.empty() ? "" : " ") + typeOption(type).first + " " + std::to_string(next);
    next += range.count;
  }
  return {config, options};
}

// Turns validation's exception into an answer, so that sizeAdvice can try out configurations.
// Exceptions other than ConfigError still get through.
bool valid(const sim::LibraryConfig& config) {
  try {
    sim::validate(config);
    return true;
  } catch (const sim::ConfigError&) {
    return false;
  }
}

// What a library too large for its first addresses needs: the same counts with
// the addresses packed, or, past the most elements there can be, as many slots
// as fit beside the other types.
std::string sizeAdvice(const sim::LibraryConfig& config) {
  // Counted apart from the slots, because the second piece of advice lowers the slots alone and
  // keeps the other types as asked.
  std::uint32_t others = 0;
  for (const sim::ElementType type : kPackingOrder) {
    if (type != sim::ElementType::Storage) others += config.range(type).count;
  }
  // packed changes nothing but first addresses, so if its result is valid the counts were fine and
  // their placement was the trouble.
  if (const auto [fitting, firsts] = packed(config); valid(fitting)) {
    return "; these counts fit with first addresses packed from 0: " + firsts;
  }
  // No slot would fit beside the others, and the unsigned subtraction below must not go under
  // zero.
  if (others >= sim::kMaxElements) return "";
  sim::LibraryConfig largest = config;
  // With a limit of 65535 elements and 4 that are not slots, this leaves 65531 slots.
  largest.range(sim::ElementType::Storage).count = static_cast<std::uint16_t>(sim::kMaxElements - others);
  const auto [fitting, firsts] = packed(largest);
  // If even that is refused, the number of slots is not what is wrong, and the refusal stands
  // without advice.
  if (!valid(fitting)) return "";
  return "; beside the other elements at most " + std::to_string(sim::kMaxElements - others) + " slots fit, with " +
         firsts;
}

// The configuration checked before the state file is touched: a refusal
// leaves nothing behind, not even a lock file.
void checkConfig(const sim::LibraryConfig& config) {
  // The advice is empty or starts with "; ", so it can be appended to validation's message as it
  // is.
  try {
    sim::validate(config);
  } catch (const sim::ConfigError& error) {
    throw usageError(error.what() + sizeAdvice(config));
  }
}

// Tags PREFIX0001, PREFIX0002, ... wide enough for the last number.
std::string mediumTag(const std::string& prefix, std::size_t number, std::size_t total) {
  // `number` must not exceed `total`, or the count of zeros would go below zero. Prefix TQ and
  // number 7 give TQ0007 among 20 media and TQ00007 among 12000, where the width grows to 5.
  std::string digits = std::to_string(number);
  const std::size_t width = std::max<std::size_t>(4, std::to_string(total).size());
  return prefix + std::string(width - digits.size(), '0') + digits;
}

// Everything that can be judged from the options alone is refused before change opens the session;
// whether a library is already there can be asked only inside it.
void runCreate(const Context& context, const CreateOptions& options) {
  const sim::LibraryConfig config = configOf(options);
  checkConfig(config);
  // One tag stands for the whole series: all are padded to the same width, so they have the same
  // length and differ in their digits alone. Without media the prefix goes unused and is not
  // checked.
  if (options.media > 0 && !sim::validVolumeTag(mediumTag(options.tagPrefix, options.media, options.media))) {
    throw usageError("--tag-prefix \"" + printable(options.tagPrefix) +
                     "\" does not make volume tags (1 to 32 printable characters without spaces)");
  }
  // Taken from the finished configuration, so slots set by a file or by the defaults count as well
  // as those from --slots.
  const std::uint32_t slots = config.count(sim::ElementType::Storage);
  if (options.media > slots) {
    throw usageError("--media " + std::to_string(options.media) + " is more than the " + std::to_string(slots) +
                     " slots");
  }
  change(context, SimUse::Create, [&](sim::Session& session) {
    // created() is false when the state file already held something, be it a library or a damaged
    // one. Throwing here makes change discard the hold, so the old library stays.
    if (!options.force && !session.created()) {
      const std::string held = session.damage().empty() ? "a simulated library"
                                                        : "a damaged simulated library (" + session.damage() + ")";
      throw usageError(sim::utf8(session.path()) + " already holds " + held + "; add --force to replace it");
    }
    sim::SimulatedLibrary& library = session.library();
    // Must precede the loading: it lays out the new elements, and the slots read below are those
    // of the new inventory.
    library.reconfigure(config);
    // In the order of the slots' addresses, across every run of them.
    const std::span<const sim::Element> storage = library.inventory().of(sim::ElementType::Storage);
    // The check of --media against the slots keeps `i` inside `storage`. Numbers start at 1, so
    // the slot with the lowest address gets PREFIX0001.
    for (std::uint32_t i = 0; i < options.media; ++i) {
      library.loadMedium(storage[i].address, mediumTag(options.tagPrefix, i + 1, options.media));
    }
    return "created a simulated library: " + std::to_string(library.inventory().all().size()) + " elements, " +
           std::to_string(options.media) + " media";
  });
}

// These figures are written out by hand and have to be kept in step with the limits and defaults
// in the simulator. 61440 is the room from 1000h to FFFFh, 65536 - 4096; the largest library is 1
// + 2 + 1 + 65531 = 65535 elements.
constexpr const char* kSizeHelp = R"(Sizes: a library has at most 65535 elements, of them at most 100 transports;
each type's SCSI addresses run from its first address up to FFFFh at most and
apart from every other type's. With the default first addresses that is at most
61440 slots (from 1000h). The largest library, 65531 slots beside 1 transport,
2 drives and 1 import/export element, needs its first addresses packed from 0:
  sim create --slots 65531 --first-transport 0 --first-drive 1 --first-ie 3 --first-slot 4
A refused library creates nothing, and the refusal says which first addresses
fit the counts asked for.)";

void addCreate(CLI::App& sim, Context& context) {
  addVerb(sim, "create", "Create a simulated library (empty unless --media is given)", [&context](CLI::App& verb) {
    verb.footer(kSizeHelp);
    auto options = std::make_shared<CreateOptions>();
    // A default-constructed configuration, the same one baseConfig starts from, supplies the
    // numbers in the help texts. The options themselves capture no default, since their storage
    // holds 0 until something is typed.
    const sim::LibraryConfig defaults;
    for (const TypeOption& type : kTypeOptions) {
      const std::size_t i = sim::typeIndex(type.type);
      // CLI11 keeps a reference to the array slot it fills. The arrays live inside the shared
      // struct, so those references hold for as long as the action keeps its pointer.
      options->countOptions[i] = verb.add_option(type.count, options->counts[i],
                                                 std::string("Number of ") + type.what + " (default " +
                                                     std::to_string(defaults.range(type.type).count) + ")")
                                     ->check(numberText());
      options->firstOptions[i] =
          verb.add_option(type.first, options->firsts[i],
                          std::string("SCSI address of the first of the ") + type.what + " (default " +
                              std::to_string(defaults.range(type.type).first) + ")")
              ->check(numberText());
    }
    verb.add_option("--vendor", options->vendor, "INQUIRY vendor identification (8 characters)");
    verb.add_option("--product", options->product, "INQUIRY product identification (16 characters)");
    verb.add_option("--revision", options->revision, "INQUIRY product revision (4 characters)");
    verb.add_option("--serial", options->serial, "Unit serial number");
    verb.add_flag("--no-barcodes", options->noBarcodes,
                  "No bar code reader: a request for volume tags is refused as an invalid field");
    verb.add_flag("--ignore-voltag", options->ignoreVoltag,
                  "With --no-barcodes: a request for volume tags is answered without them instead");
    verb.add_flag("--no-device-ids", options->noDeviceIds, "Drives do not report device identifiers");
    verb.add_flag("--rotate", options->rotate, "The transport can turn media over");
    verb.add_option("--media", options->media, "Put media into the first N slots")->check(numberText());
    verb.add_option("--tag-prefix", options->tagPrefix, "Volume tags of those media: PREFIX0001, ...")
        ->capture_default_str();
    verb.add_option("--config", options->configFile,
                    "Start from this configuration (the \"config\" object of a state file); options override it");
    verb.add_flag("--force", options->force, "Replace an existing simulated library, also a damaged one");
    select(context, verb, [&context, options] { runCreate(context, *options); });
  });
}

// ---- reset, load, unload ----------------------------------------------------

void addReset(CLI::App& sim, Context& context) {
  // Opens the session with SimUse::Create, as create does, but without create's check for an
  // existing library: reset needs no --force.
  select(context, *sim.add_subcommand("reset", "Back to the default library: default media, no faults"), [&context] {
    change(context, SimUse::Create, [](sim::Session& session) {
      session.library().reset();
      return std::string("reset the simulated library");
    });
  });
}

// An empty `tag` is a valid choice and stands for a medium without a label.
struct LoadOptions {
  std::string element, tag;
};

// Registers load and its counterpart unload. Both resolve the element first, then refuse a full or
// an empty one, and note the operator's access once the medium has been put in or taken out.
void addLoad(CLI::App& sim, Context& context) {
  addVerb(sim, "load", "Put a medium into an element, as an operator would", [&context](CLI::App& verb) {
    auto load = std::make_shared<LoadOptions>();
    verb.add_option("element", load->element, "Empty element, e.g. slot:3")->required();
    verb.add_option("tag", load->tag, "Volume tag of the medium (none: a medium without a label)");
    select(context, verb, [&context, load] {
      change(context, SimUse::Change, [&](sim::Session& session) {
        sim::SimulatedLibrary& library = session.library();
        const std::uint16_t address = simAddress(library, load->element);
        // The empty tag is let past the check, because it asks for a medium without a label.
        if (!load->tag.empty() && !sim::validVolumeTag(load->tag)) {
          throw usageError("\"" + printable(load->tag) +
                           "\" is not a volume tag (1 to 32 printable characters without spaces)");
        }
        // find needs no null check here, since simAddress has already refused an element that does
        // not exist. A refusal thrown from this lambda makes change drop the session's changes.
        if (library.inventory().find(address)->full()) {
          throw Failure(ExitCode::DeviceError, load->element + " is full");
        }
        library.loadMedium(address, load->tag);
        // A separate step, so code that loads without it, as runCreate does, does not count as an
        // operator reaching into the library.
        library.noteOperatorAccess(address);
        return "loaded " + (load->tag.empty() ? std::string("a medium without a tag") : load->tag) + " into " +
               load->element;
      });
    });
  });

  addVerb(sim, "unload", "Take the medium out of an element, as an operator would", [&context](CLI::App& verb) {
    auto unload = std::make_shared<std::string>();
    verb.add_option("element", *unload, "Full element, e.g. slot:3")->required();
    select(context, verb, [&context, unload] {
      change(context, SimUse::Change, [&](sim::Session& session) {
        sim::SimulatedLibrary& library = session.library();
        const std::uint16_t address = simAddress(library, *unload);
        if (!library.inventory().find(address)->full()) throw Failure(ExitCode::DeviceError, *unload + " is empty");
        // The medium is kept because the sentence below names its tag, and the element no longer
        // holds it.
        const sim::Medium medium = library.unloadMedium(address);
        library.noteOperatorAccess(address);
        return "took " + (medium.tag.empty() ? std::string("a medium without a tag") : medium.tag) + " out of " +
               *unload;
      });
    });
  });
}

// ---- fault ------------------------------------------------------------------

std::uint32_t faultNumber(const std::vector<std::string>& args, std::size_t at, const char* what, std::uint32_t max) {
  // `at` counts from the fault's name, which is args[0], so the first argument is 1. The range is
  // checked before the value is narrowed to 32 bits. In `exception slot:3 0x30 0x03`, position 2
  // is the ASC, and with a `max` of 0xFF a value of 0x100 is refused.
  if (args.size() <= at) throw usageError(std::string("missing ") + what);
  const auto value = numberValue(args[at]);
  if (!value) throw usageError("\"" + args[at] + "\" is not a number");
  if (*value > max) throw usageError(std::string(what) + " must be at most " + std::to_string(max));
  return static_cast<std::uint32_t>(*value);
}

// Seconds of the library's time, as a fault takes them ("3", "0.5").
double faultSeconds(const std::vector<std::string>& args, std::size_t at, const char* what) {
  if (args.size() <= at) throw usageError(std::string("missing ") + what);
  return secondsOf(what, args[at]);
}

// A missing word and an unknown one get the same message, which lists the choices. Callers use the
// result as an index into `faults.slow`.
sim::RobotWork robotWork(const std::vector<std::string>& args, std::size_t at) {
  const auto work = args.size() > at ? sim::robotWorkFromString(args[at]) : std::nullopt;
  if (!work) throw usageError("slow needs one of move, exchange, position, inventory, open-close");
  return *work;
}

// Accepts a drive whether or not it holds a medium, which is what clearing needs; fullDrive adds
// the stricter test. find cannot give null, since simAddress has found the element.
std::uint16_t driveAddress(const sim::SimulatedLibrary& library, const std::vector<std::string>& args,
                           std::size_t at) {
  if (args.size() <= at) throw usageError("missing the drive, e.g. drive:0");
  const std::uint16_t address = simAddress(library, args[at]);
  if (library.inventory().find(address)->type != sim::ElementType::DataTransfer) {
    throw usageError(args[at] + " is not a drive");
  }
  return address;
}

// A drive that holds a medium: one that can load it, or eject it.
std::uint16_t fullDrive(const sim::SimulatedLibrary& library, const std::vector<std::string>& args, std::size_t at) {
  const std::uint16_t address = driveAddress(library, args, at);
  if (!library.inventory().find(address)->full()) throw Failure(ExitCode::DeviceError, args[at] + " is empty");
  return address;
}

// Returns the failure instead of throwing it, so the `throw` stands visibly at the end of
// setFault's and clearFault's branches.
Failure unknownFault(const std::string& kind) {
  return usageError("unknown fault \"" + kind + "\": tqchanger sim fault set --help lists the faults");
}

// Needs at least the fault's name in `args`, which the required option in addFault ensures. Some
// faults live in the Faults object, others on the library's elements, so the branches write to
// either. A kind added here needs a branch in clearFault and a line in kFaultHelp.
std::string setFault(sim::SimulatedLibrary& library, const std::vector<std::string>& args) {
  const std::string& kind = args.at(0);
  sim::Faults& faults = library.faults();
  // Faults that are simple on/off conditions are recognised by name first; the chain below handles
  // those with arguments.
  if (const auto condition = sim::conditionFromString(kind)) {
    faults.set(*condition);
  } else if (kind == "unit-attention") {
    const auto attention = args.size() > 1 ? sim::unitAttentionFromString(args[1]) : std::nullopt;
    if (!attention)
      throw usageError("unit-attention needs one of power-on, not-ready-to-ready, ie-accessed, mode-changed");
    // Attentions queue up, so setting this fault twice leaves two. The counters further down are
    // replaced by a new value instead of added to.
    faults.unitAttentions.push_back(*attention);
  } else if (kind == "refuse") {
    faults.refuseCommands = faultNumber(args, 1, "the number of commands to refuse", 0xFFFFFFFFu);
  } else if (kind == "short-transfer") {
    faults.shortTransferBytes = faultNumber(args, 1, "the number of bytes to withhold", 0xFFFFFFFFu);
  } else if (kind == "exception") {
    if (args.size() != 4) throw usageError("exception needs ELEMENT ASC ASCQ, e.g. exception slot:3 0x30 0x03");
    const std::uint16_t address = simAddress(library, args[1]);
    // The limit of 0xFF makes the casts to 8 bits lossless.
    library.setException(address, sim::AdditionalSense{static_cast<std::uint8_t>(faultNumber(args, 2, "ASC", 0xFF)),
                                                       static_cast<std::uint8_t>(faultNumber(args, 3, "ASCQ", 0xFF))});
  } else if (kind == "busy") {
    faults.busyCommands = faultNumber(args, 1, "the number of commands to answer BUSY", 0xFFFFFFFFu);
  } else if (kind == "becoming-ready") {
    library.becomeReadyIn(faultSeconds(args, 1, "the seconds until the library is ready"));
  } else if (kind == "slow") {
    faults.slow[static_cast<std::size_t>(robotWork(args, 1))] = faultSeconds(args, 2, "the seconds the work takes");
  } else if (kind == "drive-loaded") {
    // A drive has no tape to load unless it holds a medium, so an empty one is refused here;
    // clearing the fault accepts it.
    library.setLoaded(fullDrive(library, args, 1), true);
  } else if (kind == "inaccessible") {
    if (args.size() != 2) throw usageError("inaccessible needs ELEMENT, e.g. inaccessible drive:1");
    library.setInaccessible(simAddress(library, args[1]), true);
  } else {
    throw unknownFault(kind);
  }
  // Echoes the arguments as typed: `refuse 3` is answered with "set fault refuse 3".
  std::string text = "set fault";
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

void ejectAll(sim::SimulatedLibrary& library) {
  for (const sim::Element& drive : library.inventory().of(sim::ElementType::DataTransfer)) {
    library.setLoaded(drive.address, false);
  }
}

// Gathers the addresses first and changes the elements afterwards, so the inventory is not altered
// while it is being walked. clearInaccessible goes about it the same way.
void clearExceptions(sim::SimulatedLibrary& library) {
  std::vector<std::uint16_t> addresses;
  for (const sim::Element& element : library.inventory().all()) {
    if (element.exception) addresses.push_back(element.address);
  }
  for (std::uint16_t address : addresses) library.setException(address, std::nullopt);
}

void clearInaccessible(sim::SimulatedLibrary& library) {
  std::vector<std::uint16_t> addresses;
  for (const sim::Element& element : library.inventory().all()) {
    if (element.inaccessible) addresses.push_back(element.address);
  }
  for (std::uint16_t address : addresses) library.setInaccessible(address, false);
}

// The counterpart of setFault. Where a fault belongs to an element or a kind of work, naming one
// clears that one and leaving it out clears them all.
std::string clearFault(sim::SimulatedLibrary& library, const std::vector<std::string>& args) {
  sim::Faults& faults = library.faults();
  if (args.empty()) {
    // Resets the Faults object alone. Exceptions, loaded drives and inaccessible elements are
    // recorded on the elements, so each needs its own pass below.
    faults.clear();
    clearExceptions(library);
    ejectAll(library);
    clearInaccessible(library);
    return "cleared every fault";
  }
  const std::string& kind = args[0];
  if (const auto condition = sim::conditionFromString(kind)) {
    faults.set(*condition, false);
  } else if (kind == "unit-attention") {
    faults.unitAttentions.clear();
  } else if (kind == "refuse") {
    faults.refuseCommands = 0;
  } else if (kind == "short-transfer") {
    faults.shortTransferBytes.reset();
  } else if (kind == "exception") {
    if (args.size() > 1) {
      library.setException(simAddress(library, args[1]), std::nullopt);
    } else {
      clearExceptions(library);
    }
  } else if (kind == "busy") {
    faults.busyCommands = 0;
  } else if (kind == "becoming-ready") {
    // Setting goes through becomeReadyIn with a number of seconds; clearing removes the resulting
    // end time directly.
    faults.becomingReadyUntil.reset();
  } else if (kind == "slow") {
    if (args.size() > 1) {
      faults.slow[static_cast<std::size_t>(robotWork(args, 1))].reset();
    } else {
      faults.slow = {};
    }
  } else if (kind == "drive-loaded") {
    if (args.size() > 1) {
      // driveAddress and not fullDrive, so clearing works on an empty drive as well.
      library.setLoaded(driveAddress(library, args, 1), false);
    } else {
      ejectAll(library);
    }
  } else if (kind == "inaccessible") {
    if (args.size() > 1) {
      library.setInaccessible(simAddress(library, args[1]), false);
    } else {
      clearInaccessible(library);
    }
  } else {
    throw unknownFault(kind);
  }
  return "cleared fault " + kind;
}

// Shown under fault, set and clear alike. The names have to match the strings setFault and
// clearFault compare and those the simulator's own lookups know.
constexpr const char* kFaultHelp = R"(Faults:
  not-connected | offline | door-open     the library answers NOT READY to robot commands
  selftest-failure                        the self-test fails with a hardware error
  aborted-move                            moves and exchanges are carried out, then answered
                                          ABORTED COMMAND
  voltag-aborted                          a request for volume tags (without drive identifiers)
                                          is answered ABORTED COMMAND
  unit-attention NAME                     queue a unit attention: power-on, not-ready-to-ready,
                                          ie-accessed, mode-changed
  refuse N                                the next N commands fail at the transport
  short-transfer N                        the next data-in command delivers N bytes fewer
  exception ELEMENT ASC ASCQ              the element reports an exception (set);
  exception [ELEMENT]                     ... is cleared (clear)
  inaccessible ELEMENT                    the robot cannot reach the element: it is reported
                                          with ACCESS clear (set); inaccessible [ELEMENT]
                                          reaches it again (clear)
  busy N                                  the next N commands end with BUSY
  becoming-ready SECONDS                  for SECONDS from now the library inventories
                                          itself: NOT READY 04h/01h to the robot's commands
                                          and element status, then a unit attention 28h/00h
  reserved                                another host holds a reservation: RESERVATION
                                          CONFLICT to every command but INQUIRY
  drive-loaded DRIVE                      the drive has loaded its tape: a move out of it is
                                          refused until sim eject DRIVE (set);
  drive-loaded [DRIVE]                    ... has ejected it (clear)
  slow WORK SECONDS                       the robot takes SECONDS for each WORK: move,
                                          exchange, position, inventory (per element),
                                          open-close (set); slow [WORK] (clear)
clear without a fault clears them all. Seconds are the library's own, which
run at the speed of its configuration ("timing": {"speed": 10} runs them ten
times as fast).)";

void addFault(CLI::App& sim, Context& context) {
  addVerb(sim, "fault", "Set or clear an injected fault of the simulated library", [&context](CLI::App& fault) {
    fault.require_subcommand(1);
    fault.footer(kFaultHelp);
    auto setArgs = std::make_shared<std::vector<std::string>>();
    CLI::App* verb = fault.add_subcommand("set", "Set a fault");
    // `required` guarantees the first argument that setFault reads. The vector takes the fault's
    // name and its arguments together.
    verb->add_option("fault", *setArgs, "The fault and its arguments")->required();
    verb->footer(kFaultHelp);
    select(context, *verb, [&context, setArgs] {
      change(context, SimUse::Change, [&](sim::Session& session) { return setFault(session.library(), *setArgs); });
    });
    auto clearArgs = std::make_shared<std::vector<std::string>>();
    // `verb` is reused for the second subcommand, which is harmless to the first because its
    // action does not capture the pointer.
    verb = fault.add_subcommand("clear", "Clear one fault, or every fault");
    // Left optional: an empty vector is how clearFault is told to clear everything.
    verb->add_option("fault", *clearArgs, "The fault to clear (default: all)");
    verb->footer(kFaultHelp);
    select(context, *verb, [&context, clearArgs] {
      change(context, SimUse::Change,
             [&](sim::Session& session) { return clearFault(session.library(), *clearArgs); });
    });
  });
}

// ---- eject ------------------------------------------------------------------

void addEject(CLI::App& sim, Context& context) {
  addVerb(sim, "eject", "Have a drive eject its tape, as mt offline does, so that the robot can take it",
          [&context](CLI::App& verb) {
            auto drive = std::make_shared<std::string>();
            verb.add_option("drive", *drive, "The drive, e.g. drive:0")->required();
            select(context, verb, [&context, drive] {
              change(context, SimUse::Change, [&](sim::Session& session) {
                sim::SimulatedLibrary& library = session.library();
                // fullDrive expects an argument list, so the drive is wrapped in one and read at
                // index 0. An empty drive is refused, unlike with `fault clear drive-loaded`,
                // though both end in the same setLoaded call.
                library.setLoaded(fullDrive(library, {*drive}, 0), false);
                return *drive + " ejected its tape";
              });
            });
          });
}

// ---- show -------------------------------------------------------------------

void runShow(const Context& context) {
  DeviceHold hold;
  sim::Session& session = openSimSession(context.options, hold, SimUse::Show);
  // Showing changes nothing, so there is nothing to save; the session is still read below.
  hold.discard();
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    document["stateFile"] = sim::utf8(session.path());
    // A session that had to make up a new library found none stored, hence the negation. The state
    // shown is then one that has not been saved, and the text form says so.
    document["exists"] = !session.created();
    document["state"] = Json(session.library().toJson());
    printJson(document);
  } else {
    printText("state file " + shownOnOutput(sim::utf8(session.path())) + (session.created() ? " (not created yet)" : "") + "\n" +
              session.library().dump());
  }
}

}  // namespace

void addSimVerbs(CLI::App& app, Context& context) {
  const char* summary = "Set up and inspect the simulated library (--device sim or sim:FILE)";
  addVerb(app, "sim", summary, [&context](CLI::App& sim) {
    // `sim` does nothing by itself: without one of the verbs below the command line is refused.
    sim.require_subcommand(1);
    addCreate(sim, context);
    addReset(sim, context);
    addLoad(sim, context);
    addEject(sim, context);
    addFault(sim, context);
    select(context, *sim.add_subcommand("show", "Show the simulated library: elements, media and faults"),
           [&context] { runShow(context); });
  });
}

}  // namespace tq::cli
