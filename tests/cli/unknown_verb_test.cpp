// SPDX-License-Identifier: Apache-2.0
// The verbs suggested for one the tool does not have.
#include "cli/verbs/unknown_verb.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <sstream>

#include "cli/errors.h"
#include "cli/mtx/mtx.h"

namespace tq::cli {
namespace {

// Fixes which verbs are suggested for a mistyped one and the exact wording of the message that
// carries them. The tests call closestVerbs and unknownVerbMessage directly, with this list
// standing for the verbs known at the top level. For words of mtx, suggestedLine cuts the proposed
// tqmtx command out of the message; the last test feeds that command to mtx::parseLine, so a
// suggestion the parser refuses makes it fail.
const std::vector<std::string> kVerbs = {"status", "params", "info",     "ready", "selftest", "move", "exchange",
                                         "position", "inventory", "lock", "unlock", "open", "close", "sim"};

// The whole vector is compared, so the order counts too. "inv" is six letters short of "inventory"
// and is found only because the verb begins with it. "clock" is one edit from "lock" and two from
// both "unlock" and "close", which then follow in the order of kVerbs.
TEST(ClosestVerbs, AreThoseWithinASlipOrThoseItBegins) {
  struct Case {
    const char* word;
    std::vector<std::string> near;
  };
  const Case cases[] = {
      {"stauts", {"status"}},          // two letters swapped
      {"opne", {"open"}},
      {"statu", {"status"}},           // a prefix
      {"lok", {"lock"}},               // one letter missing
      {"clsoe", {"close"}},
      {"exchnage", {"exchange"}},
      {"inv", {"inventory"}},
      {"pos", {"position"}},
      {"lck", {"lock"}},
      {"loc", {"lock"}},
      {"clock", {"lock", "unlock", "close"}},  // nearest first
      {"opn", {"open"}},
      {"frobnicate", {}},
      {"x", {}},                        // too short to be a prefix of anything
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(closestVerbs(c.word, kVerbs), c.near) << c.word;
}

// All four candidates begin with "ab" and are one letter away from it, so only the limit can
// remove one. Which three remain is left open.
TEST(ClosestVerbs, AreAtMostThree) {
  EXPECT_EQ(closestVerbs("ab", {"ab1", "ab2", "ab3", "ab4"}).size(), 3u);
}

// The first argument is the path of verbs before the unknown word, empty at the top level, and the
// last holds the words typed after it. The messages are compared whole, so any change of wording
// has to be made here too.
TEST(UnknownVerbMessage, PointsMtxVerbsToTqmtxOnlyAtTheTop) {
  EXPECT_EQ(unknownVerbMessage("", "unload", kVerbs, {"3", "1"}),
            "unknown verb 'unload'; 'unload' is a verb of mtx: for mtx's syntax run tqmtx unload 3 1 (or tqchanger "
            "mtx unload 3 1); tqchanger's own verb for it is move");
  EXPECT_EQ(unknownVerbMessage("", "nobarcode", kVerbs, {}),
            "unknown verb 'nobarcode'; 'nobarcode' is a verb of mtx: for mtx's syntax run tqmtx nobarcode status (or "
            "tqchanger mtx nobarcode status)");
  EXPECT_EQ(unknownVerbMessage("sim", "unlaod", {"create", "reset", "unload"}, {}),
            "unknown verb 'sim unlaod'; did you mean unload?");
  EXPECT_EQ(unknownVerbMessage("sim fault", "zap", {"set", "clear"}, {}),
            "unknown verb 'sim fault zap'; the verbs of sim fault are set and clear");
  EXPECT_EQ(unknownVerbMessage("sim fault", "", {"set", "clear"}, {}),
            "empty verb '': an empty argument stands where a verb was wanted; the verbs of sim fault are set and "
            "clear");
}

// The line the message gives tqmtx, "" where it names none.
std::string suggestedLine(const std::string& message) {
  std::smatch found;
  // The text " (or tqchanger mtx " ends the captured part, so for "run tqmtx unload 3 1 (or
  // tqchanger mtx unload 3 1)" the result is "unload 3 1".
  return std::regex_search(message, found, std::regex("run tqmtx (.*) \\(or tqchanger mtx ")) ? found[1].str() : "";
}

TEST(UnknownVerbMessage, GivesTqmtxTheLineAsTypedWhereTqmtxTakesItElseTheWordsForm) {
  struct Case {
    const char* word;
    std::vector<std::string> rest;
    const char* line;
  };
  // When the typed line is replaced by a form, the numbers typed go as well: "transfer 1" comes
  // back with two placeholders, not with the 1 kept.
  const Case cases[] = {
      {"nobarcode", {}, "nobarcode status"},  // a modifier alone is no command
      {"nobarcode", {"inquiry"}, "nobarcode inquiry"},
      {"load", {}, "load <storage-element-number> [<drive#>]"},  // no slot: refused
      {"load", {"3"}, "load 3"},
      {"unload", {}, "unload"},
      {"transfer", {"1"}, "transfer <storage-element-number> <storage-element-number>"},
      {"eepos", {"0", "transfer", "1", "2"}, "eepos 0 transfer 1 2"},
      // tqmtx refuses the tray bits in a move.
      {"eepos", {"1", "transfer", "1", "2"}, "eepos 0 transfer <storage-element-number> <storage-element-number>"},
      // The driver turns media over only in an exchange.
      {"invert", {"load", "1"}, "invert exchange <storage-element-number> <storage-element-number>"},
      {"noattach", {}, "noattach status"},
  };
  for (const Case& c : cases) {
    std::string typed = c.word;
    for (const std::string& word : c.rest) typed += " " + word;
    EXPECT_EQ(suggestedLine(unknownVerbMessage("", c.word, kVerbs, c.rest)), c.line) << "tqchanger " << typed;
  }
}

// Every word of mtx the message names, alone: the line it suggests, with a
// number for each placeholder, is a command line tqmtx takes.
TEST(UnknownVerbMessage, SuggestsALineTqmtxTakesForEveryWordOfMtx) {
  const char* const words[] = {"load",   "unload",  "transfer", "first", "last",   "next",    "previous",
                               "inquiry", "nobarcode", "invert", "invert2", "eepos", "altres", "noattach"};
  for (const char* word : words) {
    const std::string line = suggestedLine(unknownVerbMessage("", word, kVerbs, {}));
    ASSERT_FALSE(line.empty()) << word << ": the message names no line for tqmtx";
    // The optional part goes first, together with the blank before it. Replacing the placeholders
    // first would turn "[<drive#>]" into "[1]"; in this order "load <storage-element-number>
    // [<drive#>]" becomes "load 1".
    const std::string filled = std::regex_replace(std::regex_replace(line, std::regex(" \\[<[^>]*>\\]"), ""),
                                                  std::regex("<[^>]*>"), "1");
    std::istringstream words_of(filled);
    const std::vector<std::string> args{std::istream_iterator<std::string>(words_of), {}};
    // A refusal is caught inside the loop, so one bad suggestion is recorded and the remaining
    // words are still tried. A line of modifiers alone may parse without a refusal, hence the
    // separate check that it holds a command.
    try {
      EXPECT_FALSE(mtx::parseLine(args).commands.empty()) << word << ": tqmtx " << filled << " is no command";
    } catch (const Failure& refusal) {
      ADD_FAILURE() << word << ": tqmtx " << filled << " is refused: " << refusal.what();
    }
  }
}

}  // namespace
}  // namespace tq::cli
