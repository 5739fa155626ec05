// SPDX-License-Identifier: Apache-2.0
#include "cli/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "cli/table.h"
#include "host/changer_client.h"
#include "host/status_names.h"
#include "scsi/rows.h"

namespace tq::cli {
namespace {

// Renders what the program reads from a media changer as terminal tables, JSON documents and the
// text layout of mtx. Device text is first trimmed into a ShortText; output for a terminal then
// has its unprintable bytes escaped, while JSON takes the trimmed text as it is. The three status
// outputs walk the same LibraryStatus. The table and the JSON first scan all its records with
// reportsAccess(), because one record alone cannot tell whether a missing access flag means
// anything. Exceptions are looked up in the table below, where the first row with the record's
// code wins.
constexpr ExceptionName kExceptions[] = {
    {ERROR_LABEL_UNREADABLE, "ERROR_LABEL_UNREADABLE", "label unreadable"},
    {ERROR_LABEL_QUESTIONABLE, "ERROR_LABEL_QUESTIONABLE", "label questionable"},
    {ERROR_SLOT_NOT_PRESENT, "ERROR_SLOT_NOT_PRESENT", "slot not present"},
    {ERROR_DRIVE_NOT_INSTALLED, "ERROR_DRIVE_NOT_INSTALLED", "drive not installed"},
    {ERROR_TRAY_MALFUNCTION, "ERROR_TRAY_MALFUNCTION", "tray malfunction"},
    {ERROR_INIT_STATUS_NEEDED, "ERROR_INIT_STATUS_NEEDED", "inventory needed"},
    {ERROR_UNHANDLED_ERROR, "ERROR_UNHANDLED_ERROR", "unhandled error"},
    // The code of an exception whose sense code the driver maps to none; the
    // record carries no more, and a bare 0 would read as no error at all.
    {0, "", "exception (no code)"},
};

// The capability bits of moves, exchanges and positioning, one per element type at the other end.
struct TargetBit {
  // Tested against whole capability masks such as MoveFromSlot or PositionCapabilities, so one
  // table serves them all.
  UCHAR bit;
  ELEMENT_TYPE type;
};
// The row order is the order in which targetTypes() lists the names, in the table and in JSON
// alike.
constexpr TargetBit kTargetBits[] = {
    {CHANGER_TO_TRANSPORT, ChangerTransport},
    {CHANGER_TO_SLOT, ChangerSlot},
    {CHANGER_TO_IEPORT, ChangerIEPort},
    {CHANGER_TO_DRIVE, ChangerDrive},
};

// Also sizes ShortText: a larger value here makes each text held in place four times that much
// bigger.
constexpr std::size_t kTagLength = 32;  // the volume identifier within PrimaryVolumeID

// Returns a pointer and no copy, so targetTypes() can collect names without allocating a string
// for each.
const char* typeName(ELEMENT_TYPE type) {
  const ElementKind* kind = kindOf(type);
  return kind ? kind->name : "unknown";
}

// What a terminal shows as it stands: printable ASCII. Every other byte is
// written \xHH, so that a library cannot send control sequences to it.
constexpr std::size_t kEscapedByte = 4;  // \xHH

// Appends the byte as a terminal is to show it; Out is std::string or ShortText.
template <typename Out>
void appendShown(Out& out, char c) {
  // Bytes from 0x80 up fail this test whichever way the platform signs char: as negative values
  // they are below 0x20, as positive ones above 0x7E.
  if (c >= 0x20 && c <= 0x7E) {
    out.append(std::string_view(&c, 1));
    return;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  // The shift and the index need an unsigned value; a negative char would index before the start
  // of kDigits. The byte 0x1B gives the digits 1 and b, so ESC is written \x1b.
  const auto byte = static_cast<unsigned char>(c);
  const char escaped[kEscapedByte] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
  // The array has no terminating NUL, so its length is passed along.
  out.append(std::string_view(escaped, kEscapedByte));
}

// The length of the UTF-8 character the text starts with when it is one beyond
// ASCII that a terminal shows as a character: 2 to 4, else 0 (ASCII, a C1
// control, an overlong or cut sequence, a surrogate, past U+10FFFF).
std::size_t utf8CharacterLength(std::string_view text) {
  // Read as unsigned, or the range comparisons below would fail for bytes from 0x80 up.
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Needs a text that is not empty; shownName() calls only while bytes are left.
  const unsigned char lead = byte(0);
  // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms.
  // Continuation bytes, 0x80 to 0xBF, also fall through to 0 when they stand first.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // The size is checked before the loop reads the following bytes, so a sequence cut off at the
  // end of the text is refused and not read past.
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  // Keeps the payload bits of the lead: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four. For C3 A9 the lead gives 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
  std::uint32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    // Each following byte must have the form 10xxxxxx; its low six bits are the payload.
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by the length; entries 0 and 1 only
  // fill the places. E0 80 AF decodes to 0x2F, below 0x800, and is refused as overlong.
  constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Catches the C1 controls, which are well-formed UTF-8 but which a terminal may obey: C2 9B
  // decodes to 0x9B, the control sequence introducer.
  const bool control = point <= 0x9F;
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  if (point < kSmallest[length] || control || surrogate || point > 0x10FFFF) return 0;
  return length;
}

// The decimal digits of a number, written into the caller's buffer.
std::string_view digitsOf(std::uint64_t value, char (&buffer)[20]) {
  // Twenty characters hold the largest 64-bit value, 18446744073709551615, so the conversion
  // cannot run out of room and its error code is not looked at. The view points into the caller's
  // buffer and is good only as long as that is.
  return {buffer, static_cast<std::size_t>(std::to_chars(std::begin(buffer), std::end(buffer), value).ptr - buffer)};
}

void appendNumber(std::string& out, std::uint64_t value) {
  char buffer[20];
  out += digitsOf(value, buffer);
}

// A short text held in place: a status makes a few of them for each of tens of
// thousands of elements, and must not allocate for every one.
class ShortText {
 public:
  // The longest text made: a volume identifier with every byte escaped.
  static constexpr std::size_t kCapacity = kEscapedByte * kTagLength;

  // Only the bytes written are ever read: an empty text, made a dozen times
  // for each element, is not cleared end to end first.
  ShortText() {}

  // Text beyond the capacity is dropped without a sign, so callers must keep to what fits.
  void append(std::string_view text) {
    // length_ never exceeds kCapacity, so the subtraction cannot wrap; append() and appendField()
    // both keep that rule.
    const std::size_t length = std::min(text.size(), kCapacity - length_);
    std::memcpy(text_ + length_, text.data(), length);
    length_ += length;
  }
  void appendNumber(std::uint64_t value) {
    char buffer[20];
    append(digitsOf(value, buffer));
  }
  // A field's bytes as the device sent them, a NUL read as a space.
  void appendField(const UCHAR* bytes, std::size_t length) {
    // The same limit as in append(), applied before the bytes are written straight into the
    // buffer.
    length = std::min(length, kCapacity - length_);
    std::transform(bytes, bytes + length, text_ + length_,
                   [](UCHAR byte) { return byte == '\0' ? ' ' : static_cast<char>(byte); });
    length_ += length;
  }
  // Points into this object. The view of a temporary may be used only within the same full
  // expression, as the callers that copy it into a std::string at once do.
  std::string_view view() const { return {text_, length_}; }
  bool empty() const { return length_ == 0; }

 private:
  // Left uninitialised on purpose of the constructor above: bytes from length_ on hold nothing
  // that may be read.
  char text_[kCapacity];
  std::size_t length_ = 0;
};

// A fixed-width text field of a record as the device sent it, without its
// trailing padding (spaces or NULs); a NUL within it reads as a space. JSON
// carries it so; text for a terminal goes through shown().
ShortText fieldOf(const UCHAR* bytes, std::size_t length) {
  // Most fields are padding from end to end: it is passed a word at a time.
  constexpr std::uint64_t kNuls = 0, kSpaces = 0x2020202020202020;
  // Drops eight bytes at a time from the end while they are all NULs or all spaces. A 16-byte
  // field of "ABC" and 13 spaces loses its last word here, stops at "ABC" with five spaces, and
  // the byte loop below cuts it to 3.
  for (std::uint64_t word = 0; length >= sizeof word; length -= sizeof word) {
    // Copied and not read through a cast pointer, since the end of a field need not be aligned for
    // a 64-bit read.
    std::memcpy(&word, bytes + length - sizeof word, sizeof word);
    // A word that mixes NULs and spaces stops the loop too; the byte loop below then removes that
    // padding.
    if (word != kNuls && word != kSpaces) break;
  }
  while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == '\0')) --length;
  // Only the end was trimmed: leading blanks stay, which is why serialText() does its own trimming
  // for the unit serial number.
  ShortText text;
  text.appendField(bytes, length);
  return text;
}

// The text as a terminal is to show it (printable()).
ShortText shown(const ShortText& text) {
  // A text of up to 32 bytes fits even when each byte becomes four characters: 32 * 4 is exactly
  // the capacity.
  ShortText out;
  for (const char c : text.view()) appendShown(out, c);
  return out;
}

// Takes the width from the field's own declaration, so a caller cannot pass a wrong length.
template <std::size_t N>
ShortText fieldOf(const UCHAR (&bytes)[N]) {
  // Refuses at compile time a field that appendField() would have to cut.
  static_assert(N <= ShortText::kCapacity);
  return fieldOf(bytes, N);
}

// The text is not escaped: JSON callers use it as it is, and callers writing for a terminal must
// pass it through printable().
template <std::size_t N>
std::string fieldText(const UCHAR (&bytes)[N]) {
  return std::string(fieldOf(bytes).view());
}

// The element as elementName() writes it.
ShortText elementText(const CHANGER_ELEMENT& element) {
  ShortText text;
  // Known types are put together in place, which spares a std::string for each element of a large
  // library.
  if (const ElementKind* kind = kindOf(element.ElementType)) {
    text.append(kind->name);
    text.append(":");
    text.appendNumber(element.ElementAddress);
  } else {
    // A type without a row in the kind table takes this slower path; the result is cut if it
    // exceeds the capacity.
    text.append(elementName(element));
  }
  return text;
}

// A drive's inquiry texts, trimmed but not escaped. They count as absent only when all three are
// blank, since the identity is judged by its texts and not by a flag.
struct DriveIdentity {
  ShortText vendor, product, serial;
  bool empty() const { return vendor.empty() && product.empty() && serial.empty(); }
};

DriveIdentity driveIdentity(const CHANGER_ELEMENT_STATUS_EX& record) {
  return {fieldOf(record.VendorIdentification), fieldOf(record.ProductIdentification), fieldOf(record.SerialNumber)};
}

// Bits without a row in `names` are left out, and the names come in row order whatever the order
// of the bits.
Json flagNames(ULONG flags, std::span<const FlagName> names) {
  Json list = Json::array();
  for (const FlagName& row : names) {
    if (hasFlag(flags, row.flag)) list.push_back(row.name);
  }
  return list;
}

// A mask with the slot and drive bits set gives those two names in the order of kTargetBits; a
// mask with none of the four gives an empty list.
std::vector<const char*> targetTypes(UCHAR bits) {
  std::vector<const char*> names;
  for (const TargetBit& target : kTargetBits) {
    if ((bits & target.bit) != 0) names.push_back(typeName(target.type));
  }
  return names;
}

// An empty list becomes "-", so that a table cell shows that nothing is possible and is not left
// blank.
std::string joined(const std::vector<const char*>& names) {
  std::string text;
  for (const char* name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text.empty() ? "-" : text;
}

// The 32 bytes of the tag, padding kept and NULs as spaces, as the mtx format
// prints them; what a terminal must not see escaped.
void appendMtxTag(std::string& out, const CHANGER_ELEMENT_STATUS_EX& record) {
  // Runs over the full width without looking for an end: a six-character tag is followed by 26
  // blanks.
  for (std::size_t i = 0; i < kTagLength; ++i) {
    const char c = static_cast<char>(record.PrimaryVolumeID[i]);
    // The NUL is replaced before escaping; the other way round, padding would come out as \x00.
    appendShown(out, c == '\0' ? ' ' : c);
  }
}

// Without this flag the tag bytes are not to be used, whatever they hold.
bool tagReadable(const CHANGER_ELEMENT_STATUS_EX& record) { return hasFlag(record.Flags, ELEMENT_STATUS_PVOLTAG); }

// Empty both for an unreadable tag and for a readable but blank one; a caller that must tell them
// apart asks tagReadable() as well, as elementJson() does.
ShortText tagText(const CHANGER_ELEMENT_STATUS_EX& record) {
  return tagReadable(record) ? fieldOf(record.PrimaryVolumeID, kTagLength) : ShortText{};
}

// An empty result stands for "no source known", and elementJson() relies on that to write null.
ShortText sourceText(const CHANGER_ELEMENT_STATUS_EX& record) {
  if (!hasFlag(record.Flags, ELEMENT_STATUS_SVALID)) return {};
  // A source address that lies in no element range comes back untranslated.
  if (record.SrcElementAddress.ElementType == AllElements) {
    ShortText text;
    text.append("address:");
    text.appendNumber(record.SrcElementAddress.ElementAddress);
    return text;
  }
  return elementText(record.SrcElementAddress);
}

// A loaded drive reads, for example, "Data Transfer Element 0:Full (Storage Element 5
// Loaded):VolumeTag = " and then the padded tag.
void mtxDrive(std::string& out, const CHANGER_ELEMENT_STATUS_EX& record, const ElementCounts& counts) {
  out += "Data Transfer Element ";
  appendNumber(out, record.Element.ElementAddress);
  out += ':';
  // An empty drive ends its line here, even if the record still carries a source or a tag.
  if (!hasFlag(record.Flags, ELEMENT_STATUS_FULL)) {
    out += "Empty\n";
    return;
  }
  // No value in two cases: the record has no valid source, or its source has no storage number in
  // this format. Both are printed as an unknown storage element.
  const auto source =
      hasFlag(record.Flags, ELEMENT_STATUS_SVALID) ? mtxStorageNumber(record.SrcElementAddress, counts) : std::nullopt;
  if (source) {
    out += "Full (Storage Element ";
    appendNumber(out, *source);
    out += " Loaded)";
  } else {
    out += "Full (Unknown Storage Element Loaded)";
  }
  if (tagReadable(record)) {
    // Drive lines have blanks around the equals sign and storage lines have none; text that parses
    // this layout meets both forms, so neither may be changed to match the other.
    out += ":VolumeTag = ";
    appendMtxTag(out, record);
  }
  out += '\n';
}

// Slots and import/export elements share this line form and one numbering, supplied by
// mtxStorageNumber(); only the IMPORT/EXPORT mark sets them apart.
void mtxStorage(std::string& out, const CHANGER_ELEMENT_STATUS_EX& record, const ElementCounts& counts) {
  out += "      Storage Element ";
  // The 0 is only a fallback for an element without a storage number; statusMtx() passes in slots
  // and import/export elements that declared() accepted.
  appendNumber(out, mtxStorageNumber(record.Element, counts).value_or(0));
  out += record.Element.ElementType == ChangerIEPort ? " IMPORT/EXPORT:" : ":";
  if (!hasFlag(record.Flags, ELEMENT_STATUS_FULL)) {
    out += "Empty\n";
    return;
  }
  out += "Full ";
  if (tagReadable(record)) {
    out += ":VolumeTag=";
    appendMtxTag(out, record);
  }
  out += '\n';
}

// The member names of the status document's elements, laid out once for all of them.
struct ElementNames {
  // elementJson() takes these by non-const reference, so one ElementNames is made for a whole
  // document and passed along from element to element.
  JsonName element{"element"}, type{"type"}, number{"number"}, full{"full"}, volumeTag{"volumeTag"},
      source{"source"}, exception{"exception"}, code{"code"}, name{"name"}, inverted{"inverted"},
      accessible{"accessible"}, flags{"flags"}, targetId{"targetId"}, lun{"lun"}, identity{"identity"},
      vendor{"vendor"}, product{"product"}, serial{"serial"};
  // And the values every element draws from, quoted once.
  std::vector<JsonString> typeNames = quotedAll(kElementKinds, [](const ElementKind& kind) { return kind.name; });
  // What typeOf() falls back on for a type that has no row in kElementKinds.
  JsonString unknownType{typeName(AllElements)};
  // Entry i belongs to row i of kElementStatusFlags; elementJson() uses one index for both.
  std::vector<JsonString> flagNames = quotedAll(kElementStatusFlags, [](const FlagName& row) { return row.name; });

  // typeNames runs parallel to kElementKinds, so the index of the matching row finds the quoted
  // name. The reference is good as long as this object lives.
  const JsonString& typeOf(ELEMENT_TYPE elementType) const {
    for (std::size_t i = 0; i < std::size(kElementKinds); ++i) {
      if (kElementKinds[i].type == elementType) return typeNames[i];
    }
    return unknownType;
  }

  // Keeps the order of the rows and skips none, which the lookups by index depend on. It is static
  // and so needs no finished object while the members above are being initialised.
  template <typename Row, std::size_t N, typename Text>
  static std::vector<JsonString> quotedAll(const Row (&rows)[N], Text text) {
    std::vector<JsonString> quoted;
    for (const Row& row : rows) quoted.emplace_back(text(row));
    return quoted;
  }
};

// One element of the status document; a field the record does not carry is null.
void elementJson(JsonWriter& out, ElementNames& names, const CHANGER_ELEMENT_STATUS_EX& record,
                 bool accessReported) {
  // Presence is given apart from the text, so a tag that is readable but blank is written as ""
  // and an unreadable one as null.
  const auto optionalString = [&out](JsonName& name, bool present, const ShortText& text) {
    out.key(name);
    present ? out.string(text.view()) : out.null();
  };
  // A valid 0 is a real target ID or LUN, so the record's valid flag decides on null and not the
  // value.
  const auto optionalNumber = [&out](JsonName& name, bool present, std::uint64_t value) {
    out.key(name);
    present ? out.number(value) : out.null();
  };
  out.beginObject();
  out.key(names.element);
  out.string(elementText(record.Element).view());
  out.key(names.type);
  out.string(names.typeOf(record.Element.ElementType));
  out.key(names.number);
  out.number(record.Element.ElementAddress);
  out.key(names.full);
  out.boolean(hasFlag(record.Flags, ELEMENT_STATUS_FULL));
  optionalString(names.volumeTag, tagReadable(record), tagText(record));
  const ShortText source = sourceText(record);
  // There is no separate flag to pass here: the text is empty when the record has no valid source.
  optionalString(names.source, !source.empty(), source);
  out.key(names.exception);
  if (const ExceptionName* exception = exceptionOf(record)) {
    out.beginObject();
    out.key(names.code);
    // The code comes from the record and not from the table row, because the row for an unlisted
    // code holds 0. For such a code the name is "" and this number is all that identifies it.
    out.number(record.ExceptionCode);
    out.key(names.name);
    out.string(exception->name);
    out.endObject();
  } else {
    out.null();
  }
  out.key(names.inverted);
  out.boolean(hasFlag(record.Flags, ELEMENT_STATUS_INVERT));
  out.key(names.accessible);
  // True as well when the library sets the access flag on no element, since inaccessible() then
  // has nothing to go by.
  out.boolean(!inaccessible(record, accessReported));
  out.key(names.flags);
  out.beginArray();
  // Goes by index because names.flagNames[i] is the quoted name of row i.
  for (std::size_t i = 0; i < std::size(kElementStatusFlags); ++i) {
    if (hasFlag(record.Flags, kElementStatusFlags[i].flag)) out.string(names.flagNames[i]);
  }
  out.endArray();
  optionalNumber(names.targetId, hasFlag(record.Flags, ELEMENT_STATUS_ID_VALID), record.TargetId);
  optionalNumber(names.lun, hasFlag(record.Flags, ELEMENT_STATUS_LUN_VALID), record.Lun);
  out.key(names.identity);
  const DriveIdentity identity = driveIdentity(record);
  // Null only when all three texts are blank; otherwise each member is written, a blank one as "".
  if (identity.empty()) {
    out.null();
  } else {
    out.beginObject();
    // Pairs of pointers, so that the loop copies neither the names nor the text buffers.
    for (const auto& [name, text] : {std::pair{&names.vendor, &identity.vendor},
                                     std::pair{&names.product, &identity.product},
                                     std::pair{&names.serial, &identity.serial}}) {
      out.key(*name);
      out.string(text->view());
    }
    out.endObject();
  }
  out.endObject();
}

}  // namespace

// For text in which any byte beyond printable ASCII is to be escaped; names that may show UTF-8
// characters go through shownName().
std::string printable(std::string_view text) {
  std::string out;
  // Room for text that needs no escapes; each escaped byte takes three characters more and the
  // string grows.
  out.reserve(text.size());
  for (const char c : text) appendShown(out, c);
  return out;
}

// With `utf8` false, each byte beyond ASCII is escaped on its own, so "é" comes out as \xc3\xa9.
std::string shownName(std::string_view text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8 ? utf8CharacterLength(text.substr(at)) : 0;
    if (length > 1) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      // ASCII and bytes that begin no acceptable character move on by one byte only, so a damaged
      // sequence is escaped byte by byte and decoding resumes at the next sound character.
      appendShown(out, text[at++]);
    }
  }
  return out;
}

// Null when the status holds no entry for that type. The pointer leads into `status` and must not
// outlive it.
const TypeStatus* typeIn(const LibraryStatus& status, ELEMENT_TYPE type) {
  for (const TypeStatus& read : status.types) {
    if (read.type == type) return &read;
  }
  return nullptr;
}

std::string countsSentence(const ElementCounts& counts) {
  std::string text;
  for (const ElementKind& kind : kElementKinds) {
    text += (text.empty() ? "" : ", ") + countOf(counts.of(kind.type), kind);
  }
  return text;
}

// The keys are the kind names that elements also carry as their "type", so a reader can match the
// two.
Json countsJson(const ElementCounts& counts) {
  Json json = Json::object();
  for (const ElementKind& kind : kElementKinds) json[kind.name] = counts.of(kind.type);
  return json;
}

// Trimmed but not escaped, for comparing or for JSON; volumeTag() is the form for a terminal.
std::string volumeTagText(const CHANGER_ELEMENT_STATUS_EX& record) { return std::string(tagText(record).view()); }

std::string volumeTag(const CHANGER_ELEMENT_STATUS_EX& record) { return std::string(shown(tagText(record)).view()); }

// Empty without a valid source, and "address:" with the number for a source that lies in no
// element range.
std::string sourceName(const CHANGER_ELEMENT_STATUS_EX& record) { return std::string(sourceText(record).view()); }

// Null means that the record reports no exception. A flagged one always gets a row: a code missing
// from the table gets kUnknown, with an empty name and the plain sentence "exception". The rows
// are static, so the pointer stays good.
const ExceptionName* exceptionOf(const CHANGER_ELEMENT_STATUS_EX& record) {
  if (!hasFlag(record.Flags, ELEMENT_STATUS_EXCEPT)) return nullptr;
  static constexpr ExceptionName kUnknown{0, "", "exception"};
  const auto* row =
      firstMatchingRow(kExceptions, [&](const ExceptionName& e) { return e.code == record.ExceptionCode; });
  return row == nullptr ? &kUnknown : row;
}

// Trims only the end of the field and escapes the rest for a terminal; empty for a record without
// a serial number.
std::string serialNumber(const CHANGER_ELEMENT_STATUS_EX& record) {
  return std::string(shown(fieldOf(record.SerialNumber)).view());
}

// One record with the flag is enough to show that the library reports access. If none has it, its
// absence is taken as "not reported", and no element is called inaccessible.
bool reportsAccess(const std::vector<TypeStatus>& types) {
  for (const TypeStatus& type : types) {
    // A transport's flag is no evidence here, just as inaccessible() never applies to a transport.
    if (type.type == ChangerTransport) continue;
    for (const CHANGER_ELEMENT_STATUS_EX& record : type.records) {
      if (hasFlag(record.Flags, ELEMENT_STATUS_ACCESS)) return true;
    }
  }
  return false;
}

// `accessReported` must come from reportsAccess() over the whole status. Worked out from a single
// record, it would be false for exactly the elements in question.
bool inaccessible(const CHANGER_ELEMENT_STATUS_EX& record, bool accessReported) {
  return accessReported && record.Element.ElementType != ChangerTransport && kindOf(record.Element.ElementType) &&
         !hasFlag(record.Flags, ELEMENT_STATUS_ACCESS);
}

// Element numbers start at 0, so a count of 10 covers the numbers 0 to 9 and 10 is already past
// the end.
bool declared(const CHANGER_ELEMENT_STATUS_EX& record, const ElementCounts& counts) {
  return record.Element.ElementAddress < counts.of(record.Element.ElementType);
}

// The parts come in a fixed order, joined by "; ", as in "label unreadable; inverted; serial " and
// the number; a record with nothing to say gives an empty text.
std::string notes(const CHANGER_ELEMENT_STATUS_EX& record) {
  std::string text;
  // Takes a prefix and a value as two views, so "serial " and the number are appended without a
  // joined string being made first.
  const auto part = [&text](std::string_view first, std::string_view rest = {}) {
    if (!text.empty()) text += "; ";
    text += first;
    text += rest;
  };
  if (const ExceptionName* exception = exceptionOf(record)) part(exception->sentence);
  if (hasFlag(record.Flags, ELEMENT_STATUS_INVERT)) part("inverted");
  // The temporary that shown() returns lives until the call to part() has ended, so its view is
  // still good while it is copied.
  if (const ShortText serial = fieldOf(record.SerialNumber); !serial.empty()) part("serial ", shown(serial).view());
  return text;
}

namespace {

// The table's notes: inaccessible first, then what notes() says.
std::string tableNotes(const CHANGER_ELEMENT_STATUS_EX& record, bool accessReported) {
  std::string text = notes(record);
  if (!inaccessible(record, accessReported)) return text;
  return text.empty() ? "inaccessible" : "inaccessible; " + text;
}

}  // namespace

std::string statusTable(const LibraryStatus& status, bool utf8) {
  // The cells handed to row() below must follow this order.
  static constexpr std::array<std::string_view, 5> kHeading = {"ELEMENT", "STATE", "VOLUME TAG", "SOURCE", "NOTES"};
  std::string out = shownName(status.device, utf8) + ": " + countsSentence(status.counts) + "\n";
  // Settled over all types before the first row is written, since a later type may hold the only
  // record with the flag.
  const bool accessReported = reportsAccess(status.types);
  appendTable(out, kHeading, [&status, accessReported](const auto& row) {
    for (const TypeStatus& type : status.types) {
      for (const CHANGER_ELEMENT_STATUS_EX& record : type.records) {
        const ShortText element = elementText(record.Element), tag = shown(tagText(record)),
                        source = sourceText(record);
        const std::string notesText = tableNotes(record, accessReported);
        // The cells are views of texts that end with this pass of the loop, so they may be used
        // only during the call to row().
        row({element.view(), hasFlag(record.Flags, ELEMENT_STATUS_FULL) ? "full" : "empty", tag.view(), source.view(),
             notesText});
      }
    }
  });
  return out;
}

// Begins with the same schema, command and ok members as the other success documents; finish()
// comes last, once the object is closed.
void writeStatusJson(JsonWriter& out, const LibraryStatus& status) {
  out.beginObject();
  out.members(successDocument("status"));
  writeStatusMembers(out, status);
  out.endObject();
  out.finish();
}

// Writes members only: the caller must have begun an object and must end it, which lets the status
// stand inside another document as well.
void writeStatusMembers(JsonWriter& out, const LibraryStatus& status) {
  out.key("device");
  out.string(status.device);
  out.key("counts");
  out.json(countsJson(status.counts));
  out.key("volumeTags");
  out.boolean(status.volumeTags);
  out.key("warnings");
  out.json(Json(status.warnings));
  out.key("elements");
  out.beginArray();
  // Made once, outside the loops; made for each element, it would lay out and quote all the names
  // again.
  ElementNames names;
  const bool accessReported = reportsAccess(status.types);
  for (const TypeStatus& type : status.types) {
    for (const CHANGER_ELEMENT_STATUS_EX& record : type.records) elementJson(out, names, record, accessReported);
  }
  out.endArray();
}

// The writer hands its output over in pieces; the text is whole only after writeStatusJson() has
// called finish().
std::string statusJsonText(const LibraryStatus& status) {
  std::string text;
  JsonWriter out([&text](std::string_view piece) { text += piece; });
  writeStatusJson(out, status);
  return text;
}

// Scripts split the header at ':' to find "N Drives": a device name keeps none
// of its own. What a terminal must not see is escaped the same way.
std::string mtxDeviceName(const std::string& device) {
  std::string name;
  for (const char c : device) {
    // '%' is escaped too, so that a percent sign in the output always begins an escape. The name
    // "a:b" becomes "a%3Ab".
    if (c == ':' || c == '%' || c < 0x20 || c > 0x7E) {
      // One percent sign, two hex digits and the terminating NUL that snprintf writes.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      name += escaped;
    } else {
      name += c;
    }
  }
  return name;
}

// Drives come first, then slots, then import/export elements; transports get no line in this
// layout, and a type that was not read is passed over.
std::string statusMtx(const LibraryStatus& status) {
  const ElementCounts& counts = status.counts;
  std::string out = "  Storage Changer " + mtxDeviceName(status.device) + ':';
  // Room for every line made once: grown by doubling, the text of a large
  // library was copied and faulted in again at every step. A line is at most
  // some 80 bytes and a tag of 32; room not written is never touched.
  constexpr std::size_t kLineRoom = 80 + kTagLength;
  std::size_t records = 0;
  for (const TypeStatus& type : status.types) records += type.records.size();
  // 112 bytes for each record and 64 for the rest of the header. This is an estimate and not a
  // limit: tags with many escaped bytes can need more, and the string then grows.
  out.reserve(out.size() + 64 + records * kLineRoom);
  appendNumber(out, counts.drives);
  out += " Drives, ";
  // The slot figure includes the import/export elements: 40 slots and 4 of those read "44 Slots (
  // 4 Import/Export )".
  appendNumber(out, counts.slots + counts.ieports);
  out += " Slots ( ";
  appendNumber(out, counts.ieports);
  out += " Import/Export )\n";
  // An element numbered past what the library declares has no number in this
  // format that names it again (a warning has named it).
  if (const TypeStatus* drives = typeIn(status, ChangerDrive)) {
    for (const auto& record : drives->records) {
      if (declared(record, counts)) mtxDrive(out, record, counts);
    }
  }
  // The order is set here and not taken from status.types, so it does not depend on the order in
  // which the types were read.
  for (ELEMENT_TYPE type : {ChangerSlot, ChangerIEPort}) {
    if (const TypeStatus* storage = typeIn(status, type)) {
      for (const auto& record : storage->records) {
        if (declared(record, counts)) mtxStorage(out, record, counts);
      }
    }
  }
  return out;
}

std::string parametersTable(const GET_CHANGER_PARAMETERS& parameters) {
  Table table;
  table.row({"elements", countsSentence(countsOf(parameters))});
  // Pairs each row label with the address of its mask, so one loop prints them all; the pointers
  // lead into `parameters`, which outlives them.
  const std::pair<const char*, const UCHAR*> moves[] = {{"transport", &parameters.MoveFromTransport},
                                                        {"slot", &parameters.MoveFromSlot},
                                                        {"ie", &parameters.MoveFromIePort},
                                                        {"drive", &parameters.MoveFromDrive}};
  const std::pair<const char*, const UCHAR*> exchanges[] = {{"transport", &parameters.ExchangeFromTransport},
                                                            {"slot", &parameters.ExchangeFromSlot},
                                                            {"ie", &parameters.ExchangeFromIePort},
                                                            {"drive", &parameters.ExchangeFromDrive}};
  for (const auto& [from, bits] : moves) table.row({std::string("move from ") + from, joined(targetTypes(*bits))});
  for (const auto& [from, bits] : exchanges) {
    table.row({std::string("exchange from ") + from, joined(targetTypes(*bits))});
  }
  table.row({"position to", joined(targetTypes(parameters.PositionCapabilities))});
  table.row({"drive clean time-out", std::to_string(parameters.DriveCleanTimeout) + " s"});
  // The features follow the table one to a line, those of Features0 first; bits without a name do
  // not appear.
  std::string features;
  for (const auto& name : flagNames(parameters.Features0, kFeatures0Flags)) features += name.get<std::string>() + "\n";
  for (const auto& name : flagNames(parameters.Features1, kFeatures1Flags)) features += name.get<std::string>() + "\n";
  return table.render() + "features:\n" + features;
}

Json parametersJson(const GET_CHANGER_PARAMETERS& parameters) {
  Json document = successDocument("params");
  document["counts"] = countsJson(countsOf(parameters));
  document["cleanerSlots"] = parameters.NumberCleanerSlots;
  document["doors"] = parameters.NumberOfDoors;
  document["magazineSize"] = parameters.MagazineSize;
  document["driveCleanTimeout"] = parameters.DriveCleanTimeout;
  // Both words are given as numbers besides the names in "features", so a bit that has no name can
  // still be seen.
  document["features0"] = parameters.Features0;
  document["features1"] = parameters.Features1;
  // The names of both words go into one array, so a reader need not know which word a feature
  // belongs to.
  Json features = flagNames(parameters.Features0, kFeatures0Flags);
  for (auto& name : flagNames(parameters.Features1, kFeatures1Flags)) features.push_back(std::move(name));
  document["features"] = std::move(features);
  // Each value is an array of type names; where the table prints "-", the array is empty.
  document["moveFrom"] = {{"transport", targetTypes(parameters.MoveFromTransport)},
                          {"slot", targetTypes(parameters.MoveFromSlot)},
                          {"ie", targetTypes(parameters.MoveFromIePort)},
                          {"drive", targetTypes(parameters.MoveFromDrive)}};
  document["exchangeFrom"] = {{"transport", targetTypes(parameters.ExchangeFromTransport)},
                              {"slot", targetTypes(parameters.ExchangeFromSlot)},
                              {"ie", targetTypes(parameters.ExchangeFromIePort)},
                              {"drive", targetTypes(parameters.ExchangeFromDrive)}};
  document["positionTo"] = targetTypes(parameters.PositionCapabilities);
  document["lockUnlockCapabilities"] = parameters.LockUnlockCapabilities;
  // The platform's own numbering, reported as it stands; the tool itself counts from 0.
  document["platformFirstNumbers"] = {{"transport", parameters.FirstTransportNumber},
                                      {"slot", parameters.FirstSlotNumber},
                                      {"ie", parameters.FirstIEPortNumber},
                                      {"drive", parameters.FirstDriveNumber}};
  return document;
}

namespace {
// The unit serial number is right-aligned: the blanks before it are padding too.
std::string serialText(const Identity& identity) {
  // The whole serial number is preferred when there is one, and the fixed-width product field is
  // the fallback.
  std::string text = identity.wholeSerial.value_or(fieldText(identity.product.SerialNumber));
  // The whole serial has not been through fieldOf(), so its NULs must become blanks before the
  // search for padding.
  std::replace(text.begin(), text.end(), '\0', ' ');
  const std::size_t first = text.find_first_not_of(' ');
  // With three leading blanks, "   AB12 " has its first character at 3 and its last at 6, so 6 + 1
  // - 3 = 4 characters are kept. A serial of nothing but blanks gives an empty string.
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// No value for a type code without a name: the table then shows the bare number and the JSON null.
std::optional<std::string> deviceTypeName(std::uint8_t type) {
  const DeviceTypeNames* names = deviceTypeNames(type);
  return names == nullptr ? std::nullopt : std::optional<std::string>(names->name);
}

}  // namespace

// The texts come from the device and are escaped here; productJson() gives the same fields
// unescaped.
std::string productTable(const Identity& identity) {
  const CHANGER_PRODUCT_DATA& product = identity.product;
  Table table;
  table.row({"vendor", printable(fieldText(product.VendorId))});
  table.row({"product", printable(fieldText(product.ProductId))});
  table.row({"revision", printable(fieldText(product.Revision))});
  table.row({"serial", printable(serialText(identity))});
  const auto typeName = deviceTypeName(product.DeviceType);
  table.row({"device type", typeName ? *typeName + " (" + std::to_string(product.DeviceType) + ")"
                                     : std::to_string(product.DeviceType)});
  return table.render();
}

// "deviceType" is always the number, so a script can rely on it even when "deviceTypeName" is
// null.
Json productJson(const Identity& identity) {
  const CHANGER_PRODUCT_DATA& product = identity.product;
  Json document = successDocument("info");
  document["vendor"] = fieldText(product.VendorId);
  document["product"] = fieldText(product.ProductId);
  document["revision"] = fieldText(product.Revision);
  document["serial"] = serialText(identity);
  document["deviceType"] = product.DeviceType;
  const auto typeName = deviceTypeName(product.DeviceType);
  document["deviceTypeName"] = typeName ? Json(*typeName) : Json(nullptr);
  return document;
}

std::string foundChangersTable(const std::vector<FoundChanger>& changers, bool utf8) {
  // A sentence in place of a table that would have a heading and no rows.
  if (changers.empty()) return "no medium changers found\n";
  Table table;
  table.row({"DEVICE", "VENDOR", "PRODUCT", "REVISION", "SERIAL", "RECOGNISED"});
  for (const FoundChanger& changer : changers) {
    const CHANGER_PRODUCT_DATA& product = changer.identity.product;
    // Only the device name may show UTF-8 characters; the texts from the device itself are limited
    // to printable ASCII.
    table.row({shownName(changer.device, utf8), printable(fieldText(product.VendorId)),
               printable(fieldText(product.ProductId)), printable(fieldText(product.Revision)),
               printable(serialText(changer.identity)), recognisedModel(product) ? "yes" : "no"});
  }
  return table.render();
}

// Describes one changer without the schema, command and ok members, so it is an item for a
// document and not one by itself.
Json foundChangerJson(const FoundChanger& changer) {
  const CHANGER_PRODUCT_DATA& product = changer.identity.product;
  return Json{{"device", changer.device},
              {"vendor", fieldText(product.VendorId)},
              {"product", fieldText(product.ProductId)},
              {"revision", fieldText(product.Revision)},
              {"serial", serialText(changer.identity)},
              {"recognised", recognisedModel(product)}};
}

// The members that begin each success document; callers add their own to the result, or copy it
// into a JsonWriter with members().
Json successDocument(const std::string& command) {
  return Json{{"schema", kJsonSchema}, {"command", command}, {"ok", true}};
}

// Has the same schema and command members as a success document, so "ok" is what a reader should
// test first. A usage error gives exitCode 2 and no status.
Json errorDocument(const std::string& command, const Failure& failure) {
  Json error;
  error["exitCode"] = static_cast<int>(failure.code());
  error["class"] = className(failure.code());
  if (const auto status = failure.status()) {
    error["status"] = statusName(*status);
    error["value"] = statusHex(*status);
  } else {
    // A failure that came from no NTSTATUS keeps both members as null, so the shape of "error" is
    // the same for each failure.
    error["status"] = nullptr;
    error["value"] = nullptr;
  }
  error["message"] = failure.what();
  return Json{{"schema", kJsonSchema}, {"command", command}, {"ok", false}, {"error", std::move(error)}};
}

}  // namespace tq::cli
