/*
 * Ties parsed verbs to the functions that carry them out. When CLI11 has parsed a verb, the
 * callback set by select stores the verb's full name and its function in the context; the work
 * starts only when something calls context.run.
 */
#include "cli/verbs.h"

#include <cctype>

namespace tq::cli {
namespace {

std::string fullName(const CLI::App& verb) {
  std::string name = verb.get_name();
  // Stops below the root app, which has no parent, so the program's own name stays out: b under a
  // under the root gives "a b".
  for (const CLI::App* parent = verb.get_parent(); parent != nullptr && parent->get_parent() != nullptr;
       parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  return name;
}

bool decimal(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool hexadecimal(const std::string& text) {
  return text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X")) &&
         std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

void select(Context& context, CLI::App& verb, std::function<void()> run) {
  verb.callback([&context, &verb, run = std::move(run)] {
    context.command = fullName(verb);
    context.run = run;
  });
}

const CLI::Validator& numberText() {
  static const CLI::Validator validator(
      [](std::string& text) -> std::string {
        // "0", "10" and "0x1F" pass; "010", "0x" and "-1" do not. Only the spelling is judged, not
        // the size.
        if (hexadecimal(text) || (decimal(text) && (text.size() == 1 || text[0] != '0'))) return {};
        return "\"" + text + "\" is not a number (write it in decimal, or in hexadecimal as 0x...)";
      },
      "NUMBER");
  return validator;
}

}  // namespace tq::cli
