#include "sim/session.h"

#include <cstdio>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/error.h"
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

SimulatedLibrary parse(const std::filesystem::path& path, const std::string& text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    fail(path, error.what());
  }
  try {
    return SimulatedLibrary::fromJson(document);
  } catch (const Error& error) {
    fail(path, error.what());
  } catch (const nlohmann::json::exception& error) {
    fail(path, error.what());
  }
}

void writeDocument(const std::filesystem::path& path, const nlohmann::json& document) {
  makeDirectories(path);
  replaceFile(path, document.dump(2) + "\n");
}

}  // namespace

std::string lockHolderName(const std::optional<long>& holder) {
  return holder ? "process " + std::to_string(*holder) : std::string("another process");
}

std::filesystem::path defaultStatePath() { return defaultStateDirectory() / "tqchanger" / "sim.json"; }

SimulatedLibrary readStateFile(const std::filesystem::path& path) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (std::optional<std::string> text = readSettled(path)) return parse(path, *text);
  }
  fail(path, "it kept changing while it was read");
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
  if (readOnly()) {
    lock_.shared(path_, options);  // without a lock file to open, a lock-free read
  } else {
    makeDirectories(path_);
    lock_.exclusive(path_, options);
    removeLeftoverTemporaries(path_);
  }
  // Another process may have created or removed the file while this one waited.
  const bool exists = fileExists(path_);
  if (!exists) refuseMissing();
  created_ = !exists;
  if (exists) {
    library_ = readStateFile(path_);
    loaded_ = library_.toJson().dump();
  }
}

Session::~Session() = default;

// Nothing loaded means nothing saved yet: a new library always counts as changed.
bool Session::changed() const { return loaded_.empty() || library_.toJson().dump() != loaded_; }

bool Session::commit() {
  const nlohmann::json document = library_.toJson();
  std::string compact = document.dump();
  if (compact == loaded_) return false;
  if (readOnly()) fail(path_, readOnlyReason_ + "; the change is not saved");
  writeDocument(path_, document);
  loaded_ = std::move(compact);
  return true;
}

}  // namespace tq::sim
