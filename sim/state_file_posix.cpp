// SPDX-License-Identifier: Apache-2.0
// The state file on Linux: flock on the lock file, mkostemp, fsync and rename.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "sim/error.h"
#include "sim/state_file.h"

namespace tq::sim {
namespace {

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

void writeAll(int fd, const std::string& text, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) failErrno(path, "cannot write");
    done += static_cast<std::size_t>(written);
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

bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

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

// Without a bound, anyone to tell or a stop to notice, a plain blocking flock;
// else polling, to notice the second that calls for the notice, the end of the
// bound and a request to stop.
void take(int fd, int operation, const std::filesystem::path& lockPath, const SessionOptions& options) {
  const auto tryTake = [&] {
    if (flockRetrying(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) failErrno(lockPath, "cannot lock");
    return false;
  };
  if (tryTake()) return;
  if (!options.waitsAttentively()) {
    if (flockRetrying(fd, operation) != 0) failErrno(lockPath, "cannot lock");
    return;
  }
  waitForLock(lockPath, options, tryTake, [fd] { return recordedHolder(fd); });
}

}  // namespace

std::filesystem::path defaultStateDirectory() {
  // A relative XDG_STATE_HOME is invalid and to be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "state";
  }
  throw StateFileError("cannot place the simulated library's state file: neither XDG_STATE_HOME nor HOME is set");
}

void replaceFile(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path directory = directoryOf(path);
  std::string temporary = (directory / (temporaryPrefix(path) + std::string(kTemporarySuffixLength, 'X'))).string();
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) failErrno(path, "cannot create a temporary file beside it");
  try {
    keepOwnerAndMode(file.get(), path);
    writeAll(file.get(), text, path);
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

// Replacing needs the file and its directory writable.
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

void Session::Lock::exclusive(const std::filesystem::path& lockPath, const std::filesystem::path& statePath,
                              const SessionOptions& options) {
  // Whoever may read the state may wait for it: the lock file follows the state file's mode.
  struct stat state {};
  const mode_t mode = ::stat(statePath.c_str(), &state) == 0 ? (state.st_mode & 0666) : 0600;
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) failErrno(lockPath, "cannot open the lock file");
  handle_ = fd;
  take(fd, LOCK_EX, lockPath, options);
  const std::string pid = std::to_string(::getpid()) + "\n";
  recorded_ = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

// flock takes an exclusive lock through a descriptor opened for reading too.
// Non-blocking, so that a FIFO in the lock file's place cannot hang the open.
void Session::Lock::ifPresent(const std::filesystem::path& lockPath, bool exclusive, const SessionOptions& options) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  handle_ = fd;
  take(fd, exclusive ? LOCK_EX : LOCK_SH, lockPath, options);
}

Session::Lock::~Lock() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  if (recorded_ && ::ftruncate(fd, 0) != 0) {
    // A stale process ID is recognised by the next waiter: the process is gone.
  }
  ::close(fd);  // closing releases the flock
}

}  // namespace tq::sim
