// SPDX-License-Identifier: Apache-2.0
// A SimulatedLibrary kept in a state file, shared safely between processes.
//
// A Session holds a lock on "<path>.tqchanger-lock" from construction to
// destruction, so that sessions of any number of processes on one file run one
// after another: each sees every update that the ones before it committed.
// A session that may write holds it exclusively and records its process ID in
// the lock file, so that a process waiting for it can tell whom it waits for.
// Earlier versions locked "<path>.lock": where that file is there, beside a
// state file, the session takes it too (it never creates it), so that a
// command of an earlier version still waits for this one and this one for it.
// commit() writes the state only if it changed since it was loaded (faults that
// a command consumed count as a change), atomically: a temporary file in the
// same directory, flushed to disk, then moved over the old file in one step
// (on Linux given the mode and owner of the file it replaces, and the
// directory flushed too; on Windows the new file takes the folder's
// permissions). Changes not committed are dropped when the session ends.
//
// A symbolic link (on Linux) is followed once, at the start: the session locks, reads and
// replaces the file the link leads to, and the link stays.
//
// A session is read-only when asked to be or when this process may not replace
// the file (its permissions, a read-only file system). It takes the lock shared,
// creates no lock file, and where the lock file is missing or cannot be opened
// reads without a lock: writers only ever rename a whole new file into place,
// and the read is repeated if the file changed while it was read. commit() of a
// read-only session that changed something raises StateFileError.
//
// A missing state file starts the default library (SimulatedLibrary()), which
// commit() creates with its directories; with createMissing off, the session
// raises MissingStateFile instead and creates nothing. An existing file is read
// before anything is locked or made beside it (as a read-only session reads),
// and again under the lock: a file that is not a state file (another program's,
// a directory) or is larger than kMaxStateFileBytes raises StateFileError
// (ForeignStateFile for another program's) naming the file, and gets no lock
// file beside it. A damaged state file (it carries the state format's marker,
// begins as earlier versions' state files do or has a lock file beside it, but
// does not read as a state; or it is empty) raises DamagedStateFile, unless
// replaceDamaged lets the session start the default library in its place. The
// marker is written first, so that a copy cut short still carries it. No file
// is ever overwritten silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sim/library.h"

namespace tq::sim {

// A library of 65,535 elements, each full, is about 8 MiB of state.
inline constexpr std::uintmax_t kMaxStateFileBytes = 64u << 20;

// $XDG_STATE_HOME/tqchanger/sim.json, else ~/.local/state/tqchanger/sim.json;
// on Windows %LOCALAPPDATA%\tqchanger\sim.json. Throws StateFileError when
// none of those variables is set.
std::filesystem::path defaultStatePath();

struct SessionOptions {
  bool createMissing = true;
  bool readOnly = false;
  // A damaged state file starts the default library, which commit() writes over it.
  bool replaceDamaged = false;
  // How long to wait for another process's lock; nullopt: as long as it takes.
  std::optional<std::chrono::milliseconds> lockTimeout;
  // Told once when the lock has been held by another process for kLockWaitNotice,
  // with that process's ID when the lock file names a live one.
  std::function<void(std::optional<long> holder)> onLockWait;
};

inline constexpr std::chrono::seconds kLockWaitNotice{1};

// "process N", or "another process" when the holder is not known.
std::string lockHolderName(const std::optional<long>& holder);

class Session {
 public:
  // Resolves the path, locks, then loads the state (or takes the default library
  // if there is no file). Throws StateFileError (MissingStateFile for a missing
  // file that is not to be created).
  explicit Session(const std::filesystem::path& path, const SessionOptions& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SimulatedLibrary& library() { return library_; }
  // The state file itself, symbolic links resolved.
  const std::filesystem::path& path() const { return path_; }
  // The state file did not exist when the session began.
  bool created() const { return created_; }
  // Why the state file could not be read, when the session replaces a damaged
  // one ("" when it read the file or there was none).
  const std::string& damage() const { return damage_; }
  // Why the session cannot save ("" when it can).
  const std::string& readOnlyReason() const { return readOnlyReason_; }
  bool readOnly() const { return !readOnlyReason_.empty(); }
  bool changed() const;
  // Saves if changed; returns whether it wrote. Throws StateFileError, also when
  // a read-only session changed something.
  bool commit();

 private:
  // A lock on a lock file (flock on Linux, LockFileEx on Windows), released
  // when the session ends, also when its constructor throws.
  class Lock {
   public:
    Lock() = default;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    // Takes the lock exclusively, creating the lock file (with the state file's
    // mode) if need be, and records this process in it.
    void exclusive(const std::filesystem::path& lockPath, const std::filesystem::path& statePath,
                   const SessionOptions& options);
    // Takes the lock, shared or exclusive, if the lock file exists and can be
    // opened for reading; without one, no lock at all.
    void ifPresent(const std::filesystem::path& lockPath, bool exclusive, const SessionOptions& options);

   private:
    std::intptr_t handle_ = -1;  // the lock file's descriptor or HANDLE; -1 without one
    bool recorded_ = false;      // our process ID is in the lock file
  };

  void lock(const SessionOptions& options);

  std::filesystem::path path_;
  std::string readOnlyReason_;
  Lock lock_;
  Lock earlierLock_;  // "<path>.lock", as earlier versions named it, when it is there
  bool created_ = false;
  std::string damage_;
  std::string loaded_;  // the document as loaded, to tell whether anything changed
  SimulatedLibrary library_;
};

// Reads a state file without taking the lock (for a look that must not wait),
// repeating the read if the file changed meanwhile. Throws StateFileError; a
// missing file is an error here.
SimulatedLibrary readStateFile(const std::filesystem::path& path);
// Writes atomically as commit() does; the caller holds the lock. Throws StateFileError.
void writeStateFile(const std::filesystem::path& path, const SimulatedLibrary& library);

}  // namespace tq::sim
