// SPDX-License-Identifier: Apache-2.0
// move, exchange, position: the robot at work.
#include <memory>

#include "cli/elements.h"
#include "cli/verbs/verbs.h"

namespace tq::cli {
namespace {

// The three verbs share this struct, and some fields change meaning with the verb: `destination`
// is DEST1 for exchange and the element to stand before for position, `second` is DEST2 and stays
// empty when it was not typed, and `flip` is --flip1 for exchange but the refused --flip for move
// and position.
struct MediumOptions {
  std::string source, destination, second;
  // Also the default that addTransportOption captures, so without --transport the robot used is
  // number 0.
  std::uint32_t transport = 0;
  bool flip = false, flip2 = false;
};

// The driver never turns a medium over on a move or a position: it refuses the
// request. Said before the device is opened, with what does work.
constexpr const char* kFlipRefused =
    "the driver cannot turn a medium over on a move or a position; exchange --flip1/--flip2 can, on a library "
    "whose transport rotates media (params lists CHANGER_MEDIUM_FLIP)";

// Does nothing when the flag is off. runMove and runPosition call it ahead of perform, so a
// refused request ends before perform starts any work.
void refuseFlip(const char* verb, bool flip) {
  if (flip) throw usageError(std::string(verb) + " --flip: " + kFlipRefused);
}

// Past refuseFlip `options.flip` can only be false, so the flip handed to moveMedium and the one
// written to the JSON are false too.
void runMove(const Context& context, const MediumOptions& options) {
  const CHANGER_ELEMENT transport = makeElement(ChangerTransport, options.transport);
  const CHANGER_ELEMENT source = parseElement(options.source);
  const CHANGER_ELEMENT destination = parseElement(options.destination);
  refuseFlip("move", options.flip);
  // The lambdas capture this function's locals by reference, so perform has to be done with them
  // before runMove returns. The closing list holds the two places the medium leaves and enters,
  // not the transport.
  perform(
      context, "move " + elementName(source) + " to " + elementName(destination),
      {{"transport", transport}, {"source", source}, {"destination", destination}},
      [&](ChangerClient& changer) { return changer.moveMedium(transport, source, destination, options.flip); },
      [&](Json& document) {
        document["transport"] = elementName(transport);
        document["source"] = elementName(source);
        document["destination"] = elementName(destination);
        document["flip"] = options.flip;
      },
      {source, destination});
}

// The driver passes a flip on to a library that cannot turn media, which
// refuses a field of the command: said first, as tqmtx says it.
void requireRotation(ChangerClient& changer, const std::string& what) {
  // A failed parameter request is no refusal: the check is skipped and the exchange is sent, so
  // its own outcome is what gets reported. Parameters that were read and lack the bit end the verb
  // here.
  const auto parameters = changer.getParameters();
  if (parameters.ok() && (parameters.value.Features0 & CHANGER_MEDIUM_FLIP) == 0) {
    throw Failure(ExitCode::DeviceError,
                  what + ": this library cannot turn media over (params does not list CHANGER_MEDIUM_FLIP)");
  }
}

// With one destination the two media swap places.
void runExchange(const Context& context, const MediumOptions& options) {
  const CHANGER_ELEMENT transport = makeElement(ChangerTransport, options.transport);
  const CHANGER_ELEMENT source = parseElement(options.source);
  const CHANGER_ELEMENT first = parseElement(options.destination);
  // With SOURCE slot:0, DEST1 drive:0 and no DEST2, `second` becomes slot:0: the medium of slot:0
  // goes into the drive and the one from the drive comes back to slot:0.
  const CHANGER_ELEMENT second = options.second.empty() ? source : parseElement(options.second);
  const std::string what = "exchange " + elementName(source) + " to " + elementName(first) + ", " +
                           elementName(first) + " to " + elementName(second);
  // The closing list names the places touched without repeating one: a swap lists two, a three-way
  // exchange three. sameElement compares the parsed elements, so a DEST2 typed out as the same
  // element as SOURCE counts as a swap too.
  perform(
      context, what, {{"transport", transport}, {"SOURCE", source}, {"DEST1", first}, {"DEST2", second}},
      [&](ChangerClient& changer) {
        // Asked inside the action because it needs the changer, and ahead of exchangeMedium so
        // that a refusal leaves both media where they are. Without a flip the extra request is not
        // sent.
        if (options.flip || options.flip2) requireRotation(changer, what);
        return changer.exchangeMedium(transport, source, first, second, options.flip, options.flip2);
      },
      [&](Json& document) {
        document["transport"] = elementName(transport);
        document["source"] = elementName(source);
        document["destination1"] = elementName(first);
        document["destination2"] = elementName(second);
        document["flip1"] = options.flip;
        document["flip2"] = options.flip2;
      },
      sameElement(second, source) ? std::vector{source, first} : std::vector{source, first, second});
}

// Passes perform no closing list of elements, unlike move and exchange: the robot travels, but no
// medium changes place.
void runPosition(const Context& context, const MediumOptions& options) {
  const CHANGER_ELEMENT transport = makeElement(ChangerTransport, options.transport);
  const CHANGER_ELEMENT destination = parseElement(options.destination);
  refuseFlip("position", options.flip);
  perform(
      context, "position " + elementName(transport) + " at " + elementName(destination),
      {{"transport", transport}, {"destination", destination}},
      [&](ChangerClient& changer) { return changer.setPosition(transport, destination, options.flip); },
      [&](Json& document) {
        document["transport"] = elementName(transport);
        document["destination"] = elementName(destination);
        document["flip"] = options.flip;
      });
}

// `options` is bound by reference and written when the command line is parsed, so it has to
// outlive the setup that calls this.
void addTransportOption(CLI::App& verb, MediumOptions& options) {
  verb.add_option("--transport", options.transport, "Number of the transport (robot) to use")
      ->check(numberText())
      ->capture_default_str();
}

}  // namespace

// Each verb keeps its options in a shared_ptr that the selected action captures. The setup lambda
// returns before the action runs, and the captured pointer keeps the option storage alive until
// then.
void addMediumVerbs(CLI::App& app, Context& context) {
  addVerb(app, "move", "Move a medium from one element to another", [&context](CLI::App& verb) {
    auto move = std::make_shared<MediumOptions>();
    verb.add_option("source", move->source, "Element holding the medium, e.g. slot:0")->required();
    verb.add_option("destination", move->destination, "Empty element to put it in, e.g. drive:0")->required();
    addTransportOption(verb, *move);
    verb.add_flag("--flip", move->flip, std::string("Refused: ") + kFlipRefused);
    select(context, verb, [&context, move] { runMove(context, *move); });
  });

  const char* exchangeSummary = "Move the medium of SOURCE to DEST1 and the medium of DEST1 to DEST2 in one operation";
  addVerb(app, "exchange", exchangeSummary, [&context](CLI::App& verb) {
    auto exchange = std::make_shared<MediumOptions>();
    verb.add_option("source", exchange->source, "Element whose medium goes to DEST1")->required();
    verb.add_option("dest1", exchange->destination, "Element whose medium goes to DEST2")->required();
    verb.add_option("dest2", exchange->second, "Where the medium of DEST1 goes (default: SOURCE, a swap)");
    addTransportOption(verb, *exchange);
    verb.add_flag("--flip1", exchange->flip,
                  "Turn the first medium over (the library must be able to: params lists CHANGER_MEDIUM_FLIP)");
    verb.add_flag("--flip2", exchange->flip2, "Turn the second medium over (likewise)");
    select(context, verb, [&context, exchange] { runExchange(context, *exchange); });
  });

  addVerb(app, "position", "Place the transport in front of an element", [&context](CLI::App& verb) {
    auto position = std::make_shared<MediumOptions>();
    verb.add_option("element", position->destination, "Element to stand before, e.g. slot:5")->required();
    addTransportOption(verb, *position);
    verb.add_flag("--flip", position->flip, std::string("Refused: ") + kFlipRefused);
    select(context, verb, [&context, position] { runPosition(context, *position); });
  });
}

}  // namespace tq::cli
