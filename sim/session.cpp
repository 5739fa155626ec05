#include "sim/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/error.h"

namespace tq::sim {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  throw StateFileError(path.string() + ": " + what);
}

[[noreturn]] void failErrno(const std::filesystem::path& path, const std::string& what) {
  fail(path, what + ": " + std::strerror(errno));
}

// Closes a descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result; close can be where a write error shows.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::filesystem::path directoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

void makeDirectories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(directoryOf(path), error);
  if (error) fail(path, "cannot create its directory: " + error.message());
}

void writeAll(int fd, const std::string& text, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) failErrno(path, "cannot write");
    done += static_cast<std::size_t>(written);
  }
}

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

std::string temporaryPrefix(const std::filesystem::path& path) {
  // A named string: GCC 12 at -O3 warns falsely (-Wrestrict) on a one-character
  // literal plus a temporary string.
  const std::string name = path.filename().string();
  return "." + name + ".";
}

// A writer killed between creating its temporary file and the rename leaves the
// file behind. Whoever holds the lock knows that no write is under way, so
// every such file is a leftover.
void removeLeftoverTemporaries(const std::filesystem::path& path) {
  const std::string prefix = temporaryPrefix(path);
  constexpr std::size_t suffixLength = 6;  // the XXXXXX of mkostemp
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directoryOf(path), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + suffixLength && name.rfind(prefix, 0) == 0 && entry.is_regular_file()) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

void writeDocument(const std::filesystem::path& path, const nlohmann::json& document) {
  makeDirectories(path);
  const std::filesystem::path directory = directoryOf(path);
  std::string temporary = (directory / (temporaryPrefix(path) + "XXXXXX")).string();
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) failErrno(path, "cannot create a temporary file beside it");
  try {
    writeAll(file.get(), document.dump(2) + "\n", path);
    if (::fsync(file.get()) != 0) failErrno(path, "cannot flush");
    if (file.close() != 0) failErrno(path, "cannot write");
    if (::rename(temporary.c_str(), path.c_str()) != 0) failErrno(path, "cannot replace");
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename is durable only once the directory itself is on disk.
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) failErrno(path, "cannot flush its directory");
}

}  // namespace

std::filesystem::path defaultStatePath() {
  const std::filesystem::path relative = std::filesystem::path("tqchanger") / "sim.json";
  // A relative XDG_STATE_HOME is invalid and to be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / relative;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "state" / relative;
  }
  throw StateFileError("cannot place the simulated library's state file: neither XDG_STATE_HOME nor HOME is set");
}

SimulatedLibrary readStateFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) failErrno(path, "cannot read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) failErrno(path, "cannot read");
  return parse(path, text.str());
}

void writeStateFile(const std::filesystem::path& path, const SimulatedLibrary& library) {
  writeDocument(path, library.toJson());
}

Session::Lock::Lock(const std::filesystem::path& statePath) {
  makeDirectories(statePath);
  const std::filesystem::path lockPath = statePath.string() + ".lock";
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) failErrno(lockPath, "cannot open the lock file");
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    errno = error;
    failErrno(lockPath, "cannot lock");
  }
}

Session::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

Session::Session(std::filesystem::path path) : path_(std::move(path)), lock_(path_) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path_, error);
  if (error) fail(path_, error.message());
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
  removeLeftoverTemporaries(path_);
  writeDocument(path_, document);
  loaded_ = std::move(compact);
  return true;
}

}  // namespace tq::sim
