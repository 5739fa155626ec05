// SPDX-License-Identifier: Apache-2.0
#include "cli/verbs/unknown_verb.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "cli/errors.h"
#include "cli/mtx/mtx.h"
#include "scsi/rows.h"

namespace tq::cli {
namespace {

constexpr std::size_t kMaxSuggestions = 3;
constexpr std::size_t kShortestPrefix = 2;

struct MtxVerb {
  const char* name;
  const char* form = nullptr;     // a line of mtx's usage with it, for a line that tqmtx would not take
  const char* ours = nullptr;     // the tool's verb that does the same, or nullptr
  const char* refused = nullptr;  // why tqmtx refuses it too, or nullptr when it takes it
};

// mtx's verbs that the tool does not share with it (status, inventory,
// position and exchange are verbs of both), and its modifiers, which go before
// a command: nobarcode alone is no command at all.
constexpr MtxVerb kMtxVerbs[] = {
    {.name = "load", .form = "load <storage-element-number> [<drive#>]", .ours = "move"},
    {.name = "unload", .form = "unload [<storage-element-number>] [<drive#>]", .ours = "move"},
    {.name = "transfer", .form = "transfer <storage-element-number> <storage-element-number>", .ours = "move"},
    {.name = "first", .form = "first [<drive#>]", .ours = "move"},
    {.name = "last", .form = "last [<drive#>]", .ours = "move"},
    {.name = "next", .form = "next [<drive#>]", .ours = "move"},
    {.name = "previous", .form = "previous [<drive#>]", .ours = "move"},
    {.name = "inquiry", .form = "inquiry", .ours = "info"},
    {.name = "eject", .refused = mtx::kNoEject},
    // The modifiers, each with the command it changes (altres and noattach change nothing).
    {.name = "nobarcode", .form = "nobarcode status"},
    {.name = "invert", .form = "invert exchange <storage-element-number> <storage-element-number>"},
    {.name = "invert2", .form = "invert2 exchange <storage-element-number> <storage-element-number>"},
    {.name = "eepos", .form = "eepos 0 transfer <storage-element-number> <storage-element-number>"},
    {.name = "altres", .form = "altres status"},
    {.name = "noattach", .form = "noattach status"},
};

// Insertions, deletions, substitutions and swaps of two neighbours that turn
// one word into the other (each edit counted once).
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// A slip of one letter in a short word, of two in a longer one.
std::size_t tolerance(std::string_view word) { return word.size() <= 4 ? 1 : 2; }

std::string joined(const std::vector<std::string>& words, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : ", ";
    text += words[i];
  }
  return text;
}

// The line to give tqmtx: the words as typed where tqmtx takes them as a
// command, else the word's form (nobarcode alone is no command, load without
// a slot is refused).
std::string mtxLine(const MtxVerb& verb, const std::vector<std::string>& rest) {
  std::vector<std::string> words{verb.name};
  words.insert(words.end(), rest.begin(), rest.end());
  try {
    if (mtx::parseLine(words).commands.empty()) return verb.form;
  } catch (const Failure&) {
    return verb.form;
  }
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

std::vector<std::string> closestVerbs(const std::string& word, const std::vector<std::string>& verbs) {
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& verb : verbs) {
    const bool prefix = word.size() >= kShortestPrefix && verb.starts_with(word);
    const std::size_t distance = prefix ? 0 : editDistance(word, verb);
    if (distance <= tolerance(word)) near.emplace_back(distance, verb);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (const auto& [distance, verb] : near) {
    if (names.size() == kMaxSuggestions) break;
    names.push_back(verb);
  }
  return names;
}

std::string verbList(const std::string& parent, const std::vector<std::string>& verbs) {
  return "the verbs" + (parent.empty() ? "" : " of " + parent) + " are " + joined(verbs, " and ");
}

std::string unknownVerbMessage(const std::string& parent, const std::string& word,
                               const std::vector<std::string>& verbs, const std::vector<std::string>& rest) {
  const std::string typed = parent.empty() ? word : parent + " " + word;
  std::string message = "unknown verb '" + typed + "'";
  const auto* mtx = firstMatchingRow(kMtxVerbs, [&](const MtxVerb& verb) { return word == verb.name; });
  if (parent.empty() && mtx != nullptr && mtx->refused != nullptr) {
    return message + "; '" + word + "' is a verb of mtx, which tqmtx refuses too: " + mtx->refused;
  }
  if (parent.empty() && mtx != nullptr) {
    const std::string line = mtxLine(*mtx, rest);
    message += "; '" + word + "' is a verb of mtx: for mtx's syntax run tqmtx " + line + " (or tqchanger mtx " +
               line + ")";
    if (mtx->ours != nullptr) message += std::string("; tqchanger's own verb for it is ") + mtx->ours;
    return message;
  }
  if (word.empty()) {
    return "empty verb '': an empty argument stands where a verb was wanted; " + verbList(parent, verbs);
  }
  const std::vector<std::string> near = closestVerbs(word, verbs);
  if (!near.empty()) return message + "; did you mean " + joined(near, " or ") + "?";
  return message + "; " + verbList(parent, verbs);
}

}  // namespace tq::cli
