// SPDX-License-Identifier: Apache-2.0
// lock, unlock, open, close: the import/export element and the removal of media.
#include <memory>

#include "cli/verbs/verbs.h"

namespace tq::cli {
namespace {

struct AccessVerb {
  const char* name;
  ULONG control;
  const char* description;
};

// The lambdas in addAccessVerbs keep references to these rows until the verb runs, so the table
// needs static storage, which a constexpr array at namespace scope has.
constexpr AccessVerb kAccessVerbs[] = {
    {"lock", LOCK_ELEMENT, "Prevent the removal of media through an import/export element"},
    {"unlock", UNLOCK_ELEMENT, "Allow the removal of media again"},
    {"open", EXTEND_IEPORT, "Open (extend) an import/export element to the operator"},
    {"close", RETRACT_IEPORT, "Close (retract) an import/export element"},
};

// One function serves all four verbs: the row supplies the name for the messages and the control
// code for setAccess. The element is parsed before perform is called.
void runAccess(const Context& context, const AccessVerb& access, const std::string& elementText) {
  const CHANGER_ELEMENT target = parseElement(elementText);
  perform(
      context, std::string(access.name) + " " + elementName(target), {{"element", target}},
      [&](ChangerClient& changer) { return changer.setAccess(target, access.control); },
      [&](Json& document) { document["element"] = elementName(target); });
}

}  // namespace

void addAccessVerbs(CLI::App& app, Context& context) {
  for (const AccessVerb& access : kAccessVerbs) {
    addVerb(app, access.name, access.description, [&context, &access](CLI::App& verb) {
      // Shared, because the option writes into this string during parsing and the run function
      // reads it later, both after this lambda has ended. The default is set first so that
      // capture_default_str can show it.
      auto element = std::make_shared<std::string>("ie:0");
      verb.add_option("element", *element, "The import/export element")->capture_default_str();
      select(context, verb, [&context, &access, element] { runAccess(context, access, *element); });
    });
  }
}

}  // namespace tq::cli
