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

// The name of a member that is written many times (every element of a status
// has the same ones): quoted once, its line break and indentation kept for the
// depth it was last written at.
class JsonName {
 public:
  explicit JsonName(std::string_view name);

 private:
  friend class JsonWriter;
  std::string quoted_;  // "name": 
  std::string line_;    // a comma, the line break, the indentation and quoted_
  std::size_t depth_ = 0;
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
  void key(JsonName& name);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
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
  void beginValue();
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
  void append(std::string_view text) { std::memcpy(extend(text.size()), text.data(), text.size()); }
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
