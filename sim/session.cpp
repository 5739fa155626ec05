#include "sim/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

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
// file behind. Whoever holds the lock exclusively knows that no write is under
// way, so every such file is a leftover.
void removeLeftoverTemporaries(const std::filesystem::path& path) {
  const std::string prefix = temporaryPrefix(path);
  constexpr std::size_t suffixLength = 6;  // the XXXXXX of mkostemp
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directoryOf(path), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + suffixLength && name.rfind(prefix, 0) == 0 && entry.is_regular_file(error)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// The replacement keeps the mode of the file it replaces, and its owner and
// group as far as this process may give them away; a new file stays 0600, as
// mkostemp made it.
void keepOwnerAndMode(int fd, const std::filesystem::path& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) return;
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Another user's file in a group this process is not in: it becomes the writer's, as it must.
    }
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) failErrno(path, "cannot give the new file the old one's mode");
}

void writeDocument(const std::filesystem::path& path, const nlohmann::json& document) {
  makeDirectories(path);
  const std::filesystem::path directory = directoryOf(path);
  std::string temporary = (directory / (temporaryPrefix(path) + "XXXXXX")).string();
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) failErrno(path, "cannot create a temporary file beside it");
  try {
    keepOwnerAndMode(file.get(), path);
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

// The file a chain of symbolic links ends at (the path itself when it is no link).
std::filesystem::path resolveLinks(const std::filesystem::path& given) {
  constexpr int kMaxLinks = 40;  // as the kernel follows
  std::filesystem::path current = given;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) fail(given, "cannot follow the symbolic link: " + error.message());
    current = target.is_absolute() ? target : directoryOf(current) / target;
  }
  fail(given, "too many levels of symbolic links");
}

bool fileExists(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  failErrno(path, "cannot look at it");
}

// Why this process may not replace the file ("" when it may): replacing needs
// the file and its directory writable.
std::string whyNotReplaceable(const std::filesystem::path& path) {
  const std::pair<std::filesystem::path, int> needs[] = {{path, W_OK}, {directoryOf(path), W_OK | X_OK}};
  for (const auto& [target, mode] : needs) {
    if (::faccessat(AT_FDCWD, target.c_str(), mode, AT_EACCESS) == 0) continue;
    if (errno == EROFS) return "it is on a read-only file system";
    if (errno != EACCES && errno != EPERM) failErrno(path, "cannot tell whether it may be written");
    return std::string(target == path ? "this user may not write it" : "this user may not write its directory") +
           " (" + std::strerror(errno) + ")";
  }
  return {};
}

void refuseOversized(const std::filesystem::path& path, std::uintmax_t bytes) {
  if (bytes <= kMaxStateFileBytes) return;
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  fail(path, std::string(size) + " (" + std::to_string(bytes) + " bytes) is more than a state file can be (" +
                 std::to_string(kMaxStateFileBytes >> 20) + " MiB); it was not read");
}

bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The file's content, or nullopt when it was replaced or changed while it was read.
std::optional<std::string> readSettled(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) failErrno(path, "cannot read");
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) failErrno(path, "cannot read");
  if (!S_ISREG(before.st_mode)) fail(path, "not a regular file");
  refuseOversized(path, static_cast<std::uintmax_t>(before.st_size));
  std::string text;
  text.reserve(static_cast<std::size_t>(before.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failErrno(path, "cannot read");
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    refuseOversized(path, text.size());  // it grew while being read
  }
  struct stat after {}, named {};
  if (::fstat(file.get(), &after) != 0 || ::stat(path.c_str(), &named) != 0) return std::nullopt;
  const bool settled = sameVersion(before, after) && sameVersion(after, named) &&
                       text.size() == static_cast<std::size_t>(after.st_size);
  return settled ? std::optional(std::move(text)) : std::nullopt;
}

std::filesystem::path lockPathOf(const std::filesystem::path& statePath) { return statePath.string() + ".lock"; }

int flockRetrying(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// The live process the lock file names as the holder of the lock.
std::optional<long> recordedHolder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  long pid = 0;
  if (got <= 0 || std::from_chars(text, text + got, pid).ec != std::errc() || pid <= 0) return std::nullopt;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;  // a killed holder's
  return pid;
}

}  // namespace

std::string lockHolderName(const std::optional<long>& holder) {
  return holder ? "process " + std::to_string(*holder) : std::string("another process");
}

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
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (std::optional<std::string> text = readSettled(path)) return parse(path, *text);
  }
  fail(path, "it kept changing while it was read");
}

void writeStateFile(const std::filesystem::path& path, const SimulatedLibrary& library) {
  writeDocument(path, library.toJson());
}

void Session::Lock::exclusive(const std::filesystem::path& statePath, const SessionOptions& options) {
  const std::filesystem::path lockPath = lockPathOf(statePath);
  // Whoever may read the state may wait for it: the lock file follows the state file's mode.
  struct stat state {};
  const mode_t mode = ::stat(statePath.c_str(), &state) == 0 ? (state.st_mode & 0666) : 0600;
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd_ < 0) failErrno(lockPath, "cannot open the lock file");
  take(LOCK_EX, lockPath, options);
  const std::string pid = std::to_string(::getpid()) + "\n";
  recorded_ = ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

void Session::Lock::shared(const std::filesystem::path& statePath, const SessionOptions& options) {
  const std::filesystem::path lockPath = lockPathOf(statePath);
  fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) take(LOCK_SH, lockPath, options);
}

// Without a bound or anyone to tell, a plain blocking flock; else polling, to
// notice the second that calls for the notice and the end of the bound.
void Session::Lock::take(int operation, const std::filesystem::path& lockPath, const SessionOptions& options) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  if (flockRetrying(fd_, operation | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) failErrno(lockPath, "cannot lock");
  if (!options.lockTimeout && !options.onLockWait) {
    if (flockRetrying(fd_, operation) != 0) failErrno(lockPath, "cannot lock");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    std::this_thread::sleep_for(kPoll);
    if (flockRetrying(fd_, operation | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) failErrno(lockPath, "cannot lock");
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!told && options.onLockWait && waited >= kLockWaitNotice) {
      options.onLockWait(recordedHolder(fd_));
      told = true;
    }
    if (options.lockTimeout && waited >= *options.lockTimeout) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g s",
                    std::chrono::duration<double>(*options.lockTimeout).count());
      fail(lockPath, "still locked by " + lockHolderName(recordedHolder(fd_)) + " after " + seconds);
    }
  }
}

Session::Lock::~Lock() {
  if (fd_ < 0) return;
  if (recorded_ && ::ftruncate(fd_, 0) != 0) {
    // A stale process ID is recognised by the next waiter: the process is gone.
  }
  ::close(fd_);  // closing releases the flock
}

Session::Session(const std::filesystem::path& path, const SessionOptions& options) : path_(resolveLinks(path)) {
  const auto refuseMissing = [&] {
    if (!options.createMissing) throw MissingStateFile(path_.string() + ": no such state file");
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
