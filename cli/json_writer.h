// A JSON document written as it is produced, laid out exactly as the tool's
// other documents are (nlohmann's dump with an indent of 2), so that a document
// of any size costs a small buffer instead of a tree of the whole of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::cli {

class JsonWriter {
 public:
  // Receives the text in pieces of about kChunk bytes, in order.
  using Sink = std::function<void(const std::string&)>;
  static constexpr std::size_t kChunk = 64 * 1024;

  explicit JsonWriter(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(2 * kChunk); }

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The name of the next member of the open object; its value follows.
  void key(std::string_view name);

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
  void spill();

  Sink sink_;
  std::string buffer_;
  std::vector<char> filled_;  // for each open container: whether it has a member yet
  bool afterKey_ = false;
};

}  // namespace tq::cli
