// SPDX-License-Identifier: Apache-2.0
#include "cli/verbs/verbs.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "cli/connection.h"
#include "cli/output.h"
#include "host/status_names.h"
#include "host/stop.h"

namespace tq::cli {
namespace {

// Walks up the parents and stops at the app that has no parent, so the program's own name is left
// out: a verb "b" under a group "a" gives "a b", and a top-level verb gives just its name.
std::string fullName(const CLI::App& verb) {
  std::string name = verb.get_name();
  for (const CLI::App* parent = verb.get_parent(); parent != nullptr && parent->get_parent() != nullptr;
       parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  return name;
}

// "drive:0 holds TQ0001", "slot:3 is empty", as the library answers now.
std::string holding(Connection& connection, const CHANGER_ELEMENT& element) {
  const std::string name = elementName(element);
  // Starts true for each element: if readElementStatus falls back to reading without tags, that
  // lasts for this one call and the next holder is asked for its tag again.
  bool tags = true;
  const auto list = readElementStatus(connection, element.ElementType, element.ElementAddress, 1, tags);
  // A failed reading becomes words rather than an exception, because the text is added to the
  // message of an earlier failure, which must not be lost to this one.
  if (!list.ok()) return name + " could not be read (" + statusText(list.status) + ")";
  if (list.value.records.empty()) return name + " was not reported";
  const CHANGER_ELEMENT_STATUS_EX& record = list.value.records.front();
  if (!hasFlag(record.Flags, ELEMENT_STATUS_FULL)) return name + " is empty";
  const std::string tag = volumeTag(record);
  return name + " holds " + (tag.empty() ? std::string("a medium without a readable tag") : printable(tag));
}

}  // namespace

// Builds the text that perform appends to a failed operation's message, such as "the library may
// have moved media: slot:3 is empty, drive:0 holds TQ0001". Each holder costs at least one more
// request, so every reason to stay silent is checked before the first is sent; nullopt then means
// there is nothing to add.
std::optional<std::string> mediaAfter(Connection& connection, NTSTATUS status,
                                      const std::vector<CHANGER_ELEMENT>& holders) {
  // A program asked to stop sends nothing more: it says what it knows.
  if (holders.empty() || stopRequest() || !connection.mayHaveActed(status)) return std::nullopt;
  std::string text = "the library may have moved media:";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    text += (i == 0 ? " " : ", ") + holding(connection, holders[i]);
  }
  return text;
}

// Parsing a verb only records its name and what to run in the context; nothing is executed here.
// The callback keeps references to the context and the verb, so both must outlive parsing, while
// `run` is moved in and owned by it.
void select(Context& context, CLI::App& verb, std::function<void()> run) {
  verb.callback([&context, &verb, run = std::move(run)] {
    context.command = fullName(verb);
    context.run = run;
  });
}

// Sends one operation and reports its outcome. `holders` are read only if the operation fails, and
// `describe` is called only after success and only for JSON output, so neither may carry work the
// operation depends on.
void perform(const Context& context, const std::string& what, const std::vector<RequestElement>& elements,
             const std::function<NTSTATUS(ChangerClient&)>& operation, const std::function<void(Json&)>& describe,
             const std::vector<CHANGER_ELEMENT>& holders) {
  Connection connection(context.options);
  connection.begin();
  const NTSTATUS status = operation(connection.changer());
  if (!NT_SUCCESS(status)) {
    // Built before mediaAfter, which sends requests of its own over the same connection: at this
    // point the operation is still the last thing asked.
    const Failure failure = connection.failure(status, what, elements);
    const auto moved = mediaAfter(connection, status, holders);
    if (!moved) throw failure;
    // Only the text grows: the exit code and status remain those of the operation, whatever
    // reading the holders gave.
    throw Failure(failure.code(), std::string(failure.what()) + "; " + *moved, failure.status());
  }
  connection.finish();
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    describe(document);
    printJson(document);
  } else {
    printText(what + ": done\n");
  }
}

Identity readIdentity(Connection& connection) {
  connection.begin();
  const auto product = connection.changer().getProductData();
  connection.check(product.status, "reading the product data");
  return Identity{product.value, connection.wholeSerialNumber(product.value)};
}

// `build` does not run here but during parsing, and only for a verb that is actually entered, so
// whatever it captures by reference must still exist then. The parent owns the new subcommand, and
// the returned reference is good as long as the parent is.
CLI::App& addVerb(CLI::App& parent, const std::string& name, const std::string& description,
                  std::function<void(CLI::App& verb)> build) {
  CLI::App* verb = parent.add_subcommand(name, description);
  // Called as parsing enters the verb, before it reads the verb's own words.
  verb->preparse_callback([verb, build = std::move(build)](std::size_t) { build(*verb); });
  return *verb;
}

// Accepts the whole text or nothing: "31" and "0x1F" both give 31, while a sign, a space or a
// trailing unit gives nullopt.
std::optional<std::uint64_t> numberValue(const std::string& text) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const std::string_view digits = hex ? std::string_view(text).substr(2) : std::string_view(text);
  // "0" is a number but "010" is refused, so nobody has to wonder whether it means ten or octal
  // eight. A bare "0x" leaves no digits and is refused too.
  if (digits.empty() || (!hex && digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  // from_chars stops quietly at the first character it cannot use, so "12k" is caught only by
  // comparing `end`; a value beyond 64 bits is reported through `error`.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

const CLI::Validator& numberText() {
  static const CLI::Validator kValidator(
      [](std::string& text) -> std::string {
        // For CLI11 an empty string means the text is valid; anything else is the error shown.
        if (numberValue(text)) return {};
        return "\"" + text + "\" is not a number (write it in decimal, or in hexadecimal as 0x...)";
      },
      "NUMBER");
  return kValidator;
}

// NaN fails the range check, and infinity is past the bound.
std::optional<double> secondsValue(const std::string& text, double low, double high) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range test is a negated "inside" on purpose: comparisons with NaN are false, so asking
  // `value < low || value > high` instead would let it through.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high)) {
    return std::nullopt;
  }
  return value;
}

std::string notSeconds(const std::string& text, double low, double high) {
  char range[64];
  // %.10g drops trailing zeros, so bounds of 0.01 and 86400 read "0.01 to 86400".
  std::snprintf(range, sizeof range, "%.10g to %.10g", low, high);
  return "\"" + text + "\" is not a number of seconds from " + range;
}

CLI::Validator secondsText(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) {
        return secondsValue(text, low, high) ? std::string() : notSeconds(text, low, high);
      },
      "");
}

// `what` names where the text came from, such as an environment variable, and leads the error
// message. Zero is accepted here, unlike in timeoutOf.
double secondsOf(const std::string& what, const std::string& text) {
  const auto seconds = secondsValue(text, 0, kMaxSeconds);
  if (!seconds) throw usageError(what + ": " + notSeconds(text, 0, kMaxSeconds));
  return *seconds;
}

const CLI::Validator& spanText() {
  static const CLI::Validator kValidator = secondsText(0, kMaxSeconds);
  return kValidator;
}

namespace {

std::optional<std::uint32_t> timeoutValue(const std::string& text) {
  const auto value = numberValue(text);
  // The range is checked on the 64-bit value before the cast: narrowed first, 4294967297 would
  // turn into 1 and be accepted.
  if (!value || *value == 0 || *value > static_cast<std::uint64_t>(kMaxSeconds)) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::string notTimeout(const std::string& text) {
  char range[64];
  std::snprintf(range, sizeof range, "1 to %.10g", kMaxSeconds);
  return "\"" + text + "\" is not a whole number of seconds from " + range;
}

// A null name stands for a setting without a variable, and a variable set to nothing counts as not
// set. The result points into the environment and is not to be freed.
const char* variable(const char* name) {
  const char* value = name == nullptr ? nullptr : std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<std::uint32_t> transferValue(const std::string& text) {
  const auto bytes = numberValue(text);
  // Both bounds are themselves allowed, and the check again precedes the narrowing cast.
  if (!bytes || *bytes < kMinTransferBytes || *bytes > kMaxTransferBytes) return std::nullopt;
  return static_cast<std::uint32_t>(*bytes);
}

std::string notBytes(const std::string& text) {
  return "\"" + text + "\" is not a number of bytes from " + std::to_string(kMinTransferBytes) + " to " +
         std::to_string(kMaxTransferBytes);
}

}  // namespace

std::uint32_t timeoutOf(const std::string& what, const std::string& text) {
  const auto seconds = timeoutValue(text);
  if (!seconds) throw usageError(what + ": " + notTimeout(text));
  return *seconds;
}

const CLI::Validator& timeoutText() {
  static const CLI::Validator kValidator(
      [](std::string& text) { return timeoutValue(text) ? std::string() : notTimeout(text); }, "");
  return kValidator;
}

// Fills only the options that are still unset, so it has to run after the command line is parsed
// for the command line to win. A variable whose option was given is not even parsed, so a
// malformed value in it does no harm; otherwise it ends in a usage error naming the variable.
void applyEnvironment(GlobalOptions& options, const TimingVariables& variables) {
  if (const char* text = variable(variables.lockTimeout); text && !options.lockTimeout) {
    options.lockTimeout = secondsOf(variables.lockTimeout, text);
  }
  if (const char* text = variable(variables.timeout); text && !options.timeout) {
    options.timeout = timeoutOf(variables.timeout, text);
  }
  if (const char* text = variable(variables.wait); text && !options.wait) {
    options.wait = secondsOf(variables.wait, text);
  }
}

std::uint32_t maxTransferOf(const std::string& what, const std::string& text) {
  const auto bytes = transferValue(text);
  if (!bytes) throw usageError(what + ": " + notBytes(text));
  return *bytes;
}

// Shares transferValue with maxTransferOf, so text checked during parsing and text converted later
// obey the same rule.
const CLI::Validator& maxTransferText() {
  static const CLI::Validator kValidator(
      [](std::string& text) { return transferValue(text) ? std::string() : notBytes(text); }, "");
  return kValidator;
}

}  // namespace tq::cli
