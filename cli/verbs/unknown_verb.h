// SPDX-License-Identifier: Apache-2.0
// What to tell someone who typed a verb the tool does not have: the verbs it
// comes close to, and for a verb of mtx, where mtx's syntax is understood.
#pragma once

#include <string>
#include <vector>

namespace tq::cli {

// "unknown verb 'load'; ..." for `word`, typed where one of `verbs` was
// expected; `rest` are the words that followed it. `parent` is the verb path
// it was typed under ("" at the top, "sim" for sim's verbs).
std::string unknownVerbMessage(const std::string& parent, const std::string& word,
                               const std::vector<std::string>& verbs, const std::vector<std::string>& rest);

// "the verbs of sim are create, reset, ... and show" (`parent` "" for the tool's own).
std::string verbList(const std::string& parent, const std::vector<std::string>& verbs);

// The verbs nearest to `word` in spelling, nearest first; at most three.
std::vector<std::string> closestVerbs(const std::string& word, const std::vector<std::string>& verbs);

}  // namespace tq::cli
