#include "cli/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tq::cli {
namespace {

constexpr std::size_t kIndent = 2;
// Device text that is not valid UTF-8 must not abort the output.
constexpr auto kReplaceInvalid = nlohmann::ordered_json::error_handler_t::replace;

// Text that needs no escaping: printable ASCII without quote or backslash,
// which is all the text that comes from a device once it is made printable.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x7F; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();

bool plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return kPlainBytes[static_cast<unsigned char>(c)]; });
}

// A line break with the deepest indentation the documents reach and then some;
// deeper lines are indented piece by piece.
constexpr std::string_view kBreak =
    ",\n                                                                ";

}  // namespace

void JsonWriter::key(std::string_view name) {
  separate();
  quoted(name);
  buffer_ += ": ";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beginValue();
  quoted(text);
  spill();
}

void JsonWriter::boolean(bool value) {
  beginValue();
  buffer_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beginValue();
  buffer_ += "null";
}

void JsonWriter::number(std::uint64_t value) {
  beginValue();
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  buffer_.append(digits, end);
}

void JsonWriter::json(const nlohmann::ordered_json& value) {
  beginValue();
  const std::string text = value.dump(kIndent, ' ', false, kReplaceInvalid);
  // A dump never holds a raw line end inside a string, so every one starts a line to indent.
  for (char c : text) {
    buffer_ += c;
    if (c == '\n') indent(filled_.size());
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
  buffer_ += '\n';
  sink_(buffer_);
  buffer_.clear();
}

void JsonWriter::open(char bracket) {
  beginValue();
  buffer_ += bracket;
  filled_.push_back(false);
}

// An empty container is written "[]" or "{}"; a filled one closes on a line of its own.
void JsonWriter::close(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) {
    buffer_ += '\n';
    indent(filled_.size());
  }
  buffer_ += bracket;
  spill();
}

// A value follows its key on the same line; an element of an array starts a line of its own.
void JsonWriter::beginValue() {
  if (afterKey_) {
    afterKey_ = false;
  } else if (!filled_.empty()) {
    separate();
  }
}

void JsonWriter::separate() {
  const bool first = !filled_.back();
  filled_.back() = true;
  const std::size_t depth = filled_.size() * kIndent;
  if (depth + 2 > kBreak.size()) {
    buffer_.append(first ? "\n" : ",\n");
    indent(filled_.size());
    return;
  }
  buffer_.append(kBreak.substr(first ? 1 : 0, (first ? 1 : 2) + depth));
}

// Anything but plain text (control bytes, UTF-8, bytes that are not UTF-8) is
// escaped and replaced exactly as in every other document of the tool.
void JsonWriter::quoted(std::string_view text) {
  if (plain(text)) {
    buffer_.push_back('"');
    buffer_.append(text);
    buffer_.push_back('"');
  } else {
    buffer_ += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, kReplaceInvalid);
  }
}

void JsonWriter::indent(std::size_t depth) { buffer_.append(depth * kIndent, ' '); }

void JsonWriter::spill() {
  if (buffer_.size() < kChunk) return;
  sink_(buffer_);
  buffer_.clear();
}

}  // namespace tq::cli
