// SPDX-License-Identifier: Apache-2.0
// A JSON document written as it is produced, laid out exactly as the tool's
// other documents are (nlohmann's dump with an indent of 2), so that a document
// of any size costs a small buffer instead of a tree of the whole of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::cli {

// Copies a piece of a document. Nearly all are under 32 bytes, and a call of
// the library's memcpy cost more than the copy: these take two overlapping
// moves of a fixed size, as the library itself does once it has been called.
inline void copyPiece(char* to, const char* from, std::size_t length) {
  if (length >= 16 && length <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + length - 16, from + length - 16, 16);
  } else if (length >= 8 && length < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else if (length >= 4 && length < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  } else if (length < 4) {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, length);
  }
}

// The name of a member that is written many times (every element of a status
// has the same ones): quoted once, its line break and indentation kept for the
// depth it was last written at.
class JsonName {
 public:
  explicit JsonName(std::string_view name);

 private:
  friend class JsonWriter;
  // Lays out line_ for a member at this depth.
  void layOut(std::size_t depth);

  std::string quoted_;  // "name": 
  std::string line_;    // a comma, the line break, the indentation and quoted_
  std::size_t depth_ = 0;
};

// A string value that is written many times (an element's type, a flag's
// name): quoted, and escaped where it must be, once.
class JsonString {
 public:
  explicit JsonString(std::string_view text);

 private:
  friend class JsonWriter;
  std::string quoted_;
};

class JsonWriter {
 public:
  // Receives the text in pieces of about kChunk bytes, in order.
  using Sink = std::function<void(std::string_view)>;
  static constexpr std::size_t kChunk = 64 * 1024;

  explicit JsonWriter(Sink sink);

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The name of the next member of the open object; its value follows.
  void key(std::string_view name);
  // Called for every member of every element of a large document: inline,
  // like the few calls that follow it most often.
  void key(JsonName& name) {
    const bool first = !filled_.back();
    filled_.back() = true;
    if (name.depth_ != filled_.size()) name.layOut(filled_.size());
    appendPiece(std::string_view(name.line_.data() + (first ? 1 : 0), name.line_.size() - (first ? 1 : 0)));
    afterKey_ = true;
  }

  void string(std::string_view text);
  void string(const JsonString& text) {
    beginValue();
    appendPiece(text.quoted_);
  }
  void boolean(bool value) {
    beginValue();
    value ? append("true") : append("false");
  }
  void null() {
    beginValue();
    append("null");
  }
  void number(std::uint64_t value);
  // Any value, laid out at the depth it stands at.
  void json(const nlohmann::ordered_json& value);
  // Every member of the object, into the open object.
  void members(const nlohmann::ordered_json& object);

  // Ends the document with its newline and hands the rest of the text to the sink.
  void finish();

 private:
  void open(char bracket);
  void close(char bracket);
  // A value follows its key on the same line; an element of an array starts a line of its own.
  void beginValue() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (!filled_.empty()) {
      separate();
    }
  }
  void separate();
  void quoted(std::string_view text);
  void indent(std::size_t depth);
  // Room for length more bytes at the end of the text; the caller fills all of them.
  char* extend(std::size_t length) {
    if (buffer_.size() - used_ < length) grow(length);
    char* room = buffer_.data() + used_;
    used_ += length;
    return room;
  }
  void grow(std::size_t length);
  // A literal is copied with its length known; a piece made at run time with copyPiece.
  void append(std::string_view text) { std::memcpy(extend(text.size()), text.data(), text.size()); }
  void appendPiece(std::string_view text) { copyPiece(extend(text.size()), text.data(), text.size()); }
  void spill();

  Sink sink_;
  // A document is tens of thousands of small pieces: they are copied into
  // room made once, not appended one by one.
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::vector<char> filled_;  // for each open container: whether it has a member yet
  bool afterKey_ = false;
};

}  // namespace tq::cli
