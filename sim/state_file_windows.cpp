// SPDX-License-Identifier: Apache-2.0
// The state file on Windows: LockFileEx on the lock file, a temporary file
// flushed with FlushFileBuffers and moved over the old one with MoveFileExW.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <cwchar>

#include "host/windows/win32_text.h"
#include "sim/error.h"
#include "sim/state_file.h"

namespace tq::sim {
namespace {

// A literal, so that nothing runs between the failing call and GetLastError.
[[noreturn]] void failWin32(const std::filesystem::path& path, const char* what, DWORD error = ::GetLastError()) {
  fail(path, std::string(what) + ": " + win32::errorText(error));
}

// Readers let writers replace the file under them, as on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle on every path.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now, reporting the result.
  bool close() {
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

HANDLE openFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Mandatory on Windows, a byte-range lock would keep a waiter from reading the
// holder's process ID at the start of the file: the lock is on a byte far past it.
constexpr DWORD kLockedByteHigh = 1;  // offset 4 GiB
constexpr DWORD kLockedBytes = 1;

bool tryLock(HANDLE file, DWORD flags, const std::filesystem::path& lockPath) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockedByteHigh;
  if (::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0, &where) != 0) return true;
  const DWORD error = ::GetLastError();
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) failWin32(lockPath, "cannot lock", error);
  return false;
}

void lockBlocking(HANDLE file, DWORD flags, const std::filesystem::path& lockPath) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockedByteHigh;
  if (::LockFileEx(file, flags, 0, kLockedBytes, 0, &where) == 0) failWin32(lockPath, "cannot lock");
}

bool processAlive(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's, and alive
  DWORD code = 0;
  const bool alive = ::GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return alive;
}

// The live process the lock file names as the holder of the lock.
std::optional<long> recordedHolder(HANDLE file) {
  char text[32] = {};
  OVERLAPPED start{};
  DWORD got = 0;
  if (::ReadFile(file, text, sizeof text - 1, &got, &start) == 0 || got == 0) return std::nullopt;
  long pid = 0;
  if (std::from_chars(text, text + got, pid).ec != std::errc() || pid <= 0) return std::nullopt;
  if (!processAlive(static_cast<DWORD>(pid))) return std::nullopt;  // a killed holder's
  return pid;
}

// Without a bound, anyone to tell or a stop to notice, a plain blocking lock;
// else polling, to notice the second that calls for the notice, the end of the
// bound and a request to stop.
void take(HANDLE file, DWORD flags, const std::filesystem::path& lockPath, const SessionOptions& options) {
  if (tryLock(file, flags, lockPath)) return;
  if (!options.waitsAttentively()) {
    lockBlocking(file, flags, lockPath);
    return;
  }
  waitForLock(
      lockPath, options, [&] { return tryLock(file, flags, lockPath); }, [file] { return recordedHolder(file); });
}

bool truncate(HANDLE file) {
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(file) != 0;
}

// kTemporarySuffixLength hexadecimal digits, different for each try of each process.
std::string temporarySuffix(unsigned attempt) {
  const unsigned long long seed =
      (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^ ::GetTickCount64() ^ (attempt * 0x9E3779B9u);
  static_assert(kTemporarySuffixLength == 6, "six digits");
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06llx", seed & 0xFFFFFF);
  return digits;
}

bool sameVersion(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
         a.nFileSizeLow == b.nFileSizeLow && a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

std::uintmax_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

std::optional<BY_HANDLE_FILE_INFORMATION> informationByName(const std::filesystem::path& path) {
  Handle file(openFile(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || ::GetFileInformationByHandle(file.get(), &info) == 0) return std::nullopt;
  return info;
}

// Windows refuses to replace a file while any other handle on it is open, even
// one that shares deletion: a command about to wait for the lock looks at the
// file first, and virus scanners and indexers open files for moments too. Such
// a refusal passes within moments; one that lasts is reported.
bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr unsigned kAttempts = 100;
  constexpr DWORD kPauseMilliseconds = 10;
  for (unsigned attempt = 1;; ++attempt) {
    // Write-through: the call returns once the replacement is on disk.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(kPauseMilliseconds);
  }
}

}  // namespace

std::filesystem::path defaultStateDirectory() {
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') {
    throw StateFileError("cannot place the simulated library's state file: LOCALAPPDATA is not set");
  }
  return std::filesystem::path(local);
}

void replaceFile(const std::filesystem::path& path, const std::string& text) {
  constexpr unsigned kAttempts = 16;
  const std::filesystem::path directory = directoryOf(path);
  std::filesystem::path temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < kAttempts && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = directory / win32::wideFromUtf8(temporaryPrefix(path) + temporarySuffix(attempt));
    created = openFile(temporary, GENERIC_WRITE, CREATE_NEW);
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  Handle file(created);
  if (!file.valid()) failWin32(path, "cannot create a temporary file beside it");
  try {
    DWORD written = 0;
    if (text.size() > MAXDWORD || ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                                              nullptr) == 0 || written != text.size()) {
      failWin32(path, "cannot write");
    }
    if (::FlushFileBuffers(file.get()) == 0) failWin32(path, "cannot flush");
    if (!file.close()) failWin32(path, "cannot write");
    if (!moveOver(temporary, path)) failWin32(path, "cannot replace");
  } catch (...) {
    ::DeleteFileW(temporary.c_str());
    throw;
  }
}

// Windows has symbolic links, rarely; the state file is taken by its name.
std::filesystem::path resolveLinks(const std::filesystem::path& given) { return given; }

bool fileExists(const std::filesystem::path& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  failWin32(path, "cannot look at it", error);
}

std::string whyNotReplaceable(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return "the file is marked read-only";
  }
  Handle file(openFile(path, GENERIC_WRITE, OPEN_EXISTING));
  if (file.valid()) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
    return "this user may not write it (" + win32::errorText(error) + ")";
  }
  failWin32(path, "cannot tell whether it may be written", error);
}

std::optional<std::string> readSettled(const std::filesystem::path& path) {
  Handle file(openFile(path, GENERIC_READ, OPEN_EXISTING));
  if (!file.valid()) failWin32(path, "cannot read");
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) fail(path, "not a regular file");
  BY_HANDLE_FILE_INFORMATION before{};
  if (::GetFileInformationByHandle(file.get(), &before) == 0) failWin32(path, "cannot read");
  if ((before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) fail(path, "not a regular file");
  refuseOversized(path, sizeOf(before));
  std::string text;
  text.reserve(static_cast<std::size_t>(sizeOf(before)));
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) == 0) failWin32(path, "cannot read");
    if (got == 0) break;
    text.append(buffer, got);
    refuseOversized(path, text.size());  // it grew while being read
  }
  BY_HANDLE_FILE_INFORMATION after{};
  const std::optional<BY_HANDLE_FILE_INFORMATION> named = informationByName(path);
  if (::GetFileInformationByHandle(file.get(), &after) == 0 || !named) return std::nullopt;
  const bool settled = sameVersion(before, after) && sameVersion(after, *named) && text.size() == sizeOf(after);
  return settled ? std::optional(std::move(text)) : std::nullopt;
}

void Session::Lock::exclusive(const std::filesystem::path& lockPath, const std::filesystem::path&,
                              const SessionOptions& options) {
  HANDLE file = openFile(lockPath, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) failWin32(lockPath, "cannot open the lock file");
  handle_ = reinterpret_cast<std::intptr_t>(file);
  take(file, LOCKFILE_EXCLUSIVE_LOCK, lockPath, options);
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  recorded_ = truncate(file) && ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr) != 0 &&
              written == pid.size();
}

// LockFileEx takes an exclusive lock through a handle opened for reading too.
void Session::Lock::ifPresent(const std::filesystem::path& lockPath, bool exclusive, const SessionOptions& options) {
  HANDLE file = openFile(lockPath, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::intptr_t>(file);
  take(file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, lockPath, options);
}

Session::Lock::~Lock() {
  if (handle_ == -1) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (recorded_ && !truncate(file)) {
    // A stale process ID is recognised by the next waiter: the process is gone.
  }
  OVERLAPPED where{};
  where.OffsetHigh = kLockedByteHigh;
  ::UnlockFileEx(file, 0, kLockedBytes, 0, &where);  // fails harmlessly where no lock was taken
  ::CloseHandle(file);
}

}  // namespace tq::sim
