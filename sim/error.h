// SPDX-License-Identifier: Apache-2.0
// Errors of the simulator's own API (not SCSI answers: those travel as sense data).
#pragma once

#include <stdexcept>
#include <string>

namespace tq::sim {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A configuration that no library can have (overlapping addresses, fields too long, ...).
class ConfigError : public Error {
 public:
  using Error::Error;
};

// A state file that cannot be read, understood or written; the message names the file.
class StateFileError : public Error {
 public:
  using Error::Error;
};

// The file names itself a state file (or is empty) but does not read as one; the
// message names the file and says where it goes wrong.
class DamagedStateFile : public StateFileError {
 public:
  using StateFileError::StateFileError;
};

// The file is not a state file at all (another program's): it is never
// replaced, and nothing is made beside it.
class ForeignStateFile : public StateFileError {
 public:
  using StateFileError::StateFileError;
};

// The state file does not exist and the session was not to create it.
class MissingStateFile : public StateFileError {
 public:
  using StateFileError::StateFileError;
};

}  // namespace tq::sim
