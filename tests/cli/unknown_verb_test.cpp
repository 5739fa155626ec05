// The verbs suggested for one the tool does not have.
#include "cli/verbs/unknown_verb.h"

#include <gtest/gtest.h>

namespace tq::cli {
namespace {

const std::vector<std::string> kVerbs = {"status", "params", "info",     "ready", "selftest", "move", "exchange",
                                         "position", "inventory", "lock", "unlock", "open", "close", "sim"};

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

TEST(ClosestVerbs, AreAtMostThree) {
  EXPECT_EQ(closestVerbs("ab", {"ab1", "ab2", "ab3", "ab4"}).size(), 3u);
}

TEST(UnknownVerbMessage, PointsMtxVerbsToTqmtxOnlyAtTheTop) {
  EXPECT_EQ(unknownVerbMessage("", "unload", kVerbs, {"3", "1"}),
            "unknown verb 'unload'; 'unload' is a verb of mtx: for mtx's syntax run tqmtx unload 3 1 (or tqchanger "
            "mtx unload 3 1); tqchanger's own verb for it is move");
  EXPECT_EQ(unknownVerbMessage("", "nobarcode", kVerbs, {}),
            "unknown verb 'nobarcode'; 'nobarcode' is a verb of mtx: for mtx's syntax run tqmtx nobarcode (or "
            "tqchanger mtx nobarcode)");
  EXPECT_EQ(unknownVerbMessage("sim", "unlaod", {"create", "reset", "unload"}, {}),
            "unknown verb 'sim unlaod'; did you mean unload?");
  EXPECT_EQ(unknownVerbMessage("sim fault", "zap", {"set", "clear"}, {}),
            "unknown verb 'sim fault zap'; the verbs of sim fault are set and clear");
  EXPECT_EQ(unknownVerbMessage("sim fault", "", {"set", "clear"}, {}),
            "empty verb '': an empty argument stands where a verb was wanted; the verbs of sim fault are set and "
            "clear");
}

}  // namespace
}  // namespace tq::cli
