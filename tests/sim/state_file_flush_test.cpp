// SPDX-License-Identifier: Apache-2.0
// The state file reaches the disk before it replaces the old one: a crash just
// after the rename must find the new document whole, not an empty file under
// the old name. Observed through a link seam: this executable is linked with
// --wrap=fsync and --wrap=rename, so the state file unit's calls land here
// first, and each is recorded with what its file held at that moment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sim/session.h"

extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char* from, const char* to);

namespace {

struct Call {
  enum Kind { Fsync, Rename } kind;
  std::filesystem::path path;  // the file flushed, or the one renamed
  std::filesystem::path to;    // the rename's new name
  std::uintmax_t bytes = 0;    // the size of the flushed file, or of the renamed one
  bool directory = false;      // a directory was flushed
};

std::vector<Call> calls;

}  // namespace

extern "C" int __wrap_fsync(int fd) {
  Call call{Call::Fsync, {}, {}};
  std::error_code ignored;
  call.path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
  struct stat status {};
  if (::fstat(fd, &status) == 0) {
    call.bytes = static_cast<std::uintmax_t>(status.st_size);
    call.directory = S_ISDIR(status.st_mode);
  }
  calls.push_back(call);
  return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
  struct stat status {};
  const std::uintmax_t bytes = ::stat(from, &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
  calls.push_back({Call::Rename, from, to, bytes});
  return __real_rename(from, to);
}

namespace tq::sim::test {
namespace {

std::string describe(const std::vector<Call>& seen) {
  std::string text;
  for (const Call& call : seen) {
    text += call.kind == Call::Fsync ? "  fsync " + call.path.string() : "  rename " + call.path.string() + " -> " +
                                                                              call.to.string();
    text += " (" + std::to_string(call.bytes) + " bytes)\n";
  }
  return text.empty() ? "  nothing\n" : text;
}

class StateFileFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq-flush-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = std::filesystem::canonical(pattern);
    path_ = directory_ / "sim.json";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // The calls of one commit that creates or replaces the file.
  std::vector<Call> commitOnce() {
    Session session(path_);
    ++session.library().faults().refuseCommands;  // any change
    calls.clear();
    EXPECT_TRUE(session.commit());
    return std::exchange(calls, {});
  }

  std::filesystem::path directory_;
  std::filesystem::path path_;
};

TEST_F(StateFileFlush, TheWholeNewFileIsFlushedBeforeTheRenameAndTheDirectoryAfterIt) {
  for (const char* what : {"creating the file", "replacing it"}) {
    const std::vector<Call> seen = commitOnce();
    const auto rename = std::find_if(seen.begin(), seen.end(), [&](const Call& call) {
      return call.kind == Call::Rename && call.to == path_;
    });
    ASSERT_TRUE(rename != seen.end()) << what << ": no rename onto " << path_ << "\n" << describe(seen);
    EXPECT_EQ(rename->path.parent_path(), directory_) << what << ": the new file is made beside the old one";
    const std::uintmax_t size = std::filesystem::file_size(path_);

    const auto flushed = std::find_if(seen.begin(), rename, [&](const Call& call) {
      return call.kind == Call::Fsync && call.path == rename->path;
    });
    ASSERT_TRUE(flushed != rename) << what << ": the new file was not flushed before the rename\n" << describe(seen);
    EXPECT_EQ(flushed->bytes, size) << what << ": flushed before it was whole\n" << describe(seen);

    const bool directoryFlushed = std::any_of(rename + 1, seen.end(), [&](const Call& call) {
      return call.kind == Call::Fsync && call.directory && call.path == directory_;
    });
    EXPECT_TRUE(directoryFlushed) << what << ": the directory was not flushed after the rename\n" << describe(seen);
  }
}

}  // namespace
}  // namespace tq::sim::test
