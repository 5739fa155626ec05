// SPDX-License-Identifier: Apache-2.0
// The state file under the ways people keep it: reached through a link, shared
// read-only, on a read-only file system, missing, oversized, locked by another
// command, with leftovers of a killed writer beside it.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "sim/session.h"
#include "tests/cli/tool.h"

// Changes what the tool finds on disk, runs it as a child process, then checks its exit code, its
// message and what became of the file. StateFileRules keeps the library in a subdirectory that can
// be write-protected; ReadOnlyStateFile runs its tests once with permission bits and once on a
// read-only mount. The lock tests hold a sim::Session in the test process itself, so messages must
// name this process, and a tool that waits goes on once that session is destroyed. POSIX leaves
// the declaration of environ to the program; it passes the test's environment to the tool started
// on a terminal.
extern char** environ;

namespace tq::cli::test {
namespace {

// The number commonly given to nobody, used here for both user and group.
constexpr uid_t kNobody = 65534;
// The child ends with it when the mounts fail, and the tests then skip instead of failing.
constexpr int kNoMountNamespace = 99;  // no tqchanger exit code

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A file
// that cannot be examined gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The full text expected when the state file is missing, with the path in both places, so that the
// suggested command is checked to name the same library.
std::string hint(const std::filesystem::path& path) {
  return "no simulated library at " + path.string() + "; create it with tqchanger --device sim:" + path.string() +
         " sim create";
}

// The state file in a directory of its own, so that the directory can be made
// read-only while the tool's output files still go beside it.
class StateFileRules : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    library_ = directory_ / "library";
    std::filesystem::create_directory(library_);
    // Set after the base class has run and before the first command, so that the commands and the
    // checks both use the file in the subdirectory.
    statePath_ = library_ / "library.json";
  }
  void TearDown() override {
    // runAsReader leaves the directory without write permission, and a user other than root cannot
    // delete files from such a directory. The owner's bits therefore come back before the base
    // class's TearDown runs; a failure here is no reason to fail the test.
    std::error_code ignored;
    std::filesystem::permissions(library_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    ToolTest::TearDown();
  }

  // Runs in a fresh mount namespace in which the library's directory is mounted read-only.
  ToolResult runOnReadOnlyMount(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{TQCHANGER_BINARY};
    for (const std::string& arg : withDevice(args)) argv.push_back(arg);
    // Both files lie beside the library's directory, outside the part that becomes read-only.
    const std::filesystem::path out = directory_ / "mount.out", err = directory_ / "mount.err";
    const pid_t child = ::fork();
    if (child == 0) {
      // The order matters. The new namespace comes first, then its mounts are made private so that
      // nothing done here spreads to the rest of the system. The directory is bound onto itself to
      // become a mount of its own, and only a second call can make that read-only, since a plain
      // bind mount does not take the read-only flag along.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(library_.c_str(), library_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, library_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::_exit(kNoMountNamespace);
      }
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0) ::_exit(1);
      std::vector<char*> pointers;
      // The pointers refer to the strings in argv, which therefore must not change before execv.
      for (std::string& arg : argv) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      ::execv(pointers[0], pointers.data());
      ::_exit(127);
    }
    ToolResult result;
    int status = 0;
    // If the child could not be started or waited for, the result goes back as it was constructed,
    // without output.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return result;
    // A death by signal is reported as a shell would: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
  }

  // Runs as a user who may read the library but not write it: as root, the
  // nobody user (root writes whatever the modes say); otherwise ourselves,
  // with the write bits taken away.
  ToolResult runAsReader(const std::vector<std::string>& args) const { return runProgram(asReader(args), directory_); }

  // The command line that runs the tool as a user who may read the state file
  // but not replace it; the permissions are set so.
  std::vector<std::string> asReader(const std::vector<std::string>& args) const {
    std::filesystem::permissions(directory_, std::filesystem::perms(0711));
    for (const auto& [path, mode] : {std::pair{library_, 0555}, std::pair{statePath_, 0444}}) {
      std::filesystem::permissions(path, std::filesystem::perms(mode));
    }
    std::error_code noLockFile;
    std::filesystem::permissions(statePath_.string() + ".tqchanger-lock", std::filesystem::perms(0444), noLockFile);
    std::vector<std::string> argv{TQCHANGER_BINARY};
    if (::geteuid() == 0) {
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
              "--clear-groups", TQCHANGER_BINARY};
    }
    for (const std::string& arg : withDevice(args)) argv.push_back(arg);
    return argv;
  }

  std::filesystem::path library_;
};

// ---- a file this user may not write: looks work, changes fail -----------------

enum class ReadOnlyBy { Permissions, ReadOnlyMount };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// enumeration.
void PrintTo(ReadOnlyBy by, std::ostream* os) {
  *os << (by == ReadOnlyBy::Permissions ? "permissions" : "read-only mount");
}

struct ReadOnlyCase {
  const char* name;
  std::vector<std::string> args;
  // Zero marks a look and anything else a change; the test chooses the stream to search by it.
  int exitCode;
  const char* says;  // on standard output for a look, in the error otherwise
};

// With four slots and two media, slot:0 is full and slot:3 is free, so the load and the move are
// valid in themselves and fail at saving. As nothing is kept, the cases meet the same library
// whatever their order.
const ReadOnlyCase kReadOnlyCases[] = {
    {"Status", {"status"}, 0, "slot:0       full   TQ0001"},
    {"Params", {"params"}, 0, "slots"},
    {"Info", {"info"}, 0, "TQSIM0000001"},
    {"Ready", {"ready"}, 0, "ready"},
    {"SimShow", {"sim", "show"}, 0, "TQ0001"},
    {"SimLoad", {"sim", "load", "slot:3", "NEW"}, 6, "the change is not saved"},
    {"Move", {"move", "slot:0", "slot:3"}, 6, "the change is not saved"},
    {"SimCreateForce", {"sim", "create", "--force"}, 6, "the change is not saved"},
};

class ReadOnlyStateFile : public StateFileRules, public ::testing::WithParamInterface<ReadOnlyBy> {
 protected:
  ToolResult runReadOnly(const std::vector<std::string>& args) const {
    return GetParam() == ReadOnlyBy::Permissions ? runAsReader(args) : runOnReadOnlyMount(args);
  }
};

TEST_P(ReadOnlyStateFile, LooksWorkAndChangesFailWithoutTouchingTheFile) {
  ok({"sim", "create", "--slots", "4", "--media", "2"});
  // A look consumes this attention; on a file it may not write, it stays for the next command.
  ok({"sim", "fault", "set", "unit-attention", "power-on"});
  const std::string before = readFile(statePath_);
  for (const ReadOnlyCase& c : kReadOnlyCases) {
    const ToolResult result = runReadOnly(c.args);
    // The macro returns from the test, so a system without mount rights skips at the first case.
    if (result.exitCode == kNoMountNamespace) GTEST_SKIP() << "cannot mount a read-only file system here";
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
    const std::string& text = c.exitCode == 0 ? result.out : result.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text << result.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(result.err, "") << c.name;
    } else {
      // The message must give the real cause, since changing the mode would not help on a
      // read-only mount.
      const char* why = GetParam() == ReadOnlyBy::Permissions ? "this user may not write it"
                                                              : "it is on a read-only file system";
      EXPECT_NE(result.err.find(why), std::string::npos) << c.name << ": " << result.err;
    }
  }
  EXPECT_EQ(readFile(statePath_), before) << "the state file changed";
}

INSTANTIATE_TEST_SUITE_P(By, ReadOnlyStateFile, ::testing::Values(ReadOnlyBy::Permissions, ReadOnlyBy::ReadOnlyMount),
                         [](const auto& test) {
                           // Test names may not contain spaces or hyphens, so the text from
                           // PrintTo cannot serve here.
                           return test.param == ReadOnlyBy::Permissions ? "Permissions" : "ReadOnlyMount";
                         });

// A line of mtx commands says "done" only for a move that is kept, and stops there.
TEST_P(ReadOnlyStateFile, AnMtxLineClaimsNoMoveItCouldNotKeep) {
  ok({"sim", "create", "--slots", "4", "--media", "2"});
  const std::string before = readFile(statePath_);
  // Two commands in one line: mtx counts storage elements from 1 and drives from 0, so this loads
  // from the first slot and then asks for the status.
  const ToolResult result = runReadOnly({"mtx", "load", "1", "0", "status"});
  if (result.exitCode == kNoMountNamespace) GTEST_SKIP() << "cannot mount a read-only file system here";
  EXPECT_EQ(result.exitCode, 1) << result.err;
  // The announcement is printed before the move is saved, so it stands alone when the save fails.
  // The text is compared whole: a "done" or a line of status after it would fail the test.
  EXPECT_EQ(result.out, "Loading media from Storage Element 1 into drive 0...") << "no done, no status";
  EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find("tqchanger: cannot save the simulated library: " + statePath_.string() + ": "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("; the change is not saved\n"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(statePath_), before);
}

// Each reading of watch finds the attention its last reading could not save
// as consumed: it is told once, and one the owner adds later is told too.
TEST_F(StateFileRules, WatchOnAFileItMayNotWriteTellsAPendingAttentionOnce) {
  ok({"sim", "create", "--slots", "4", "--media", "2"});
  ok({"sim", "fault", "set", "unit-attention", "power-on"});
  RunningProgram watch(asReader({"--trace", "watch"}), directory_, {{"TQCHANGER_WATCH_INTERVAL", "0.05"}});
  // Each reading starts the unit afresh, with a standard INQUIRY.
  const auto readings = [&watch](std::size_t count) {
    watch.errorBy("scsi> cdb 12 00 00 00 60 00", count, std::chrono::seconds(10));
  };
  readings(4);
  ok({"sim", "load", "ie:0", "MAIL01"});  // the owner, beside the reader
  readings(8);
  watch.signal(SIGINT);
  const ToolResult ended = watch.wait();
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  std::vector<std::string> printed;
  for (const std::string& line : lines(ended.out)) printed.push_back(line.substr(line.find(' ') + 1));
  const std::vector<std::string> expected = {"unit attention 28h/01h: import or export element accessed",
                                             "ie:0 put in: MAIL01"};
  EXPECT_EQ(printed, expected) << "the power-on the first reading met is no news, nor is it at each reading after";
}

TEST_F(StateFileRules, AReadOnlyMountWithoutALockFileIsReadWithoutTheLock) {
  ok({"sim", "create", "--slots", "4", "--media", "2"});
  // The tool cannot make the lock file again on a read-only mount, so the look has to go on
  // without one instead of failing.
  std::filesystem::remove(statePath_.string() + ".tqchanger-lock");
  const ToolResult result = runOnReadOnlyMount({"status"});
  if (result.exitCode == kNoMountNamespace) GTEST_SKIP() << "cannot mount a read-only file system here";
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("slot:1       full   TQ0002"), std::string::npos) << result.out;
}

// ---- creation ------------------------------------------------------------------

TEST_F(StateFileRules, AMissingSimFileIsCreatedOnlyBySimCreateAndReset) {
  // Looks and changes alike, and even the sim verbs that fill or alter a library, must not bring
  // one into being.
  const std::vector<std::vector<std::string>> verbs = {
      {"status"}, {"params"}, {"info"}, {"ready"}, {"move", "slot:0", "slot:1"}, {"lock"},
      {"sim", "load", "slot:0", "X"}, {"sim", "unload", "slot:0"}, {"sim", "fault", "set", "door-open"},
      {"sim", "show"}};
  for (const auto& args : verbs) {
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 6) << args[0] << "\n" << result.err;
    EXPECT_NE(result.err.find(hint(statePath_)), std::string::npos) << args[0] << ": " << result.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(library_)) << "something was created";
  ok({"sim", "reset"});
  EXPECT_TRUE(std::filesystem::exists(statePath_));
  // Removed so that the create has to make the file itself; with the file from the reset still
  // there it would be refused for want of --force.
  std::filesystem::remove(statePath_);
  ok({"sim", "create"});
  EXPECT_TRUE(std::filesystem::exists(statePath_));
}

// The default device is made on first use; only a look at it makes nothing.
TEST_F(StateFileRules, TheDefaultLibraryIsCreatedOnFirstUseButNotBySimShow) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  // Copied at once, because setenv may invalidate the string that getenv returned.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  const std::filesystem::path home = directory_ / "xdg";
  ::setenv("XDG_STATE_HOME", home.c_str(), 1);
  // No device is named, so the tool falls back to its default library below XDG_STATE_HOME.
  const ToolResult shown = runTool({"sim", "show"}, directory_);
  // Looked up before the status command runs, which is expected to create that directory.
  const bool madeByShow = std::filesystem::exists(home);
  const ToolResult status = runTool({"status"}, directory_);
  // Later tests in this process inherit the environment, so the variable goes back to its old
  // value, or is removed if it had none.
  if (old) {
    ::setenv("XDG_STATE_HOME", old->c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("(not created yet)"), std::string::npos) << shown.out;
  EXPECT_FALSE(madeByShow) << "sim show created " << home;
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_TRUE(std::filesystem::exists(home / "tqchanger" / "sim.json"));
}

// ---- links, mode and owner, size ------------------------------------------------

TEST_F(StateFileRules, ASymbolicLinkIsFollowedToTheFileItNames) {
  std::filesystem::create_directory(library_ / "real");
  std::filesystem::create_symlink("real/target.json", statePath_);  // relative to the link's directory
  const std::filesystem::path target = library_ / "real" / "target.json";
  ok({"sim", "create", "--slots", "6", "--media", "1"});
  ok({"sim", "load", "slot:5", "LINKED"});
  EXPECT_TRUE(std::filesystem::is_symlink(statePath_)) << "the link was replaced";
  // slot:5 is address 0x1005. Reading through the target's own name shows that the save reached
  // the real file.
  EXPECT_EQ(mediaOf(nlohmann::json::parse(readFile(target)))[0x1005], "LINKED") << "the target was not updated";
  EXPECT_TRUE(std::filesystem::exists(target.string() + ".tqchanger-lock"));
  EXPECT_FALSE(std::filesystem::exists(statePath_.string() + ".tqchanger-lock")) << "the link's name has a lock";
  EXPECT_EQ(jsonOf({"sim", "show"})["stateFile"], target.string());

  // Both names are one library under one lock.
  sim::Session holder(target);
  const ToolResult waited = run({"--lock-timeout", "0.2", "status"});
  EXPECT_EQ(waited.exitCode, 6) << waited.err;
  EXPECT_NE(waited.err.find("still locked by process " + std::to_string(::getpid())), std::string::npos)
      << waited.err;
}

TEST_F(StateFileRules, SavingKeepsTheModeAndOwnerOfTheFile) {
  ok({"sim", "create"});
  EXPECT_EQ(modeOf(statePath_), 0600u) << "a new state file is private";
  // Differs from the 0600 of a new file, so a save that put a fresh file in place without copying
  // the mode would show.
  std::filesystem::permissions(statePath_, std::filesystem::perms(0640));
  const bool root = ::geteuid() == 0;
  // Giving a file to another user takes root's rights; otherwise the test checks just the mode and
  // the group.
  if (root) {
    ASSERT_EQ(::chown(statePath_.c_str(), kNobody, kNobody), 0);
  }
  // slot:22 is address 0x1016, as 22 is 16h.
  ok({"sim", "load", "slot:22", "KEPT"});
  EXPECT_EQ(mediaOf(state())[0x1016], "KEPT");
  EXPECT_EQ(modeOf(statePath_), 0640u);
  struct stat status {};
  ASSERT_EQ(::stat(statePath_.c_str(), &status), 0);
  if (root) {
    EXPECT_EQ(status.st_uid, kNobody) << "the owner was not kept";
  }
  EXPECT_EQ(status.st_gid, root ? kNobody : ::getegid()) << "the group was not kept";
}

TEST_F(StateFileRules, AnOversizedStateFileIsRefusedBeforeItIsRead) {
  // 65 MiB, or 68157440 bytes: one MiB above the limit named in the message.
  constexpr std::uintmax_t kSize = 65u << 20;
  // A lone brace is not valid JSON, so a tool that read the file first would complain about its
  // content and not about its size.
  writeFile(statePath_, "{");
  std::filesystem::resize_file(statePath_, kSize);  // sparse: no disk spent
  const ToolResult result = run({"status"});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_NE(result.err.find(statePath_.string() + ": 65.0 MiB (" + std::to_string(kSize) +
                            " bytes) is more than a state file can be (64 MiB); it was not read"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(std::filesystem::file_size(statePath_), kSize) << "the file was changed";
}

// ---- the lock --------------------------------------------------------------------

TEST_F(StateFileRules, LockTimeoutBoundsTheWaitForAnotherCommand) {
  ok({"sim", "create"});
  // inf and nan are accepted by the usual conversions to floating point but bound no wait, and 1e7
  // is a proper number above the limit of 1000000. The empty text must not pass as 0.
  for (const char* seconds : {"-1", "abc", "inf", "nan", "1e7", ""}) {
    const ToolResult refused = run({"--lock-timeout", seconds, "status"});
    EXPECT_EQ(refused.exitCode, 2) << seconds;
    EXPECT_EQ(lines(refused.err).at(0), "tqchanger: --lock-timeout: \"" + std::string(seconds) +
                                            "\" is not a number of seconds from 0 to 1000000");
  }
  // Held until the end of the test, so the command below can end only by running out of time.
  sim::Session holder(statePath_);
  const ToolResult result = run({"--lock-timeout", "0.3", "sim", "load", "slot:22", "LATE"});
  EXPECT_EQ(result.exitCode, 6) << result.err;
  EXPECT_NE(result.err.find(statePath_.string() + ".tqchanger-lock: still locked by process " +
                            std::to_string(::getpid()) + " after 0.3 s"),
            std::string::npos)
      << result.err;
}

// mtx has no lock wait: tqmtx takes tqchanger's option, and for software that
// runs mtx with a command line of its own, a variable.
TEST_F(StateFileRules, TqmtxTakesTheLockWaitAsAnOptionOrFromItsEnvironment) {
  ok({"sim", "create"});
  const std::string device = "sim:" + statePath_.string();
  const std::string stillLocked = "tqmtx: cannot open the simulated library: " + statePath_.string() +
                                  ".tqchanger-lock: still locked by process " + std::to_string(::getpid()) +
                                  " after 0.2 s\n";
  sim::Session holder(statePath_);
  const struct {
    const char* name;
    std::vector<std::string> args;
    Environment environment;
    std::string err;
  } cases[] = {
      {"option", {"--lock-timeout", "0.2", "-f", device, "load", "1"}, {}, stillLocked},
      {"option with its value after =", {"-f", device, "--lock-timeout=0.2", "load", "1"}, {}, stillLocked},
      {"variable", {"-f", device, "status"}, {{"TQMTX_LOCK_TIMEOUT", "0.2"}}, stillLocked},
      {"the option before the variable", {"--lock-timeout", "0.2", "status"},
       {{"TQMTX_LOCK_TIMEOUT", "1000"}, {"CHANGER", device}}, stillLocked},
      {"an option that is no number", {"-f", device, "--lock-timeout", "soon", "status"}, {},
       "tqmtx: --lock-timeout: \"soon\" is not a number of seconds from 0 to 1000000\n"},
      {"a variable that is no number", {"-f", device, "status"}, {{"TQMTX_LOCK_TIMEOUT", "-3"}},
       "tqmtx: TQMTX_LOCK_TIMEOUT: \"-3\" is not a number of seconds from 0 to 1000000\n"},
  };
  for (const auto& c : cases) {
    // A tqmtx that does not take the bound would wait for the holder for ever.
    std::vector<std::string> bounded{"/usr/bin/timeout", "10", TQMTX_BINARY};
    bounded.insert(bounded.end(), c.args.begin(), c.args.end());
    Environment environment = c.environment;
    environment.try_emplace("CHANGER", std::nullopt);
    const ToolResult result = runProgram(bounded, directory_, environment);
    EXPECT_EQ(result.exitCode, 1) << c.name << (result.exitCode == 124 ? ": still waiting after 10 s" : "");
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
}

// Runs the tool with its standard error on a terminal, which a person would read.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // Leaving early keeps pid_ at -1, which wait() reports as a failed start.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    // Kept open here too, so that what the tool wrote stays readable after it ends.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    std::vector<std::string> argv{TQCHANGER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The terminal replaces standard error alone; input and output go to /dev/null, so what is
    // read from the master is the tool's error text.
    posix_spawn_file_actions_adddup2(&actions, slave_, STDERR_FILENO);
    // The process number is not to be relied on after a failed spawn, so it is set back to the
    // value that wait() checks for.
    if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TerminalRun() {
    // Descriptors that were not opened are still -1 and are passed over.
    for (int fd : {master_, slave_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // The exit code and what the tool wrote to the terminal.
  std::pair<int, std::string> wait() {
    int status = 0;
    // The tool is waited for before the terminal is read, so the text is complete by then.
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return {-1, "could not run tqchanger on a terminal"};
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[512];
    // The slave is still open in this process, so an emptied terminal would block the read instead
    // of ending it. As the master is set not to block, the read returns -1 there and the loop
    // stops.
    for (ssize_t got; (got = ::read(master_, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
};

TEST_F(StateFileRules, AWaitOnATerminalIsToldAfterASecond) {
  ok({"sim", "create"});
  // An optional, so that the lock can be released in the middle of the test; the session is built
  // in place, without a copy or a move.
  std::optional<sim::Session> holder(std::in_place, statePath_);
  TerminalRun tool(withDevice({"status"}));
  // Half a second more than the notice takes leaves the tool time to start and to print it.
  std::this_thread::sleep_for(sim::kLockWaitNotice + std::chrono::milliseconds(500));
  // Must come before wait(): no lock timeout was given, so the tool ends only after the lock is
  // free.
  holder.reset();
  const auto [exitCode, terminal] = tool.wait();
  EXPECT_EQ(exitCode, 0) << terminal;
  EXPECT_NE(terminal.find("tqchanger: waiting for the library lock held by process " + std::to_string(::getpid())),
            std::string::npos)
      << terminal;
}

// ---- leftovers of killed writers --------------------------------------------------

TEST_F(StateFileRules, TheNextCommandThatMayWriteRemovesAKilledWritersTemporaryFile) {
  ok({"sim", "create"});
  // A dot, the state file's name and six further characters in the manner of mkstemp, beside the
  // file itself. The name has to keep this form to be recognised as a leftover of this library.
  const std::filesystem::path leftover = library_ / ".library.json.Ab3xYz";
  writeFile(leftover, "{half a state");
  ok({"status"});  // changes nothing, but holds the lock as a writer would
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace tq::cli::test
