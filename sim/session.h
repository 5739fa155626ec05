// A SimulatedLibrary kept in a state file, shared safely between processes.
//
// A Session holds an exclusive lock (flock on "<path>.lock") from construction
// to destruction, so that sessions of any number of processes on one file run
// one after another: each sees every update that the ones before it committed.
// commit() writes the state only if it changed since it was loaded (faults that
// a command consumed count as a change), atomically: a temporary file in the
// same directory, fsync, rename over the old file, fsync of the directory.
// Changes not committed are dropped when the session ends.
//
// A missing state file is no error: the session starts from the default library
// (SimulatedLibrary()) and commit() creates the file and its directories.
// A file that is damaged or is not a state file raises StateFileError naming the
// file; it is never overwritten silently.
#pragma once

#include <filesystem>
#include <string>

#include "sim/library.h"

namespace tq::sim {

// $XDG_STATE_HOME/tqchanger/sim.json, else ~/.local/state/tqchanger/sim.json.
// Throws StateFileError when neither XDG_STATE_HOME nor HOME is set.
std::filesystem::path defaultStatePath();

class Session {
 public:
  // Locks, then loads the state (or takes the default library if there is no
  // file). Throws StateFileError.
  explicit Session(std::filesystem::path path);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SimulatedLibrary& library() { return library_; }
  const std::filesystem::path& path() const { return path_; }
  // The state file did not exist when the session began.
  bool created() const { return created_; }
  bool changed() const;
  // Saves if changed; returns whether it wrote. Throws StateFileError.
  bool commit();

 private:
  // The flock on "<path>.lock", released when the session ends, also when its constructor throws.
  class Lock {
   public:
    explicit Lock(const std::filesystem::path& statePath);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    int fd_ = -1;
  };

  std::filesystem::path path_;
  Lock lock_;
  bool created_ = false;
  std::string loaded_;  // the document as loaded, to tell whether anything changed
  SimulatedLibrary library_;
};

// Reads a state file without taking the lock (for a look that must not wait).
// Throws StateFileError; a missing file is an error here.
SimulatedLibrary readStateFile(const std::filesystem::path& path);
// Writes atomically as commit() does; the caller holds the lock. Throws StateFileError.
void writeStateFile(const std::filesystem::path& path, const SimulatedLibrary& library);

}  // namespace tq::sim
