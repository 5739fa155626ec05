// SPDX-License-Identifier: Apache-2.0
#include "cli/watch.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "host/status_names.h"
#include "scsi/rows.h"

namespace tq::cli {
namespace {

using Record = CHANGER_ELEMENT_STATUS_EX;

struct KindRow {
  ChangeKind kind;
  const char* name;  // the document's "change"
  bool countsAsChange;
};

// Each ChangeKind needs a row here: rowOf dereferences what the search finds without checking it.
// Unit attentions, connection events and the elements present at a reading do not count as
// changes.
constexpr KindRow kKinds[] = {
    {ChangeKind::Present, "present", false},
    {ChangeKind::Elements, "elements", true},
    {ChangeKind::TakenOut, "taken-out", true},
    {ChangeKind::PutIn, "put-in", true},
    {ChangeKind::Moved, "moved", true},
    {ChangeKind::ExceptionCleared, "exception-cleared", true},
    {ChangeKind::ExceptionRaised, "exception-raised", true},
    {ChangeKind::Inaccessible, "inaccessible", true},
    {ChangeKind::Accessible, "accessible", true},
    {ChangeKind::UnitAttention, "unit-attention", false},
    {ChangeKind::ConnectionLost, "connection-lost", false},
    {ChangeKind::Reconnected, "reconnected", false},
};

const KindRow& rowOf(ChangeKind kind) {
  return *firstMatchingRow(kKinds, [&](const KindRow& row) { return row.kind == kind; });
}

// A reading that lacks an element (the other has more of its type) counts it
// as empty, reachable and without exception.
bool full(const Record* record) { return record != nullptr && hasFlag(record->Flags, ELEMENT_STATUS_FULL); }
bool accessible(const Record* record) { return record == nullptr || hasFlag(record->Flags, ELEMENT_STATUS_ACCESS); }
// The code means something only while the EXCEPT flag is set; without the flag it is ignored, so
// that "no exception" differs from every code, 0 included.
std::optional<ULONG> exceptionCode(const Record* record) {
  if (record == nullptr || !hasFlag(record->Flags, ELEMENT_STATUS_EXCEPT)) return std::nullopt;
  return record->ExceptionCode;
}

// An element by the position of its type in status's order, then its number.
using Key = std::pair<std::size_t, ULONG>;

// nullopt for a type that kElementKinds does not list: sidesOf then skips the record, and
// findSource accepts no such source.
std::optional<Key> keyOf(const CHANGER_ELEMENT& element) {
  for (std::size_t i = 0; i < std::size(kElementKinds); ++i) {
    if (kElementKinds[i].type == element.ElementType) return Key{i, element.ElementAddress};
  }
  return std::nullopt;
}

// The pointers lead into the two readings, which must stay alive and unchanged meanwhile. At least
// one is set, because sidesOf creates an entry only to store a record in it; either() relies on
// that.
struct Sides {
  const Record* before = nullptr;
  const Record* after = nullptr;
  const Record& either() const { return after != nullptr ? *after : *before; }
};

// Every element of either reading once, in status's order, with its record in each.
std::map<Key, Sides> sidesOf(const LibraryStatus& before, const LibraryStatus& after) {
  std::map<Key, Sides> elements;
  // The pointer to member picks the side to fill, so one loop serves both readings. If a reading
  // lists an element twice, its later record wins.
  for (const auto& [status, side] : {std::pair{&before, &Sides::before}, std::pair{&after, &Sides::after}}) {
    for (const TypeStatus& type : status->types) {
      for (const Record& record : type.records) {
        if (const auto key = keyOf(record.Element)) elements[*key].*side = &record;
      }
    }
  }
  return elements;
}

// Compares two readings in the constructor; take() hands over the result. A first pass pairs
// arrived media with the elements they left, a second turns each element's two records into
// changes. The map keeps its keys sorted, so the changes come out in status's order, after a
// change of the counts.
class Differ {
 public:
  Differ(const LibraryStatus& before, const LibraryStatus& after)
      : elements_(sidesOf(before, after)), labels_(before.volumeTags && after.volumeTags) {
    if (before.counts != after.counts) {
      changes_.push_back(Change{.kind = ChangeKind::Elements, .counts = after.counts});
    }
    // Every source has to be claimed before anything is described: a source that sorts ahead of
    // its destination would otherwise be reported as taken out before the move was known.
    for (const auto& [key, sides] : elements_) findSource(key, sides);
    for (const auto& [key, sides] : elements_) describe(key, sides);
  }

  // Leaves the list moved from, so call it once.
  std::vector<Change> take() { return std::move(changes_); }

 private:
  // The same medium, or none in both; a label tells media apart where both readings read labels.
  bool sameMedium(const Record* a, const Record* b) const {
    if (full(a) != full(b)) return false;
    // Two empty elements match. Without labels in both readings any two full ones match too, so
    // one cartridge replaced by another goes unnoticed there.
    return !full(a) || !labels_ || volumeTagText(*a) == volumeTagText(*b);
  }

  // A medium that arrived came from the element its source address names when
  // that element held it before and no longer does; each medium goes one way.
  void findSource(const Key& key, const Sides& sides) {
    // Goes on only for an element that is full now and held nothing, or another medium, before.
    if (!full(sides.after) || sameMedium(sides.before, sides.after)) return;
    if (!hasFlag(sides.after->Flags, ELEMENT_STATUS_SVALID)) return;
    const auto source = keyOf(sides.after->SrcElementAddress);
    // An element cannot be its own source. When two destinations name the same source, the first
    // in key order gets it and the other is reported as put in.
    if (!source || *source == key || claimed_.contains(*source)) return;
    const auto found = elements_.find(*source);
    // The source may be of a type that neither reading covers; the medium then counts as put in.
    if (found == elements_.end()) return;
    const Sides& from = found->second;
    // The source must have lost its medium, but need not be empty now: in an exchange of two
    // labelled cartridges each element is the other's source, and both are reported as moved.
    if (!full(from.before) || sameMedium(from.before, from.after)) return;
    // If slot:0 held TQ0001 and the arrival naming slot:0 is TQ0002, this is no move: one is taken
    // out, the other put in.
    if (labels_ && volumeTagText(*from.before) != volumeTagText(*sides.after)) return;
    claimed_.insert(*source);
    sources_[key] = sides.after->SrcElementAddress;
  }

  void add(ChangeKind kind, const Record& record) { changes_.push_back(Change{.kind = kind, .record = record}); }

  void describe(const Key& key, const Sides& sides) {
    if (!sameMedium(sides.before, sides.after)) {
      // A claimed element stays silent about its loss, since the destination's Moved tells it.
      // Departure comes before arrival: a drive that held TQ0001 and now holds TQ0002 from slot:3
      // gives "taken out: TQ0001", then "moved in from slot:3: TQ0002", and slot:3 adds nothing.
      if (full(sides.before) && !claimed_.contains(key)) add(ChangeKind::TakenOut, *sides.before);
      if (const auto source = sources_.find(key); source != sources_.end()) {
        changes_.push_back(Change{.kind = ChangeKind::Moved, .record = *sides.after, .from = source->second});
      } else if (full(sides.after)) {
        add(ChangeKind::PutIn, *sides.after);
      }
    }
    // One exception code replaced by another gives both a cleared and a raised change, in that
    // order; an unchanged code gives neither.
    const auto was = exceptionCode(sides.before), is = exceptionCode(sides.after);
    if (was && was != is) add(ChangeKind::ExceptionCleared, *sides.before);
    if (is && was != is) add(ChangeKind::ExceptionRaised, *sides.after);
    // A missing record counts as accessible, so an element that was inaccessible and then drops
    // out of the reading is reported as accessible. either() then supplies the earlier record to
    // name it.
    if (accessible(sides.before) != accessible(sides.after)) {
      add(accessible(sides.after) ? ChangeKind::Accessible : ChangeKind::Inaccessible, sides.either());
    }
  }

  std::map<Key, Sides> elements_;
  bool labels_;
  std::set<Key> claimed_;                   // sources whose medium moved into another element
  std::map<Key, CHANGER_ELEMENT> sources_;  // destination -> source
  std::vector<Change> changes_;
};

std::string label(const Record& record) {
  const std::string tag = volumeTag(record);
  return tag.empty() ? "no label read" : tag;
}

std::string exceptionText(const Record& record) {
  const ExceptionName* exception = exceptionOf(record);
  if (exception == nullptr) return "none";
  // An exception without a name of its own shows its code instead, as eight hexadecimal digits.
  if (*exception->name != '\0') return std::string(exception->sentence) + " (" + exception->name + ")";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(record.ExceptionCode));
  return std::string(exception->sentence) + " (code " + code + ")";
}

Json exceptionJson(const Record& record) {
  const ExceptionName* exception = exceptionOf(record);
  // A JSON null stands for no exception; an exception without a name keeps its code and has an
  // empty name.
  if (exception == nullptr) return nullptr;
  return Json{{"code", record.ExceptionCode}, {"name", exception->name}};
}

// "TQ0004, serial TQD000000001", "empty", "full, no label read, label unreadable".
std::string presentState(const Record& record) {
  std::string text = !hasFlag(record.Flags, ELEMENT_STATUS_FULL) ? "empty"
                     : volumeTag(record).empty()                 ? "full, no label read"
                                                                 : volumeTag(record);
  if (const std::string more = notes(record); !more.empty()) text += ", " + more;
  if (!accessible(&record)) text += ", inaccessible";
  return text;
}

// Two digits at least, in the SCSI style: 0x04 gives "04h".
std::string hexCode(std::uint8_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", code);
  return text;
}

std::string sentence(const Change& change) {
  // Changes of the whole library or the connection carry no record, and their cases leave this
  // name unused. The other cases dereference the record, and Moved also `from`, so whoever builds
  // such a change must set them.
  const std::string element = change.record ? elementName(change.record->Element) : std::string();
  switch (change.kind) {
    case ChangeKind::Present: return element + " present: " + presentState(*change.record);
    case ChangeKind::Elements: return "the library's elements changed: " + countsSentence(change.counts);
    case ChangeKind::TakenOut: return element + " taken out: " + label(*change.record);
    case ChangeKind::PutIn: return element + " put in: " + label(*change.record);
    case ChangeKind::Moved:
      return element + " moved in from " + elementName(*change.from) + ": " + label(*change.record);
    case ChangeKind::ExceptionCleared: return element + " exception cleared: " + exceptionText(*change.record);
    case ChangeKind::ExceptionRaised: return element + " exception raised: " + exceptionText(*change.record);
    case ChangeKind::Inaccessible: return element + " became inaccessible";
    case ChangeKind::Accessible: return element + " became accessible";
    case ChangeKind::UnitAttention: {
      const SenseFields& codes = change.attention;
      // Null for a pair of codes without a known meaning; the line then ends after the codes.
      const char* meaning = unitAttentionMeaning(codes.asc, codes.ascq);
      return "unit attention " + hexCode(codes.asc) + "/" + hexCode(codes.ascq) +
             (meaning != nullptr ? std::string(": ") + meaning : std::string());
    }
    // The reason passes through printable() for the text line, while changeDocument stores it as
    // it is.
    case ChangeKind::ConnectionLost: return "connection lost: reconnecting (" + printable(change.reason) + ")";
    case ChangeKind::Reconnected: return "reconnected";
  }
  // Every kind listed above has returned by now; this covers a value without a case.
  return rowOf(change.kind).name;
}

}  // namespace

bool countsAsChange(ChangeKind kind) { return rowOf(kind).countsAsChange; }

std::vector<Change> changesBetween(const LibraryStatus& before, const LibraryStatus& after) {
  // The Differ lives only for this expression, so its pointers into the readings cannot outlast
  // them.
  return Differ(before, after).take();
}

// Empty elements are listed as well, in the order in which the reading holds them.
std::vector<Change> presentElements(const LibraryStatus& status) {
  std::vector<Change> changes;
  for (const TypeStatus& type : status.types) {
    for (const Record& record : type.records) changes.push_back(Change{.kind = ChangeKind::Present, .record = record});
  }
  return changes;
}

// The offset comes from the local and the UTC reading of the same moment:
// strftime's %z is not an offset everywhere (Windows' runtimes print a zone name).
std::string localTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const std::tm* localPart = std::localtime(&seconds);
  if (localPart == nullptr) return "unknown time";
  const std::tm local = *localPart;  // before gmtime reuses the buffer
  const std::tm* utcPart = std::gmtime(&seconds);
  if (utcPart == nullptr) return "unknown time";
  const std::tm utc = *utcPart;
  // The two dates are at most a day apart, also across a year's end.
  const int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1) : local.tm_yday - utc.tm_yday;
  // Local 01:30 on 1 January against 20:00 UTC on 31 December: the years differ, so days is 1, and
  // (24 + 1 - 20) * 60 + 30 gives 330 minutes, "+05:30".
  const long offset = ((days * 24L + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min);  // minutes
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The sign is printed apart, because dividing a negative offset would put a minus into both
  // parts: -210 becomes "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text;
}

std::string changeLine(const Change& change, const std::string& time) { return time + " " + sentence(change) + "\n"; }

// The element and volumeTag keys are present for every kind, null where there is nothing to name,
// so a reader can rely on them; the switch adds what only some kinds have.
Json changeDocument(const Change& change, const std::string& time) {
  Json document = successDocument("watch");
  document["time"] = time;
  document["change"] = rowOf(change.kind).name;
  const Record* record = change.record ? &*change.record : nullptr;
  document["element"] = record != nullptr ? Json(elementName(record->Element)) : Json(nullptr);
  const std::string tag = record != nullptr ? volumeTagText(*record) : std::string();
  document["volumeTag"] = tag.empty() ? Json(nullptr) : Json(tag);
  switch (change.kind) {
    case ChangeKind::Present: {
      document["full"] = full(record);
      const std::string source = sourceName(*record);
      document["source"] = source.empty() ? Json(nullptr) : Json(source);
      document["exception"] = exceptionJson(*record);
      document["accessible"] = accessible(record);
      break;
    }
    case ChangeKind::Elements: document["counts"] = countsJson(change.counts); break;
    case ChangeKind::Moved: document["from"] = elementName(*change.from); break;
    case ChangeKind::ExceptionCleared:
    case ChangeKind::ExceptionRaised:
      document["exception"] = exceptionJson(*record);
      // exceptionOf is dereferenced unchecked: Differ gives a cleared change the earlier record
      // and a raised one the later, each with its EXCEPT flag set.
      document["reason"] = exceptionOf(*record)->sentence;
      break;
    case ChangeKind::UnitAttention: {
      document["asc"] = change.attention.asc;
      document["ascq"] = change.attention.ascq;
      const char* meaning = unitAttentionMeaning(change.attention.asc, change.attention.ascq);
      document["meaning"] = meaning != nullptr ? Json(meaning) : Json(nullptr);
      break;
    }
    case ChangeKind::ConnectionLost: document["reason"] = change.reason; break;
    // These kinds are complete with the common keys. They are listed rather than left to a
    // default, so that a compiler that checks switches over enumerations can point out a new kind.
    case ChangeKind::TakenOut:
    case ChangeKind::PutIn:
    case ChangeKind::Inaccessible:
    case ChangeKind::Accessible:
    case ChangeKind::Reconnected: break;
  }
  return document;
}

}  // namespace tq::cli
