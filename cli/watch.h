// SPDX-License-Identifier: Apache-2.0
// What watch says: the changes between two readings of a library, one line
// each, as text and as a JSON document of its own, after the time of the
// reading. Pure functions of the readings, testable without a device.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/format.h"
#include "host/sense.h"

namespace tq::cli {

enum class ChangeKind {
  Present,           // --initial: the element as the first reading found it
  Elements,          // the library has other element counts than before
  TakenOut,          // a medium left the element, and no other element says it went there
  PutIn,             // a medium arrived, from outside or from an element that does not say
  Moved,             // a medium arrived from the element its source address names
  ExceptionCleared,  // the element no longer reports that exception
  ExceptionRaised,
  Inaccessible,      // ACCESS cleared: the robot cannot reach the element
  Accessible,
  UnitAttention,     // the library's own word that something happened
  ConnectionLost,    // a reading failed below the library: watch opens the device again
  Reconnected,
};

struct Change {
  ChangeKind kind;
  // The element's record the change is about: as it was for TakenOut and
  // ExceptionCleared, as it is now for the others; unused without an element.
  std::optional<CHANGER_ELEMENT_STATUS_EX> record = std::nullopt;
  std::optional<CHANGER_ELEMENT> from = std::nullopt;  // Moved
  ElementCounts counts = {};                           // Elements
  SenseFields attention = {};                          // UnitAttention
  std::string reason = {};                             // ConnectionLost
};

// Whether --count counts the change: what happened to the elements, not what
// watch or the library said on the way.
bool countsAsChange(ChangeKind kind);

// The changes from one reading to the next, element by element in the order
// status lists them; nothing when the two readings agree.
std::vector<Change> changesBetween(const LibraryStatus& before, const LibraryStatus& after);
// Every element of the reading as a Present change.
std::vector<Change> presentElements(const LibraryStatus& status);

// "2027-01-05T10:00:00+01:00": the time in the local time zone, with its offset from UTC.
std::string localTime(std::chrono::system_clock::time_point when);

// "TIME ie:0 put in: TQ0042\n", device text made safe for a terminal.
std::string changeLine(const Change& change, const std::string& time);
// {"schema": 1, "command": "watch", "ok": true, "time": ..., "change": "put-in",
//  "element": "ie:0", "volumeTag": "TQ0042", ...}
Json changeDocument(const Change& change, const std::string& time);

}  // namespace tq::cli
