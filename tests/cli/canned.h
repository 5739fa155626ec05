// SPDX-License-Identifier: Apache-2.0
// Element status records made by hand, for the formatters' unit tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "cli/format.h"

namespace tq::cli::test {

// Expands short element descriptions into full changer status records, so that a test states only
// what differs from an empty, accessible element.
struct Canned {
  ELEMENT_TYPE type;
  ULONG number;
  bool full = false;
  const char* tag = nullptr;  // written into PrimaryVolumeID with PVOLTAG
  std::optional<CHANGER_ELEMENT> source = std::nullopt;
  ULONG exception = 0;  // an exception code, with ELEMENT_STATUS_EXCEPT
  bool accessible = true;  // ELEMENT_STATUS_ACCESS
};

inline CHANGER_ELEMENT_STATUS_EX record(const Canned& canned) {
  CHANGER_ELEMENT_STATUS_EX r{};
  r.Element = {canned.type, canned.number};
  // Assigns rather than adds, so it must stay ahead of the lines that or in further flags.
  if (canned.accessible) r.Flags = ELEMENT_STATUS_ACCESS;
  if (canned.full) r.Flags |= ELEMENT_STATUS_FULL;
  if (canned.tag != nullptr) {
    // A tag of 6 characters is followed by 26 blanks and 4 zero bytes; an empty one still counts
    // as a tag, all blanks.
    std::memset(r.PrimaryVolumeID, ' ', 32);
    std::memcpy(r.PrimaryVolumeID, canned.tag, std::min<std::size_t>(std::strlen(canned.tag), 36));
    r.Flags |= ELEMENT_STATUS_PVOLTAG;
  }
  if (canned.source) {
    r.Flags |= ELEMENT_STATUS_SVALID;
    r.SrcElementAddress = *canned.source;
  }
  if (canned.exception != 0) {
    r.Flags |= ELEMENT_STATUS_EXCEPT;
    r.ExceptionCode = canned.exception;
  }
  return r;
}

// The elements keep their order, and their own types are not checked against `type`; an empty list
// gives no records.
inline TypeStatus typeStatus(ELEMENT_TYPE type, std::initializer_list<Canned> elements) {
  TypeStatus status{type, {}};
  for (const Canned& canned : elements) status.records.push_back(record(canned));
  return status;
}

}  // namespace tq::cli::test
