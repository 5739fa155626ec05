// SPDX-License-Identifier: Apache-2.0
// The mtx command line (as mtx 1.3.12 reads it), for tqmtx and `tqchanger mtx`:
// [-f DEVICE] COMMAND [ARGS] [COMMAND [ARGS]...], storage elements numbered from 1
// (import/export elements after the slots), drives from 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace tq::cli::mtx {

enum class Verb { Status, Load, Unload, Transfer, Exchange, Position, Inventory, Inquiry, First, Last, Next, Previous };

struct Command {
  Verb verb = Verb::Status;
  std::string name;                                  // as written, for messages
  std::array<std::optional<std::uint32_t>, 3> args;  // numbers in the order mtx takes them
  bool barcodes = true;                              // off after nobarcode
  bool invert = false;                               // mtx's invert: EXCHANGE MEDIUM byte 10 bit 1
  bool invert2 = false;                              // mtx's invert2: a reserved bit, which is not sent
};

struct Line {
  std::optional<std::string> device;  // -f DEVICE
  bool help = false;
  bool version = false;
  bool trace = false;
  std::optional<std::string> iscsiSecretFile;
  std::optional<double> lockTimeout;     // --lock-timeout SECONDS
  std::optional<std::uint32_t> timeout;  // --timeout SECONDS
  std::optional<double> wait;            // --wait SECONDS
  std::optional<std::uint32_t> maxTransfer;  // --max-transfer BYTES
  std::vector<Command> commands;
};

// The lock wait, the time-out and the wait for a line without their options:
// mtx has no such options, and software that runs mtx with a command line of
// its own can still set these.
inline constexpr const char* kLockTimeoutVariable = "TQMTX_LOCK_TIMEOUT";
inline constexpr const char* kTimeoutVariable = "TQMTX_TIMEOUT";
inline constexpr const char* kWaitVariable = "TQMTX_WAIT";
// The same for the largest transfer to ask the library for.
inline constexpr const char* kMaxTransferVariable = "TQMTX_MAX_TRANSFER";

// Why mtx's eject is refused, by tqmtx and where tqchanger is asked for it.
inline constexpr const char* kNoEject =
    "the driver has no eject operation; unload the drive, or open the import/export element with tqchanger "
    "open ie:N";

// The whole line, checked before anything runs. Throws a usage Failure whose
// message is the one line to print.
Line parseLine(const std::vector<std::string>& args);

// -f, else the environment's CHANGER, then TAPE (as mtx reads them), else fallback.
std::string deviceOf(const Line& line, const std::string& fallback);

// Parses and runs a line: results on standard output, a failure as one line on
// standard error. Returns the exit code: 0, or 1 for any failure (as mtx does).
// defaults.device, when deviceGiven, stands in for a missing -f.
int run(const std::vector<std::string>& args, GlobalOptions defaults, bool deviceGiven);

}  // namespace tq::cli::mtx
