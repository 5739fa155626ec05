// SPDX-License-Identifier: Apache-2.0
// A seeded random walk through the changer API against the simulated library:
// moves, exchanges, positioning, locks, opening and closing, inventories,
// rescans, self-tests, restarts of the unit, and faults and unit attentions
// injected between them. Before each step a model predicts the status, the
// commands sent and the library's state after it; after each step the real
// stack is held to the prediction, no medium may be lost or duplicated, and no
// pool memory may stay allocated. Every few steps the whole inventory is read
// back through the driver and compared with the library's own state.
//
// TQ_SOAK_STEPS (default 10000), TQ_SOAK_SEED (default 1) and
// TQ_SOAK_INVENTORY_EVERY (default 1) size the walk; a mismatch names the seed
// and the step, so the same walk can be replayed up to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "host/changer_client.h"
#include "host/status_names.h"
#include "sim/library.h"
#include "sim/text.h"
#include "tests/reliability/library_model.h"

namespace tq::test {
namespace {

constexpr unsigned kMaxRetries = HostSettings{}.maxRetries;

// splitmix64: one sequence on every platform and library, so a seed replays anywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const std::uint64_t value = std::strtoull(text, &end, 0);
  if (*end != '\0') ADD_FAILURE() << name << " is not a number: \"" << text << "\"";
  return value;
}

// One step: what it does, what the model makes of it, what the stack makes of it,
// and any comparison beyond status, commands and library state.
struct Step {
  std::string kind;
  std::string what;
  std::function<NTSTATUS(LibraryModel&)> expect;
  std::function<NTSTATUS(Changer&)> perform;
  std::function<std::string()> verify;
};

std::string statusPair(NTSTATUS expected, NTSTATUS actual) {
  return "expected " + statusName(expected) + ", got " + statusName(actual);
}

std::string compareRecords(const std::vector<CHANGER_ELEMENT_STATUS_EX>& expected, const ElementRecords& actual) {
  if (expected.size() != actual.size()) {
    return "  " + std::to_string(actual.size()) + " records, expected " + std::to_string(expected.size()) + "\n";
  }
  std::string text;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::memcmp(&expected[i], &actual[i], sizeof expected[i]) != 0) {
      text += "  record " + std::to_string(i) + " expected " + describe(expected[i]) + "\n" +
              "  record " + std::to_string(i) + "      got " + describe(actual[i]) + "\n";
    }
  }
  return text;
}

class Soak {
 public:
  Soak(sim::SimulatedLibrary library, std::uint64_t seed) : library_(std::move(library)), rng_(seed), seed_(seed) {
    for (const sim::Element& element : library_.inventory().all()) {
      if (element.full()) media_.insert(element.medium->tag);
    }
    unit_ = startedUnit();
    changer_.emplace(library_);
  }

  // Walks `steps` steps and answers the first mismatch, described for a replay, or nothing.
  std::string walk(std::size_t steps, std::size_t inventoryEvery) {
    if (changer_->startStatus() != STATUS_SUCCESS) return "the unit did not start";
    for (step_ = 0; step_ < steps; ++step_) {
      if (std::string mismatch = run(pick(), changer_, unit_); !mismatch.empty()) return mismatch;
      if (inventoryEvery != 0 && (step_ + 1) % inventoryEvery == 0) {
        if (std::string mismatch = checkInventory(); !mismatch.empty()) return mismatch;
      }
    }
    return checkInventory();
  }

  // "move 3120 (987 done), ..." for the log of a walk.
  std::string summary() const {
    std::string text;
    for (const auto& [kind, count] : tally_) {
      text += kind + " " + std::to_string(count.first) + " (" + std::to_string(count.second) + " done)  ";
    }
    return text;
  }

 private:
  // ---- running and checking a step ----------------------------------------

  // Runs the step on one of the two units, whose knowledge the model carries from step to step.
  std::string run(const Step& step, std::optional<Changer>& changer, UnitKnowledge& unit) {
    LibraryModel model(library_.state(), unit, kMaxRetries);
    const NTSTATUS expected = step.expect(model);
    sentBefore_ = changer->unit().statistics().commands;  // a restart starts the count of its new unit afresh
    const NTSTATUS actual = step.perform(*changer);
    const unsigned sent = changer->unit().statistics().commands - sentBefore_;

    std::string problems;
    if (actual != expected) problems += "  status " + statusPair(expected, actual) + "\n";
    if (sent != model.commands()) {
      problems += "  commands sent: expected " + std::to_string(model.commands()) + ", got " + std::to_string(sent) +
                  "\n";
    }
    problems += differences(model.state(), library_.state());
    if (problems.empty() && step.verify) problems += step.verify();
    if (changer->pool().outstanding() != 0) problems += "  pool memory left allocated\n";
    problems += conservation();
    const MapState mapBefore = unit.map;
    unit = model.unit();

    auto& count = tally_[step.kind];
    ++count.first;
    if (NT_SUCCESS(actual)) ++count.second;
    if (problems.empty()) return {};
    std::ostringstream out;
    out << "seed " << seed_ << ", step " << step_ << ": " << step.what << " (address map " << toString(mapBefore)
        << " before it)\n"
        << problems << "replay with TQ_SOAK_SEED=" << seed_ << " TQ_SOAK_STEPS=" << step_ + 1 << "\nlibrary now:\n"
        << library_.dump();
    return out.str();
  }

  // What a unit learns when it starts on the library as it is now, without faults.
  UnitKnowledge startedUnit() const {
    LibraryModel starter(library_.state(), {}, kMaxRetries);
    starter.startUnit();
    return starter.unit();
  }

  // The media are those the library began with, each exactly once; so is their number.
  std::string conservation() const {
    std::multiset<std::string> present;
    for (const sim::Element& element : library_.inventory().all()) {
      if (element.full()) present.insert(element.medium->tag);
    }
    if (present == media_) return {};
    return "  media not conserved: " + std::to_string(present.size()) + " present of " +
           std::to_string(media_.size()) + "\n";
  }

  // Each type's whole range, and the whole library, with tags, while the faults
  // wait. A unit of its own reads them, so that the walk's unit keeps its map
  // and its device-identifier flag as the walk left them. It lives only for the
  // check: the pool of the unit created last serves every allocation.
  std::string checkInventory() {
    const sim::Faults pending = library_.faults();
    library_.faults().clear();
    UnitKnowledge inspectorUnit = startedUnit();
    std::optional<Changer> inspector(std::in_place, library_);
    std::string mismatch;
    for (ELEMENT_TYPE type : {ChangerTransport, ChangerSlot, ChangerIEPort, ChangerDrive, AllElements}) {
      const ULONG count = type == AllElements ? static_cast<ULONG>(library_.inventory().all().size()) : countOf(type);
      if (count == 0) continue;
      Step step = inventoryStep(type, 0, count, true);
      step.kind = "inventory check";
      mismatch = run(step, inspector, inspectorUnit);
      if (!mismatch.empty()) break;
    }
    library_.faults() = pending;
    return mismatch;
  }

  // ---- choosing elements -----------------------------------------------------

  ULONG countOf(ELEMENT_TYPE type) const {
    if (type < ChangerTransport || type > ChangerDrive) return 0;
    return library_.config().range(static_cast<sim::ElementType>(type)).count;
  }

  CHANGER_ELEMENT numberOf(const sim::Element& element) const {
    return {static_cast<ELEMENT_TYPE>(element.type),
            static_cast<ULONG>(element.address - library_.config().range(element.type).first)};
  }

  CHANGER_ELEMENT inRange() {
    const unsigned r = rng_.below(100);
    const ELEMENT_TYPE type = r < 60 ? ChangerSlot : r < 75 ? ChangerIEPort : ChangerDrive;
    return {type, rng_.below(countOf(type))};
  }

  CHANGER_ELEMENT outOfRange() {
    if (rng_.chance(50)) {
      const ELEMENT_TYPE type = static_cast<ELEMENT_TYPE>(ChangerTransport + rng_.below(4));
      return {type, countOf(type) + rng_.below(4)};
    }
    static constexpr ELEMENT_TYPE uncounted[] = {AllElements, ChangerDoor, ChangerKeypad};
    return {uncounted[rng_.below(3)], rng_.below(3)};
  }

  // Mostly an element that exists; now and then one out of range, one named
  // beyond 16 bits, the transport itself, or a type the class driver refuses.
  CHANGER_ELEMENT anyElement() {
    const unsigned r = rng_.below(1000);
    if (r < 5) return {static_cast<ELEMENT_TYPE>(ChangerMaxElement + rng_.below(3)), 0};
    if (r < 25) return outOfRange();
    if (r < 40) return {ChangerTransport, 0};
    CHANGER_ELEMENT element = inRange();
    if (r < 50) element.ElementAddress += 0x10000 * (1 + rng_.below(3));
    return element;
  }

  // An element that holds a medium (or is empty) three times in four, else any element.
  CHANGER_ELEMENT holding(bool full) {
    std::vector<const sim::Element*> candidates;
    for (const sim::Element& element : library_.inventory().all()) {
      if (element.type != sim::ElementType::Transport && element.full() == full) candidates.push_back(&element);
    }
    if (candidates.empty() || !rng_.chance(75)) return anyElement();
    return numberOf(*candidates[rng_.below(static_cast<std::uint32_t>(candidates.size()))]);
  }

  // The transport; its type is never read, and now and then its number is out of range.
  CHANGER_ELEMENT transport() {
    const auto type = rng_.chance(5) ? ChangerSlot : ChangerTransport;
    return {type, rng_.chance(2) ? countOf(ChangerTransport) + rng_.below(3) : 0};
  }

  // ---- the steps ----------------------------------------------------------------

  Step pick() {
    struct Choice {
      unsigned weight;
      Step (Soak::*make)();
    };
    static constexpr Choice choices[] = {
        {30, &Soak::moveStep},      {10, &Soak::exchangeStep},   {5, &Soak::positionStep},
        {5, &Soak::lockStep},       {5, &Soak::openCloseStep},   {6, &Soak::randomInventoryStep},
        {9, &Soak::faultStep},      {3, &Soak::testUnitStep},    {2, &Soak::diagnosticsStep},
        {3, &Soak::parametersStep}, {2, &Soak::initializeStep},  {1, &Soak::restartStep},
    };
    unsigned total = 0;
    for (const Choice& choice : choices) total += choice.weight;
    unsigned r = rng_.below(total);
    for (const Choice& choice : choices) {
      if (r < choice.weight) return (this->*choice.make)();
      r -= choice.weight;
    }
    return moveStep();
  }

  Step moveStep() {
    const CHANGER_ELEMENT robot = transport(), from = holding(true), to = holding(false);
    const bool flip = rng_.chance(2);
    return {"move",
            "move " + describe(from) + " -> " + describe(to) + " by " + describe(robot) + (flip ? " flipped" : ""),
            [=](LibraryModel& m) { return m.move(robot, from, to, flip); },
            [=](Changer& c) { return c.moveMedium(robot, from, to, flip); }, {}};
  }

  Step exchangeStep() {
    const CHANGER_ELEMENT robot = transport(), from = holding(true), one = holding(true);
    const CHANGER_ELEMENT two = rng_.chance(50) ? from : holding(false);
    const unsigned flips = library_.config().capabilities.rotate ? 30 : 3;
    const bool flip1 = rng_.chance(flips), flip2 = rng_.chance(flips);
    return {"exchange",
            "exchange " + describe(from) + " -> " + describe(one) + " -> " + describe(two) + " by " + describe(robot) +
                (flip1 ? " flip1" : "") + (flip2 ? " flip2" : ""),
            [=](LibraryModel& m) { return m.exchange(robot, from, one, two, flip1, flip2); },
            [=](Changer& c) { return c.exchangeMedium(robot, from, one, two, flip1, flip2); }, {}};
  }

  Step positionStep() {
    const CHANGER_ELEMENT robot = transport(), to = anyElement();
    const bool flip = rng_.chance(3);
    return {"position", "position " + describe(robot) + " at " + describe(to) + (flip ? " flipped" : ""),
            [=](LibraryModel& m) { return m.position(robot, to, flip); },
            [=](Changer& c) { return c.setPosition(robot, to, flip); }, {}};
  }

  Step accessStep(CHANGER_ELEMENT element, ULONG control) {
    return {"access", "set access " + std::to_string(control) + " on " + describe(element),
            [=](LibraryModel& m) { return m.setAccess(element, control); },
            [=](Changer& c) { return c.setAccess(element, control); }, {}};
  }

  CHANGER_ELEMENT accessTarget() {
    return rng_.chance(90) ? CHANGER_ELEMENT{ChangerIEPort, rng_.below(countOf(ChangerIEPort))} : anyElement();
  }

  Step lockStep() { return accessStep(accessTarget(), rng_.chance(50) ? LOCK_ELEMENT : UNLOCK_ELEMENT); }

  Step openCloseStep() {
    const ULONG control = rng_.chance(3) ? 4 + rng_.below(3) : rng_.chance(50) ? EXTEND_IEPORT : RETRACT_IEPORT;
    return accessStep(accessTarget(), control);
  }

  Step inventoryStep(ELEMENT_TYPE type, ULONG first, ULONG count, bool tags) {
    auto expected = std::make_shared<std::vector<CHANGER_ELEMENT_STATUS_EX>>();
    auto actual = std::make_shared<ElementRecords>();
    return {"inventory",
            "element status of " + describe(CHANGER_ELEMENT{type, first}) + " count " + std::to_string(count) +
                (tags ? " with tags" : ""),
            [=](LibraryModel& m) { return m.getElementStatus(type, first, count, tags, *expected); },
            [=](Changer& c) {
              Result<ElementStatusList> result = c.getElementStatus(type, first, count, tags);
              *actual = std::move(result.value.records);
              return result.status;
            },
            [=] { return compareRecords(*expected, *actual); }};
  }

  // A whole type or part of it, at times running past its end, at times a
  // start beyond it, and now and then the whole library from anywhere.
  Step randomInventoryStep() {
    static constexpr ELEMENT_TYPE types[] = {ChangerTransport, ChangerSlot, ChangerIEPort, ChangerDrive, AllElements};
    const ELEMENT_TYPE type = types[rng_.below(5)];
    const ULONG size = type == AllElements ? static_cast<ULONG>(library_.inventory().all().size()) : countOf(type);
    ULONG first = 0;
    ULONG count = size;
    const unsigned r = rng_.below(100);
    if (r < 25) {
      first = rng_.below(size);
      count = 1 + rng_.below(size - first);
    } else if (r < 35) {
      count = size + 1 + rng_.below(4);
    } else if (r < 40) {
      first = size + rng_.below(3);
    } else if (r < 42) {
      return inventoryStep(static_cast<ELEMENT_TYPE>(ChangerDoor + rng_.below(4)), 0, 1, true);
    } else if (r < 43) {
      return inventoryStep(type, 0, 0, true);
    }
    return inventoryStep(type, first, count, rng_.chance(80));
  }

  Step faultStep() {
    std::function<void(sim::Faults&)> inject;
    std::string what;
    const unsigned r = rng_.below(100);
    if (r < 45) {
      what = "clear the lasting conditions (not ready, self-test failure, aborted moves)";
      inject = [](sim::Faults& f) { f.conditions = {}; };
    } else if (r < 57) {
      const sim::ConditionInfo& condition = sim::kConditions[rng_.below(sim::kConditions.size())];
      what = std::string("set ") + condition.name;
      inject = [c = condition.condition](sim::Faults& f) { f.set(c); };
    } else if (r < 82) {
      std::vector<sim::UnitAttention> queued(1 + rng_.below(5));
      what = "queue unit attentions";
      for (sim::UnitAttention& attention : queued) {
        attention = sim::kUnitAttentions[rng_.below(sim::kUnitAttentions.size())].attention;
        what += std::string(" ") + sim::info(attention).name;
      }
      inject = [queued](sim::Faults& f) {
        f.unitAttentions.insert(f.unitAttentions.end(), queued.begin(), queued.end());
      };
    } else if (r < 92) {
      const std::uint32_t refusals = 1 + rng_.below(2);
      what = "refuse the next " + std::to_string(refusals) + " commands";
      inject = [refusals](sim::Faults& f) { f.refuseCommands += refusals; };
    } else {
      // At most 16 bytes short, so a cut INQUIRY still holds the product identification.
      const std::uint32_t bytes = 1 + rng_.below(16);
      what = "cut the next data transfer by " + std::to_string(bytes) + " bytes";
      inject = [bytes](sim::Faults& f) { f.shortTransferBytes = bytes; };
    }
    return {"fault", what,
            [=](LibraryModel& m) {
              inject(m.faults());
              return STATUS_SUCCESS;
            },
            [=, this](Changer&) {
              inject(library_.faults());
              return STATUS_SUCCESS;
            },
            {}};
  }

  Step testUnitStep() {
    return {"get status", "get status", [](LibraryModel& m) { return m.getStatus(); },
            [](Changer& c) { return c.getStatus(); }, {}};
  }

  Step diagnosticsStep() {
    auto expected = std::make_shared<bool>(false);
    auto actual = std::make_shared<CHANGER_DEVICE_PROBLEM_TYPE>(DeviceProblemNone);
    return {"diagnostics", "perform diagnostics", [=](LibraryModel& m) { return m.performDiagnostics(*expected); },
            [=](Changer& c) {
              const Result<CHANGER_DEVICE_PROBLEM_TYPE> result = c.performDiagnostics();
              *actual = result.value;
              return result.status;
            },
            [=]() -> std::string {
              const CHANGER_DEVICE_PROBLEM_TYPE want = *expected ? DeviceProblemHardware : DeviceProblemNone;
              if (*actual == want) return {};
              return "  problem type expected " + std::to_string(want) + ", got " + std::to_string(*actual) + "\n";
            }};
  }

  Step parametersStep() {
    auto actual = std::make_shared<Result<GET_CHANGER_PARAMETERS>>();
    auto recognised = std::make_shared<bool>(false);
    return {"parameters", "get parameters",
            [=](LibraryModel& m) {
              *recognised = m.unit().recognised;
              return m.getParameters();
            },
            [=](Changer& c) {
              *actual = c.getParameters();
              return actual->status;
            },
            [=, this] { return actual->ok() ? compareParameters(actual->value, *recognised) : std::string(); }};
  }

  std::string compareParameters(const GET_CHANGER_PARAMETERS& p, bool recognised) const {
    std::string text;
    const auto expect = [&](const char* field, ULONG want, ULONG got) {
      if (want != got) text += std::string("  ") + field + " expected " + std::to_string(want) + ", got " +
                               std::to_string(got) + "\n";
    };
    expect("transports", countOf(ChangerTransport), p.NumberTransportElements);
    expect("slots", countOf(ChangerSlot), p.NumberStorageElements);
    expect("import/export elements", countOf(ChangerIEPort), p.NumberIEElements);
    expect("drives", countOf(ChangerDrive), p.NumberDataTransferElements);
    expect("medium flip", library_.config().capabilities.rotate, (p.Features0 & CHANGER_MEDIUM_FLIP) != 0);
    expect("exchange", recognised, (p.Features0 & CHANGER_EXCHANGE_MEDIA) != 0);
    return text;
  }

  Step initializeStep() {
    const CHANGER_ELEMENT first = rng_.chance(40) ? CHANGER_ELEMENT{AllElements, 0} : anyElement();
    const ULONG count = 1 + rng_.below(8);
    const bool barCodes = rng_.chance(50);
    return {"initialize", "initialize element status from " + describe(first) + " count " + std::to_string(count),
            [=](LibraryModel& m) { return m.initializeElementStatus(first); },
            [=](Changer& c) { return c.initializeElementStatus(first, count, barCodes); }, {}};
  }

  // A new unit on the same library, started whatever faults are pending.
  Step restartStep() {
    return {"restart", "restart the unit", [](LibraryModel& m) { return m.startUnit(); },
            [this](Changer&) {
              changer_.reset();
              changer_.emplace(library_);
              sentBefore_ = 0;
              return changer_->startStatus();
            },
            {}};
  }

  sim::SimulatedLibrary library_;
  std::optional<Changer> changer_;
  UnitKnowledge unit_;
  Rng rng_;
  std::uint64_t seed_;
  std::size_t step_ = 0;
  unsigned sentBefore_ = 0;
  std::multiset<std::string> media_;
  std::map<std::string, std::pair<unsigned, unsigned>> tally_;
};

// ---- the libraries ----------------------------------------------------------------

struct LibraryCase {
  const char* name;
  sim::SimulatedLibrary (*make)();
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

// Media tagged prefix0001.. in every `stride`-th storage element; the last one without a label.
void fill(sim::SimulatedLibrary& library, const std::string& prefix, std::size_t media, std::size_t stride) {
  const auto slots = library.inventory().of(sim::ElementType::Storage);
  for (std::size_t i = 0; i < media; ++i) {
    const std::string tag = i + 1 == media ? std::string() : prefix + sim::zeroPadded(i + 1, 4);
    library.loadMedium(slots[(i * stride) % slots.size()].address, tag);
  }
}

// The default library: 24 slots, one import/export element, two drives, 20 media.
sim::SimulatedLibrary standardLibrary() { return sim::SimulatedLibrary(); }

// More of everything, at other addresses, with a transport that turns media
// over and drives whose identifiers the driver takes whole, in part or not at all.
sim::SimulatedLibrary wideLibrary() {
  sim::LibraryConfig config;
  config.elements = {{{0x0001, 1}, {0x2000, 40}, {0x0020, 3}, {0x01F0, 4}}};
  config.capabilities.rotate = true;
  config.drives = {sim::DriveIdentity{"VOLMARA ", "TQ DRIVE", "SHORTSER10", 7, 1},
                   sim::DriveIdentity{"VOLMARA ", "TQ DRIVE", "S5", std::nullopt, std::nullopt}};
  sim::SimulatedLibrary library(config);
  fill(library, "W", 30, 1);
  return library;
}

// A library of another model, without a bar code reader, that refuses device identifiers.
sim::SimulatedLibrary plainLibrary() {
  sim::LibraryConfig config;
  config.identity.product = "TQ 20 AUTOLOADER";
  config.elements = {{{0x0000, 1}, {0x0040, 10}, {0x0060, 2}, {0x0070, 1}}};
  config.barcodeReader = false;
  config.deviceIdentifiers = false;
  sim::SimulatedLibrary library(config);
  fill(library, "P", 6, 3);
  return library;
}

class SoakTest : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(SoakTest, EveryStepMatchesTheModelAndNoMediumIsLostOrDuplicated) {
  const std::size_t steps = environmentNumber("TQ_SOAK_STEPS", 10000);
  const std::uint64_t seed = environmentNumber("TQ_SOAK_SEED", 1);
  const std::size_t every = environmentNumber("TQ_SOAK_INVENTORY_EVERY", 1);
  Soak soak(GetParam().make(), seed);
  const std::string mismatch = soak.walk(steps, every);
  EXPECT_TRUE(mismatch.empty()) << mismatch;
  std::cout << "[ soak     ] " << GetParam().name << ", seed " << seed << ", " << steps << " steps: " << soak.summary()
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(Libraries, SoakTest,
                         ::testing::Values(LibraryCase{"Standard", standardLibrary}, LibraryCase{"Wide", wideLibrary},
                                           LibraryCase{"Plain", plainLibrary}),
                         [](const ::testing::TestParamInfo<LibraryCase>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace tq::test
