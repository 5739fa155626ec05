// SPDX-License-Identifier: Apache-2.0
#include "cli/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tq::cli {
namespace {

constexpr std::size_t kIndent = 2;
constexpr std::size_t kFirstRoom = 16 * 1024;
// Device text that is not valid UTF-8 must not abort the output.
constexpr auto kReplaceInvalid = nlohmann::ordered_json::error_handler_t::replace;

// Text that needs no escaping: printable ASCII without quote or backslash,
// which is nearly all the text a device sends.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x7F; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();

bool plain(std::string_view text) {
  for (const char c : text) {
    if (!kPlainBytes[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// A line break with the deepest indentation the documents reach and then some;
// deeper lines are indented piece by piece.
constexpr std::string_view kBreak =
    ",\n                                                                ";

// Anything but plain text (control bytes, UTF-8, bytes that are not UTF-8) is
// escaped and replaced exactly as in every other document of the tool.
std::string escaped(std::string_view text) {
  return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, kReplaceInvalid);
}

}  // namespace

JsonName::JsonName(std::string_view name)
    : quoted_(plain(name) ? '"' + std::string(name) + "\": " : escaped(name) + ": ") {}

// A small document fits the first room; a large one grows it to some two
// chunks once, after which each chunk reuses the room spilled before it.
JsonWriter::JsonWriter(Sink sink) : sink_(std::move(sink)), buffer_(kFirstRoom) {}

void JsonWriter::key(std::string_view name) {
  JsonName once(name);
  key(once);
}

JsonString::JsonString(std::string_view text) : quoted_(plain(text) ? '"' + std::string(text) + '"' : escaped(text)) {}

void JsonName::layOut(std::size_t depth) {
  line_ = ",\n" + std::string(depth * kIndent, ' ') + quoted_;
  depth_ = depth;
}

void JsonWriter::string(std::string_view text) {
  beginValue();
  quoted(text);
  spill();
}

void JsonWriter::number(std::uint64_t value) {
  beginValue();
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  append({digits, static_cast<std::size_t>(end - digits)});
}

void JsonWriter::json(const nlohmann::ordered_json& value) {
  beginValue();
  const std::string text = value.dump(kIndent, ' ', false, kReplaceInvalid);
  // A dump never holds a raw line end inside a string, so every one starts a line to indent.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    append(std::string_view(text).substr(start, end - start));
    if (end == text.size()) break;
    append("\n");
    indent(filled_.size());
    start = end + 1;
  }
  spill();
}

void JsonWriter::members(const nlohmann::ordered_json& object) {
  for (const auto& [name, value] : object.items()) {
    key(name);
    json(value);
  }
}

void JsonWriter::finish() {
  append("\n");
  sink_({buffer_.data(), used_});
  used_ = 0;
}

void JsonWriter::open(char bracket) {
  beginValue();
  *extend(1) = bracket;
  filled_.push_back(false);
}

// An empty container is written "[]" or "{}"; a filled one closes on a line of its own.
void JsonWriter::close(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) {
    append("\n");
    indent(filled_.size());
  }
  *extend(1) = bracket;
  spill();
}

void JsonWriter::separate() {
  const bool first = !filled_.back();
  filled_.back() = true;
  const std::size_t depth = filled_.size() * kIndent;
  if (depth + 2 > kBreak.size()) {
    append(first ? "\n" : ",\n");
    indent(filled_.size());
    return;
  }
  appendPiece(kBreak.substr(first ? 1 : 0, (first ? 1 : 2) + depth));
}

void JsonWriter::quoted(std::string_view text) {
  if (!plain(text)) {
    append(escaped(text));
    return;
  }
  char* out = extend(text.size() + 2);
  out[0] = '"';
  copyPiece(out + 1, text.data(), text.size());
  out[text.size() + 1] = '"';
}

void JsonWriter::indent(std::size_t depth) {
  const std::size_t width = depth * kIndent;
  if (width + 2 <= kBreak.size()) {
    appendPiece(kBreak.substr(2, width));
  } else {
    std::memset(extend(width), ' ', width);
  }
}

// Out of the way of extend(), which is called for every piece.
void JsonWriter::grow(std::size_t length) { buffer_.resize(std::max(2 * buffer_.size(), used_ + length)); }

void JsonWriter::spill() {
  if (used_ < kChunk) return;
  sink_({buffer_.data(), used_});
  used_ = 0;
}

}  // namespace tq::cli
