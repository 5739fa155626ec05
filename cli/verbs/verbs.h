// SPDX-License-Identifier: Apache-2.0
// The verbs of the tool. Each add* function registers its verbs on the app;
// parsing a verb's arguments sets Context::run, which main calls afterwards.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/format.h"
#include "cli/options.h"
#include "host/changer_client.h"

namespace tq::cli {

struct Context {
  GlobalOptions options;
  std::string command;        // the verb as the user wrote it ("status", "sim load")
  std::function<void()> run;  // set by the verb that was parsed
  int exitCode = 0;           // set by a verb that reports its own failures (mtx)
  Json failureFields = Json::object();  // what a verb adds to its error document
  bool jsonLines = false;               // the verb prints a document a line: so is its error document
  bool endsWithInterrupt = false;       // Ctrl-C (SIGINT) is the verb's way to end, with exit code 0
};

// Sets the verb that runs once parsing is done.
void select(Context& context, CLI::App& verb, std::function<void()> run);

// A verb known by its name and summary, whose options and verbs `build` adds
// only when the command line names it: a run builds the parser of its own verb
// alone, while --help and the closest-verb message still see every name.
CLI::App& addVerb(CLI::App& parent, const std::string& name, const std::string& description,
                  std::function<void(CLI::App& verb)> build);

// Runs one operation that returns only a status on a freshly opened device and
// reports it: "<what>: done", or a JSON document that `describe` fills in.
// `elements` are the elements the operation names, for its error messages.
// `holders` are the elements whose media it moves: after a failure that may
// have moved them (mayHaveActed), they are read again and the message says
// what each holds now.
void perform(const Context& context, const std::string& what, const std::vector<RequestElement>& elements,
             const std::function<NTSTATUS(ChangerClient&)>& operation, const std::function<void(Json&)>& describe,
             const std::vector<CHANGER_ELEMENT>& holders = {});

class Connection;
// After an operation on the connection failed with this status: when it may
// have moved media (mayHaveActed), `holders`, the elements whose media it
// moves, read again, "the library may have moved media: slot:0 is empty,
// drive:0 holds TQ0001"; nothing otherwise.
std::optional<std::string> mediaAfter(Connection& connection, NTSTATUS status,
                                      const std::vector<CHANGER_ELEMENT>& holders);

// The changer's identity, as info and list show it: the product data, and one
// INQUIRY of the unit's own when the serial number the driver keeps was cut
// (Connection::wholeSerialNumber). Throws the Failure of a read that failed.
Identity readIdentity(Connection& connection);

// Numbers as typed by a person: decimal, or hexadecimal with 0x. A leading zero
// is refused rather than read as octal; so is a value beyond 64 bits.
std::optional<std::uint64_t> numberValue(const std::string& text);
// The same check for options that CLI11 converts itself.
const CLI::Validator& numberText();

// Seconds as typed ("30", "0.5"), from low to high; nullopt for anything else.
std::optional<double> secondsValue(const std::string& text, double low, double high);
// "\"abc\" is not a number of seconds from 1 to 86400"
std::string notSeconds(const std::string& text, double low, double high);
// The same check for an option that CLI11 converts itself.
CLI::Validator secondsText(double low, double high);

// A span of seconds from 0 to kMaxSeconds, for the wait for the simulated
// library's lock and for --wait. Throws a usage Failure naming `what` (the
// option or variable it came from) otherwise.
inline constexpr double kMaxSeconds = 1e6;  // some eleven days: no one means a longer bound
double secondsOf(const std::string& what, const std::string& text);
// The same check for those options, which CLI11 converts itself.
const CLI::Validator& spanText();
// A time-out: whole seconds from 1 to kMaxSeconds, as SCSI time-outs are.
std::uint32_t timeoutOf(const std::string& what, const std::string& text);
const CLI::Validator& timeoutText();

// A tool's environment variables for the lock wait, the time-out and the wait
// (nullptr for none): each sets what the command line left unset. Throws a
// usage Failure for a value that is not one.
struct TimingVariables {
  const char* lockTimeout;
  const char* timeout;
  const char* wait;
};
void applyEnvironment(GlobalOptions& options, const TimingVariables& variables);

// The largest transfer to ask the path to the library for, in bytes as typed
// (decimal or 0x...): from one page of a single large descriptor to the
// largest allocation length READ ELEMENT STATUS carries. Throws a usage
// Failure naming `what` otherwise.
inline constexpr std::uint32_t kMinTransferBytes = 256;
inline constexpr std::uint32_t kMaxTransferBytes = 0xFFFFFF;
std::uint32_t maxTransferOf(const std::string& what, const std::string& text);
// The same check for --max-transfer, which CLI11 converts itself.
const CLI::Validator& maxTransferText();

// What status reads: the element types named (all of them when none is), with
// or without volume tags.
struct StatusOptions {
  std::vector<std::string> types;
  bool noTags = false;
  // Warn of what the report holds that the driver cannot act on: elements left
  // out, numbered past the declared count, inaccessible (watch: at its first
  // reading alone).
  bool warnMissing = true;
};

class Connection;
// The inventory: the changer parameters for the counts, then one element status
// request per selected type. Used by every verb that shows the whole library.
LibraryStatus readStatus(const GlobalOptions& global, const StatusOptions& options);
// The same on a device already open, which stays open.
LibraryStatus readStatus(Connection& connection, const GlobalOptions& global, const StatusOptions& options);

// One element status request (in ranges where the path refuses the report for
// its size: Connection::getElementStatus). A library without a bar code reader
// may refuse one for volume tags: it is then asked again without them, and
// `tags` turns false; a refusal other than ILLEGAL REQUEST is said in a warning.
Result<ElementStatusList> readElementStatus(Connection& connection, ELEMENT_TYPE type, ULONG first, ULONG count,
                                            bool& tags);

// The status of every element of one type, as status reads it: one request for
// exactly as many elements as the type has; records the library left out are
// dropped. With warnMissing, warns of the elements the library left out, and
// of those it numbers past the count it declares, which the driver cannot reach.
TypeStatus readTypeStatus(Connection& connection, const ElementKind& kind, std::uint32_t count, bool& tags,
                          bool warnMissing = true);

// Once every type is read: a warning naming the elements the library reports
// its robot cannot reach (with `warn`), and the command's warnings into the status.
void finishStatus(Connection& connection, LibraryStatus& status, bool warn);

void addStatusVerb(CLI::App& app, Context& context);
void addMapVerb(CLI::App& app, Context& context);
void addQueryVerbs(CLI::App& app, Context& context);   // params, info, ready, selftest
void addMediumVerbs(CLI::App& app, Context& context);  // move, exchange, position
void addAccessVerbs(CLI::App& app, Context& context);  // lock, unlock, open, close
void addInventoryVerb(CLI::App& app, Context& context);
void addSimVerbs(CLI::App& app, Context& context);
void addMtxVerb(CLI::App& app, Context& context);  // mtx ARGS...: the tqmtx command line
void addListVerb(CLI::App& app, Context& context);
void addWatchVerb(CLI::App& app, Context& context);

}  // namespace tq::cli
