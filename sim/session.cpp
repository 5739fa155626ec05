// SPDX-License-Identifier: Apache-2.0
#include "sim/session.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/error.h"
#include "sim/state.h"
#include "sim/state_file.h"
#include "sim/utf8_path.h"

namespace tq::sim {

void fail(const std::filesystem::path& path, const std::string& what) {
  throw StateFileError(utf8(path) + ": " + what);
}

std::filesystem::path directoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

void makeDirectories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(directoryOf(path), error);
  if (error) fail(path, "cannot create its directory: " + error.message());
}

std::filesystem::path lockPathOf(const std::filesystem::path& statePath) {
  std::filesystem::path lockPath = statePath;
  lockPath += ".tqchanger-lock";
  return lockPath;
}

std::filesystem::path earlierLockPathOf(const std::filesystem::path& statePath) {
  std::filesystem::path lockPath = statePath;
  lockPath += ".lock";
  return lockPath;
}

std::string temporaryPrefix(const std::filesystem::path& path) {
  // A named string: GCC 12 at -O3 warns falsely (-Wrestrict) on a one-character
  // literal plus a temporary string.
  const std::string name = utf8(path.filename());
  return "." + name + ".";
}

void removeLeftoverTemporaries(const std::filesystem::path& path) {
  const std::string prefix = temporaryPrefix(path);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directoryOf(path), error)) {
    const std::string name = utf8(entry.path().filename());
    if (name.size() == prefix.size() + kTemporarySuffixLength && name.starts_with(prefix) &&
        entry.is_regular_file(error)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

void refuseOversized(const std::filesystem::path& path, std::uintmax_t bytes) {
  if (bytes <= kMaxStateFileBytes) return;
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  fail(path, std::string(size) + " (" + std::to_string(bytes) + " bytes) is more than a state file can be (" +
                 std::to_string(kMaxStateFileBytes >> 20) + " MiB); it was not read");
}

void waitForLock(const std::filesystem::path& lockPath, const SessionOptions& options,
                 const std::function<bool()>& tryTake, const std::function<std::optional<long>()>& holder) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    std::this_thread::sleep_for(kPoll);
    if (tryTake()) return;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!told && options.onLockWait && waited >= kLockWaitNotice) {
      options.onLockWait(holder());
      told = true;
    }
    if (options.lockTimeout && waited >= *options.lockTimeout) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g s", std::chrono::duration<double>(*options.lockTimeout).count());
      fail(lockPath, "still locked by " + lockHolderName(holder()) + " after " + seconds);
    }
  }
}

namespace {

// Where in the text a JSON parser stopped (`byte`, counted from 1, is the last
// byte it read), as an editor counts lines and columns.
std::string syntaxError(const std::string& text, std::size_t byte) {
  if (byte > text.size()) {
    const auto lines = std::count(text.begin(), text.end(), '\n');
    return "not valid JSON: the file ends at line " + std::to_string(lines + 1) + " before the document does";
  }
  const std::size_t at = byte == 0 ? 0 : byte - 1;
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
  const std::size_t lineStart = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  return "not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

// The state file's text read as a library, or why a state file is damaged.
struct Reading {
  std::string text;
  std::optional<SimulatedLibrary> library;
  std::string damage;
};

// How the state files of earlier versions begin, blanks aside: with the
// configuration and its first key, the format's marker further on. This
// version writes the marker first.
constexpr std::string_view kEarlierOpening = R"({"config":{"barcodeReader":)";

bool beginsAsEarlierStateFiles(const std::string& text) {
  std::size_t matched = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c != kEarlierOpening[matched]) return false;
    if (++matched == kEarlierOpening.size()) return true;
  }
  return false;
}

// A file that names the state format, that begins as the state files of
// earlier versions do, or beside which this program has locked before, is a
// state file, damaged or not; so a copy cut short, without its lock file, is
// still known as one. Any other is its owner's.
bool isStateFile(const std::filesystem::path& path, const std::string& text) {
  return text.find('"' + std::string(kStateFormat) + '"') != std::string::npos || beginsAsEarlierStateFiles(text) ||
         fileExists(lockPathOf(path));
}

[[noreturn]] void refuseForeign(const std::filesystem::path& path) {
  throw ForeignStateFile(utf8(path) + ": " + kForeignStateMessage);
}

// Throws ForeignStateFile for a file that is not a state file at all.
Reading understand(const std::filesystem::path& path, std::string text) {
  Reading reading{std::move(text), std::nullopt, {}};
  // An empty file holds nothing to lose.
  if (reading.text.find_first_not_of(" \t\r\n") == std::string::npos) {
    reading.damage = "the file is empty";
    return reading;
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(reading.text);
  } catch (const nlohmann::json::parse_error& error) {
    if (!isStateFile(path, reading.text)) refuseForeign(path);
    reading.damage = syntaxError(reading.text, error.byte);
    return reading;
  }
  if (!hasStateMarker(document)) {
    if (!isStateFile(path, reading.text)) refuseForeign(path);
    reading.damage = std::string("it does not name its format (\"format\": \"") + kStateFormat + "\")";
    return reading;
  }
  try {
    reading.library = SimulatedLibrary::fromJson(document);
  } catch (const Error& error) {
    reading.damage = error.what();
  } catch (const nlohmann::json::exception&) {
    reading.damage = "a value of the wrong kind";
  }
  return reading;
}

std::string readSettledText(const std::filesystem::path& path) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (std::optional<std::string> text = readSettled(path)) return std::move(*text);
  }
  fail(path, "it kept changing while it was read");
}

// The text understood; a damaged state raises DamagedStateFile unless it is to be replaced.
Reading readState(const std::filesystem::path& path, std::string text, bool replaceDamaged) {
  Reading reading = understand(path, std::move(text));
  if (!reading.library && !replaceDamaged) throw DamagedStateFile(utf8(path) + ": " + reading.damage);
  return reading;
}

// The format's marker and version first, the other members after them in
// their order: a copy cut short still says what it is.
std::string stateText(nlohmann::json document) {
  const std::string opening = "{\n  \"format\": " + document["format"].dump() + ",\n  \"version\": " +
                              document["version"].dump() + ",\n";
  document.erase("format");
  document.erase("version");
  return opening + document.dump(2).substr(2) + "\n";  // without the rest's own "{\n"
}

void writeDocument(const std::filesystem::path& path, nlohmann::json document) {
  makeDirectories(path);
  replaceFile(path, stateText(std::move(document)));
}

}  // namespace

std::string lockHolderName(const std::optional<long>& holder) {
  return holder ? "process " + std::to_string(*holder) : std::string("another process");
}

std::filesystem::path defaultStatePath() { return defaultStateDirectory() / "tqchanger" / "sim.json"; }

SimulatedLibrary readStateFile(const std::filesystem::path& path) {
  return std::move(*readState(path, readSettledText(path), false).library);
}

void writeStateFile(const std::filesystem::path& path, const SimulatedLibrary& library) {
  writeDocument(path, library.toJson());
}

Session::Session(const std::filesystem::path& path, const SessionOptions& options) : path_(resolveLinks(path)) {
  const auto refuseMissing = [&] {
    if (!options.createMissing) throw MissingStateFile(utf8(path_) + ": no such state file");
  };
  const bool existed = fileExists(path_);
  if (!existed) refuseMissing();
  if (options.readOnly) {
    readOnlyReason_ = "opened to look only";
  } else if (existed) {
    readOnlyReason_ = whyNotReplaceable(path_);
  }
  // Nothing is locked or made beside a file before it is known to be a state file.
  std::optional<Reading> reading;
  if (existed) reading = readState(path_, readSettledText(path_), options.replaceDamaged);
  lock(options);
  // Another process may have created, removed or replaced the file while this one waited.
  const bool exists = fileExists(path_);
  if (!exists) refuseMissing();
  created_ = !exists;
  if (!exists) return;
  if (std::string text = readSettledText(path_); !reading || text != reading->text) {
    reading = readState(path_, std::move(text), options.replaceDamaged);
  }
  damage_ = reading->damage;
  if (reading->library) {
    library_ = std::move(*reading->library);
    loaded_ = library_.toJson().dump();
  }
}

// The lock file of earlier versions is taken after this one's, so that two
// commands of this version meet at the first and never hold one each.
void Session::lock(const SessionOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (readOnly()) {
    lock_.ifPresent(lockPathOf(path_), false, options);  // without a lock file to open, a lock-free read
  } else {
    makeDirectories(path_);
    lock_.exclusive(lockPathOf(path_), path_, options);
  }
  SessionOptions rest = options;
  if (rest.lockTimeout) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    rest.lockTimeout = std::max(std::chrono::milliseconds(0), *rest.lockTimeout - waited);
  }
  earlierLock_.ifPresent(earlierLockPathOf(path_), !readOnly(), rest);
  if (!readOnly()) removeLeftoverTemporaries(path_);
}

Session::~Session() = default;

// Nothing loaded means nothing saved yet: a new library always counts as changed.
bool Session::changed() const { return loaded_.empty() || library_.toJson().dump() != loaded_; }

bool Session::commit() {
  nlohmann::json document = library_.toJson();
  std::string compact = document.dump();
  if (compact == loaded_) return false;
  if (readOnly()) fail(path_, readOnlyReason_ + "; the change is not saved");
  writeDocument(path_, std::move(document));
  loaded_ = std::move(compact);
  return true;
}

}  // namespace tq::sim
