// SPDX-License-Identifier: Apache-2.0
#include "cli/mtx/mtx.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cli/connection.h"
#include "cli/console.h"
#include "cli/errors.h"
#include "cli/mtx/mtx_commands.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"
#include "cli/version.h"
#include "host/transports/real_device.h"
#include "scsi/rows.h"

namespace tq::cli::mtx {
namespace {

// The options line names --iscsi-secret-file only where iSCSI is built in.
constexpr const char* kUsageStart = R"(Usage:
	tqmtx --version | --help
	tqmtx [ -f <loader-dev> ] [--trace] )";
constexpr const char* kUsageIscsi = R"([--iscsi-secret-file FILE]
	      )";
constexpr const char* kUsage = R"([--lock-timeout SECONDS] [--max-transfer BYTES]
	      [--timeout SECONDS] [--wait SECONDS] <commands>
	tqmtx [ -f <loader-dev> ] inquiry | inventory
	tqmtx [ -f <loader-dev> ] [nobarcode] status
	tqmtx [ -f <loader-dev> ] first | last | previous | next [<drive#>]
	tqmtx [ -f <loader-dev> ] load <storage-element-number> [<drive#>]
	tqmtx [ -f <loader-dev> ] unload [<storage-element-number>] [<drive#>]
	tqmtx [ -f <loader-dev> ] [eepos 0] transfer <storage-element-number> <storage-element-number>
	tqmtx [ -f <loader-dev> ] [eepos 0] [invert] [invert2] exchange <storage-element-number> <storage-element-number> [<storage-element-number>]
	tqmtx [ -f <loader-dev> ] position <storage-element-number>

Several commands run in order and stop at the first failure. Storage elements
count from 1, import/export elements after the slots; drives count from 0.
<loader-dev> is any device tqchanger opens: sim (the default), sim:FILE,
)";
constexpr const char* kUsageEnd = R"(; without -f it is taken
from CHANGER, then TAPE. noattach and altres are accepted and change nothing.
--lock-timeout SECONDS (else TQMTX_LOCK_TIMEOUT) bounds the wait for another
command's lock on the simulated library; --max-transfer BYTES (else
TQMTX_MAX_TRANSFER) asks the library for no larger transfer. --timeout SECONDS
(else TQMTX_TIMEOUT, default 1800) is how long a move or an inventory may take;
--wait SECONDS (else TQMTX_WAIT, default 300, 0 for none) how long to wait for
a library that is becoming ready or busy. See )";

std::string usage() {
  return std::string(kUsageStart) + (kIscsiAvailable ? kUsageIscsi : "") + kUsage + kRealDeviceNames + kUsageEnd +
         documentationOf("tqmtx") + ".\n";
}

// The limits takeCommand applies to a verb's numbers. required may be at most 2, since kMissing
// has a message for the first and second number only, and it must not exceed maxArgs or the verb
// could never be satisfied.
struct VerbRow {
  const char* name;
  Verb verb;
  std::size_t maxArgs = 0;
  std::size_t required = 0;
  bool movesMedia = false;  // eepos would apply to it
};

// A verb without maxArgs takes no numbers, so in "status 3" the 3 is left over and parseLine
// refuses it as an unknown command. position has no movesMedia, so an eepos in force does not stop
// it.
constexpr VerbRow kVerbs[] = {
    {.name = "status", .verb = Verb::Status},
    {.name = "load", .verb = Verb::Load, .maxArgs = 2, .required = 1, .movesMedia = true},
    {.name = "unload", .verb = Verb::Unload, .maxArgs = 2, .movesMedia = true},
    {.name = "transfer", .verb = Verb::Transfer, .maxArgs = 2, .required = 2, .movesMedia = true},
    {.name = "exchange", .verb = Verb::Exchange, .maxArgs = 3, .required = 2, .movesMedia = true},
    {.name = "position", .verb = Verb::Position, .maxArgs = 1, .required = 1},
    {.name = "inventory", .verb = Verb::Inventory},
    {.name = "inquiry", .verb = Verb::Inquiry},
    {.name = "first", .verb = Verb::First, .maxArgs = 1, .movesMedia = true},
    {.name = "last", .verb = Verb::Last, .maxArgs = 1, .movesMedia = true},
    {.name = "next", .verb = Verb::Next, .maxArgs = 1, .movesMedia = true},
    {.name = "previous", .verb = Verb::Previous, .maxArgs = 1, .movesMedia = true},
};

// mtx's own words for a missing first and second number.
constexpr const char* kMissing[] = {"No source specified", "No destination specified"};

// The modifiers in force: mtx keeps each one for the rest of the line.
struct Modifiers {
  bool barcodes = true;
  bool invert = false;
  bool invert2 = false;
  // The one modifier a later word can take back: "eepos 0" clears an earlier "eepos 2", while the
  // flags above stay as set until the line ends.
  std::uint32_t eepos = 0;
};

constexpr std::uint32_t kMaxEepos = 3;  // a two-bit field of MOVE MEDIUM

// Looks at the first character only. "12abc" passes here and is then refused by numberOf, while
// "-1" does not count as a number and ends a verb's arguments.
bool isNumber(const std::string& word) { return !word.empty() && word[0] >= '0' && word[0] <= '9'; }

// Decimal, leading zeros allowed as mtx allows them; anything else is refused
// rather than read as its leading digits.
std::uint32_t numberOf(const std::string& word, const std::string& command) {
  std::uint32_t value = 0;
  // from_chars accepts no sign or blank and stops at the first character that is not a digit, so
  // "007" gives 7 and "12abc" gives 12 with end at the "a".
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Tested before the general error below, so that 4294967296, one more than 32 bits hold, is
  // reported as too large and not as something other than a number.
  if (error == std::errc::result_out_of_range) {
    throw usageError("number '" + word + "' to '" + command + "' is too large");
  }
  if (error != std::errc() || end != word.data() + word.size()) {
    throw usageError("'" + word + "' to '" + command + "' is not a number");
  }
  return value;
}

// Expects i just past the option and moves it past the value. The result refers into args, so it
// lives only as long as they do.
const std::string& valueOf(const std::vector<std::string>& args, std::size_t& i, const std::string& option) {
  if (i >= args.size()) throw usageError(option + " needs a value");
  return args[i++];
}

// nobarcode, invert, invert2, noattach, altres, eepos N. False for any other word.
bool takeModifier(const std::vector<std::string>& args, std::size_t& i, const std::string& word, Modifiers& modifiers) {
  if (word == "nobarcode") {
    modifiers.barcodes = false;
  } else if (word == "invert") {
    modifiers.invert = true;
  } else if (word == "invert2") {
    modifiers.invert2 = true;
  } else if (word == "noattach" || word == "altres") {
    // The driver always uses the changer's own commands and its own way of reading them.
  } else if (word == "eepos") {
    const std::string& value = valueOf(args, i, "eepos");
    if (!isNumber(value)) throw usageError("eepos needs a number, 0 to " + std::to_string(kMaxEepos));
    modifiers.eepos = numberOf(value, "eepos");
    // numberOf bounds the value only to 32 bits, so "eepos 4" gets this far and is refused here.
    if (modifiers.eepos > kMaxEepos) throw usageError("eepos takes 0 to " + std::to_string(kMaxEepos));
  } else {
    // i has not moved, so parseLine can still look the same word up as a command.
    return false;
  }
  return true;
}

Command takeCommand(const std::vector<std::string>& args, std::size_t& i, const VerbRow& row,
                    const Modifiers& modifiers) {
  Command command{row.verb, row.name, {}, modifiers.barcodes, modifiers.invert, modifiers.invert2};
  std::size_t taken = 0;
  while (taken < row.maxArgs && i < args.size() && isNumber(args[i])) {
    command.args[taken++] = numberOf(args[i++], row.name);
  }
  if (taken < row.required) throw usageError(kMissing[taken]);
  // mtx sets MOVE MEDIUM's INVERT bit for invert on a move, which the driver
  // refuses: it turns media over only in an exchange. (mtx sets no bit of
  // POSITION TO ELEMENT for invert: a positioning takes it as mtx does.)
  if (modifiers.invert && row.movesMedia && row.verb != Verb::Exchange) {
    throw usageError(std::string("invert ") + row.name +
                     ": MOVE MEDIUM with INVERT Failed: the driver turns a medium over only in an exchange "
                     "(invert exchange)");
  }
  if (row.movesMedia && modifiers.eepos != 0) {
    throw usageError("eepos " + std::to_string(modifiers.eepos) + " " + row.name +
                     ": the driver moves media without the import/export tray bits; extend or retract the tray "
                     "with tqchanger open/close ie:N instead");
  }
  return command;
}

// The options of two dashes, as tqchanger takes them: "--lock-timeout 2" or
// "--lock-timeout=2"; false for a word that is none of them.
bool takeOption(const std::vector<std::string>& args, std::size_t& i, const std::string& word, Line& line) {
  if (!word.starts_with("--")) return false;
  const std::size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  const auto value = [&]() -> std::string {
    return equals == std::string::npos ? valueOf(args, i, name) : word.substr(equals + 1);
  };
  const auto flag = [&](bool& set) {
    if (equals != std::string::npos) throw usageError(name + " takes no value");
    set = true;
  };
  if (name == "--iscsi-secret-file") {
    line.iscsiSecretFile = value();
  } else if (name == "--lock-timeout") {
    line.lockTimeout = secondsOf(name, value());
  } else if (name == "--timeout") {
    line.timeout = timeoutOf(name, value());
  } else if (name == "--wait") {
    line.wait = secondsOf(name, value());
  } else if (name == "--max-transfer") {
    line.maxTransfer = maxTransferOf(name, value());
  } else if (name == "--trace") {
    flag(line.trace);
  } else if (name == "--help") {
    flag(line.help);
  } else if (name == "--version") {
    flag(line.version);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Line parseLine(const std::vector<std::string>& args) {
  Line line;
  Modifiers modifiers;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& word = args[i++];
    if (word == "-f") {
      const std::string& device = valueOf(args, i, "-f");
      if (line.device && *line.device != device) throw usageError("-f names one device per command line");
      line.device = device;
    } else if (word == "-h") {
      line.help = true;
    } else if (word.starts_with('-')) {
      if (!takeOption(args, i, word, line)) {
        throw usageError("unknown option '" + word.substr(0, word.find('=')) + "' (tqmtx --help lists the options)");
      }
    } else if (word == "eject") {
      throw usageError(std::string("eject: ") + kNoEject);
    } else if (!takeModifier(args, i, word, modifiers)) {
      const auto* row = firstMatchingRow(kVerbs, [&](const VerbRow& r) { return word == r.name; });
      if (row == nullptr) throw usageError("Unknown command '" + word + "' (tqmtx --help lists them)");
      line.commands.push_back(takeCommand(args, i, *row, modifiers));
    }
  }
  return line;
}

std::string deviceOf(const Line& line, const std::string& fallback) {
  if (line.device) return *line.device;
  for (const char* variable : {"CHANGER", "TAPE"}) {
    const char* value = std::getenv(variable);
    // A variable set to nothing counts as unset, so an empty CHANGER falls through to TAPE.
    if (value != nullptr && *value != '\0') return value;
  }
  return fallback;
}

int run(const std::vector<std::string>& args, GlobalOptions defaults, bool deviceGiven) {
  try {
    Line line = parseLine(args);
    if (line.help || line.version) {
      const std::string version = "tqmtx version " + std::string(kProjectVersion) + " (the mtx 1.3.12 command line)\n";
      printText(line.help ? usage() : version);
      return 0;
    }
    if (deviceGiven && !line.device) line.device = defaults.device;
    // A device and no command: mtx opens the device and is done. Without
    // either a person is typing, who is better told how to go on than left
    // with a default library made and nothing said.
    const std::string device = deviceOf(line, "");
    if (line.commands.empty() && device.empty()) throw usageError("No command given (tqmtx --help lists them)");
    defaults.device = device.empty() ? kDefaultDevice : device;
    defaults.trace = defaults.trace || line.trace;
    if (line.iscsiSecretFile) defaults.iscsiSecretFile = line.iscsiSecretFile;
    checkIscsiSecretFile(defaults);
    // This line's option, else tqchanger's before the verb, else the environment.
    if (line.lockTimeout) defaults.lockTimeout = line.lockTimeout;
    if (line.timeout) defaults.timeout = line.timeout;
    defaults.timeoutOnCommandLine = defaults.timeoutOnCommandLine || line.timeout.has_value();
    if (line.wait) defaults.wait = line.wait;
    applyEnvironment(defaults, {kLockTimeoutVariable, kTimeoutVariable, kWaitVariable});
    if (line.maxTransfer) defaults.maxTransfer = line.maxTransfer;
    const char* cap = std::getenv(kMaxTransferVariable);
    if (!defaults.maxTransfer && cap != nullptr && *cap != '\0') {
      defaults.maxTransfer = maxTransferOf(kMaxTransferVariable, cap);
    }

    // A line that only looks (status, inquiry) works on a state file this user may only read.
    const bool looks = std::all_of(line.commands.begin(), line.commands.end(), [](const Command& command) {
      return command.verb == Verb::Status || command.verb == Verb::Inquiry;
    });
    Connection connection(defaults, looks ? SimUse::Look : SimUse::Change);
    for (const Command& command : line.commands) execute(connection, command, defaults.device);
    connection.finish();
    return 0;
  } catch (const std::exception& failure) {
    std::fflush(stdout);  // a progress line before the message that ends it
    // A message of several lines (a move that may have happened says where the media are) gets a name on each.
    const std::string message = failure.what();
    for (std::size_t at = 0, end = 0; end != std::string::npos; at = end + 1) {
      end = message.find('\n', at);
      printError(message.substr(at, end - at));
    }
    return 1;
  }
}

}  // namespace tq::cli::mtx
