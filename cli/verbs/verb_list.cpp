// SPDX-License-Identifier: Apache-2.0
// list: the medium changers this machine can reach, each by the name --device
// takes, found by the units that open those names.
#include <cstdio>
#include <optional>

#include "cli/connection.h"
#include "cli/console.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"

namespace tq::cli {
namespace {

struct Listing {
  std::vector<FoundChanger> changers;
  std::vector<std::string> problems;  // devices that could not be asked, one line each
};

// Opens the device as --device opens it and reads its identity, as info does. A device
// that is no changer, or no unit at all, is passed over; one that could not be
// asked is told.
void examine(const GlobalOptions& global, const std::string& name, Listing& listing) {
  GlobalOptions options = global;
  options.device = name;
  try {
    Connection connection(options, SimUse::Look);
    listing.changers.push_back({name, readIdentity(connection)});
  } catch (const OpenFailed& failure) {
    if (failure.reason() != OpenFailure::NotAChanger && failure.reason() != OpenFailure::NoSuchUnit) {
      listing.problems.push_back(failure.what());
    }
  } catch (const Failure& failure) {
    listing.problems.push_back(name + ": " + failure.what());
  }
}

// The names to examine: every logical unit of the portal's targets, or the
// devices of this machine.
std::vector<std::string> candidates(const GlobalOptions& options, const std::optional<std::string>& portal,
                                    Listing& listing) {
  if (!portal) return localDeviceNames();
  try {
    IscsiUnits units = findIscsiUnits(*portal, RealDeviceOptions{.iscsiSecretFile = options.iscsiSecretFile},
                                      options.trace ? stderr : nullptr);
    listing.problems = std::move(units.problems);
    return units.deviceNames;
  } catch (const DeviceOpenError& error) {
    throw OpenFailed(error);
  }
}

void runList(const Context& context, const std::optional<std::string>& portal) {
  Listing listing;
  {
    Progress progress(context.options);
    for (const std::string& name : candidates(context.options, portal, listing)) {
      progress.show("examining " + printable(name) + "...");
      // The trace of each device's commands is headed by its name.
      if (context.options.trace) std::fprintf(stderr, "tqchanger: list: examining %s\n", printable(name).c_str());
      examine(context.options, name, listing);
    }
  }
  for (const std::string& problem : listing.problems) printError("list: " + problem);
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    document["portal"] = portal ? Json(*portal) : Json(nullptr);
    document["changers"] = Json::array();
    for (const FoundChanger& changer : listing.changers) document["changers"].push_back(foundChangerJson(changer));
    document["problems"] = listing.problems;
    printJson(document);
  } else {
    printText(foundChangersTable(listing.changers, writesUtf8()));
  }
}

}  // namespace

void addListVerb(CLI::App& app, Context& context) {
  const char* summary =
      "Find the medium changers this machine can reach, each by the name --device takes, with its identity";
  const CLI::Option* device = app.get_option("--device");
  addVerb(app, "list", summary, [&context, device](CLI::App& verb) {
    auto portal = std::make_shared<std::optional<std::string>>();
    verb.add_option("portal", *portal,
                    "An iSCSI portal, iscsi://[user@]host[:port]: every changer LUN of the targets it offers "
                    "(SendTargets discovery). Without it, the devices of this machine");
    select(context, verb, [&context, portal, device] {
      if (device->count() > 0) throw usageError("list finds devices and opens none named by --device");
      runList(context, *portal);
    });
  });
}

}  // namespace tq::cli
