// SPDX-License-Identifier: Apache-2.0
// What the state file's session asks of the operating system: locking,
// reading a settled copy, replacing the file atomically. One unit per
// platform implements it (state_file_posix.cpp, state_file_windows.cpp); the
// rules they share live in session.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sim/session.h"

namespace tq::sim {

// Shared by the platform units (defined in session.cpp).
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what);
// A writer killed between creating its temporary file and the replacement
// leaves it behind; called by the holder of the exclusive lock, for whom every
// such file is a leftover.
void removeLeftoverTemporaries(const std::filesystem::path& path);
std::filesystem::path directoryOf(const std::filesystem::path& path);
void makeDirectories(const std::filesystem::path& path);
// "NAME.tqchanger-lock": no other program's convention, and nothing the sweep of
// temporary files matches.
std::filesystem::path lockPathOf(const std::filesystem::path& statePath);
// "NAME.lock", the lock file of earlier versions (and of other programs beside
// files of theirs: it is only ever opened beside a state file).
std::filesystem::path earlierLockPathOf(const std::filesystem::path& statePath);
// The start of the names of a state file's temporary files: ".NAME.", then
// kTemporarySuffixLength characters (ASCII) that the platform unit chooses.
std::string temporaryPrefix(const std::filesystem::path& path);
inline constexpr std::size_t kTemporarySuffixLength = 6;
// Fails naming the size when a state file is larger than kMaxStateFileBytes.
void refuseOversized(const std::filesystem::path& path, std::uintmax_t bytes);
// Polls tryTake() until it succeeds, telling onLockWait after kLockWaitNotice
// and failing once lockTimeout has passed. tryTake returns false while another
// process holds the lock; holder names that process where the lock file tells.
void waitForLock(const std::filesystem::path& lockPath, const SessionOptions& options,
                 const std::function<bool()>& tryTake, const std::function<std::optional<long>()>& holder);

// Platform parts.
// The default directory for the tool's state ("tqchanger" is added to it).
std::filesystem::path defaultStateDirectory();
// The file a chain of symbolic links ends at (the path itself when it is no link).
std::filesystem::path resolveLinks(const std::filesystem::path& given);
bool fileExists(const std::filesystem::path& path);
// Why this process may not replace the file ("" when it may).
std::string whyNotReplaceable(const std::filesystem::path& path);
// The file's content, or nullopt when it was replaced or changed while it was read.
std::optional<std::string> readSettled(const std::filesystem::path& path);
// A temporary file beside path, flushed to disk, then moved over path in one step.
void replaceFile(const std::filesystem::path& path, const std::string& text);

}  // namespace tq::sim
