// SPDX-License-Identifier: Apache-2.0
// The state document and the state file: round trips, refusals of damaged or
// foreign files, and sessions of several processes on one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "sim/library.h"
#include "sim/session.h"
#include "sim/state.h"
#include "sim/state_file.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

// Saves simulated libraries as JSON, in memory and through files in a fresh temporary directory,
// and checks what comes back or which error is raised. A Session loads the file under a lock,
// hands out its library for changes and writes on commit, so most tests open one session per
// block: its end frees the lock before the next one starts. Raw reads and writes of the file go
// round the session to plant bad content or inspect the result. Forked children stand in for rival
// processes and for users without write permission. The last fixture checks the default path
// against the environment.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq-sim-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern has to be a writable string and names the
    // new directory afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    // The state directory is not made here: a session that creates the file must create it too,
    // and one test puts a plain file in its place.
    path_ = directory_ / "state" / "sim.json";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  void write(const std::string& content) {
    std::filesystem::create_directories(path_.parent_path());
    // The temporary stream closes at the end of the statement, so the content has reached the file
    // when write returns.
    std::ofstream(path_) << content;
  }
  std::string read() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The StateFileError message of opening a session on the file.
  std::string openingError() const {
    return errorOf<StateFileError>([&] { Session session(path_); });
  }

  std::filesystem::path directory_;
  std::filesystem::path path_;
};

SessionOptions lookOnly() {
  SessionOptions options;
  options.readOnly = true;
  return options;
}

// A library with something of everything the state holds.
SimulatedLibrary busyLibrary() {
  LibraryConfig config;
  config.capabilities.rotate = true;
  config.drives = {DriveIdentity{"DV", "DP", "SER0", std::nullopt, 2}};
  // Fractions such as 2.5 here and 0.25 below would show up as a difference if durations were
  // saved in whole seconds.
  config.timing.seconds[static_cast<std::size_t>(RobotWork::Inventory)] = 2.5;
  config.timing.speed = 4;
  SimulatedLibrary library(config);
  library.loadMedium(0x1000, "A00001");
  library.loadMedium(0x1001, "");
  library.loadMedium(0x0010, "IMPORT");
  run(library, moveCdb(0, 0x1000, 0x0100, true));
  run(library, preventCdb(true));
  library.setException(0x1003, AdditionalSense{0x30, 0x83});
  // Faults are armed after the robot commands, because they would act on those commands. With
  // refuseCommands already at 4 the move would be refused, and drive 0x0100 would get no medium
  // from it.
  library.faults().set(Condition::DoorOpen);
  library.faults().set(Condition::AbortedMove);
  library.faults().unitAttentions = {UnitAttention::ModeParametersChanged, UnitAttention::PowerOn};
  library.faults().refuseCommands = 4;
  library.faults().shortTransferBytes = 7;
  library.faults().busyCommands = 2;
  library.faults().set(Condition::Reserved);
  library.faults().slow[static_cast<std::size_t>(RobotWork::Move)] = 0.25;
  library.becomeReadyIn(120);
  // The drive holds the medium moved from 0x1000. That matters for the round trip, since
  // loadedDrives may name only drives that hold a medium.
  library.setLoaded(0x0100, true);
  return library;
}

TEST(StateDocument, RoundTripKeepsEverything) {
  const SimulatedLibrary library = busyLibrary();
  const nlohmann::json json = library.toJson();
  EXPECT_EQ(json["format"], kStateFormat);
  EXPECT_EQ(json["version"], kStateVersion);
  // Going through text and not just the json object also exposes what would be lost in writing and
  // parsing.
  const SimulatedLibrary copy = SimulatedLibrary::fromJson(nlohmann::json::parse(json.dump()));
  EXPECT_EQ(copy.state(), library.state());
}

TEST(StateDocument, OpenImportExportElementsSurvive) {
  SimulatedLibrary library;
  // Action code 0 opens the element. busyLibrary leaves its elements closed, so this flag needs
  // its own round trip.
  ASSERT_TRUE(run(library, openCloseCdb(0x0010, 0)).good());
  EXPECT_TRUE(SimulatedLibrary::fromJson(library.toJson()).inventory().find(0x0010)->open);
}

struct BadDocument {
  const char* name;
  // Edits a valid document in place. The table's lambdas capture nothing, which lets them convert
  // to this plain function pointer.
  void (*spoil)(nlohmann::json&);
  // A part of the expected error, not the whole text.
  const char* message;
  friend void PrintTo(const BadDocument& c, std::ostream* os) { *os << c.name; }
};

class RefusedDocument : public ::testing::TestWithParam<BadDocument> {};

TEST_P(RefusedDocument, NamesWhatIsWrong) {
  // Starting from a valid document leaves the row's edit as the one thing to complain about.
  nlohmann::json json = SimulatedLibrary().toJson();
  GetParam().spoil(json);
  const std::string error = errorOf<ConfigError>([&] { (void)SimulatedLibrary::fromJson(json); });
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The rows rely on the default library having media: entry 1 is sent to 0x1000, and the error
// expected at that entry means entry 0 is already there. Messages print addresses in decimal in
// places, so 0x1000 appears as 4096. BadConfig moves the storage range down to 0, where it runs
// into another range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDocument,
    ::testing::Values(
        BadDocument{"NoMarker", [](nlohmann::json& j) { j.erase("format"); }, kForeignStateMessage},
        BadDocument{"OtherMarker", [](nlohmann::json& j) { j["format"] = "something else"; }, kForeignStateMessage},
        BadDocument{"NotAnObject", [](nlohmann::json& j) { j = nlohmann::json::array({1}); }, kForeignStateMessage},
        BadDocument{"NewerVersion", [](nlohmann::json& j) { j["version"] = 2; }, "state version 2 is not supported"},
        BadDocument{"MediumNowhere", [](nlohmann::json& j) { j["media"][0]["address"] = 0x7777; },
                    "state.media[0].address: no element has this address"},
        BadDocument{"TwoMediaInOneElement", [](nlohmann::json& j) { j["media"][1]["address"] = 0x1000; },
                    "state.media[1].address: element holds two media"},
        BadDocument{"MediumWithoutAddress", [](nlohmann::json& j) { j["media"][0].erase("address"); },
                    "state.media[0].address: missing"},
        BadDocument{"BadTag", [](nlohmann::json& j) { j["media"][0]["tag"] = "TWO WORDS"; }, "not a volume tag"},
        BadDocument{"LoadedSlot", [](nlohmann::json& j) { j["loadedDrives"] = {0x1000}; },
                    "state.loadedDrives: 4096 is no drive that holds a medium"},
        BadDocument{"StoppedClock", [](nlohmann::json& j) { j["config"]["timing"] = {{"speed", 0}}; },
                    "the speed is not above 0"},
        BadDocument{"OpenSlot", [](nlohmann::json& j) { j["openImportExport"] = {0x1000}; },
                    "4096 is no import/export element"},
        BadDocument{"UnknownFault", [](nlohmann::json& j) { j["faults"]["conditions"] = {"on-fire"}; },
                    "unknown name \"on-fire\""},
        BadDocument{"UnknownTopLevelKey", [](nlohmann::json& j) { j["extra"] = 1; }, "unknown key \"extra\""},
        BadDocument{"BadConfig", [](nlohmann::json& j) { j["config"]["elements"]["storage"]["first"] = 0; },
                    "overlap"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StateFile, AMissingFileStartsTheDefaultLibraryAndCommitCreatesIt) {
  {
    Session session(path_);
    EXPECT_TRUE(session.created());
    EXPECT_EQ(session.library().state(), SimulatedLibrary().state());
    // Nothing was changed, yet the commit writes, because the file does not exist so far.
    EXPECT_TRUE(session.commit());
  }
  EXPECT_TRUE(std::filesystem::exists(path_));
  Session again(path_);
  EXPECT_FALSE(again.created());
  // Loading a saved document must not count as a change, or sessions that merely look would
  // rewrite the file.
  EXPECT_FALSE(again.changed());
  EXPECT_EQ(again.library().state(), SimulatedLibrary().state());
}

TEST_F(StateFile, CommitWritesOnlyWhenSomethingChanged) {
  { Session(path_).commit(); }
  // A commit renames a new file over the old one, so a different inode number gives away a rewrite
  // even if the content is the same.
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  {
    Session session(path_);
    ASSERT_TRUE(run(session.library(), testUnitReadyCdb()).good());
    ASSERT_TRUE(run(session.library(), readElementStatusCdb(0, 0, 100, 4096), 4096).good());
    EXPECT_FALSE(session.commit()) << "questions change nothing";
  }
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file was not replaced";
  {
    Session session(path_);
    ASSERT_TRUE(run(session.library(), moveCdb(0, 0x1000, 0x0100)).good());
    EXPECT_TRUE(session.commit());
  }
  // The temporary session lives to the end of the statement, which keeps the element that find
  // points to valid while full is called.
  EXPECT_TRUE(Session(path_).library().inventory().find(0x0100)->full());
}

TEST_F(StateFile, ASessionThatMayWriteRemovesWhatKilledWritersLeftBehind) {
  { Session(path_).commit(); }
  const auto directory = path_.parent_path();
  // The two names share the prefix .sim.json. and differ in what follows: six letters and digits
  // here, a longer ending with a dot in it for the unrelated file.
  const auto leftover = directory / ("." + path_.filename().string() + ".Ab3xYz");
  const auto unrelated = directory / ("." + path_.filename().string() + ".notmine.txt");
  std::ofstream(leftover) << "{half a state";
  std::ofstream(unrelated) << "kept";
  { Session reader(path_, lookOnly()); }
  // The reader has to go first. After the writing session the leftover is gone, and this check
  // could no longer tell the two apart.
  EXPECT_TRUE(std::filesystem::exists(leftover)) << "a reader cannot know that no write is under way";
  { Session session(path_); }  // commits nothing: the lock alone tells that no write is under way
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(unrelated)) << "only names of the temporary-file pattern are removed";
}

TEST_F(StateFile, AChainOfSymbolicLinksLeadsToTheFileThatIsLockedAndReplaced) {
  const auto real = directory_ / "real" / "library.json";
  std::filesystem::create_directories(real.parent_path());
  std::filesystem::create_directories(path_.parent_path());
  const auto middle = directory_ / "middle.json";
  std::filesystem::create_symlink(real, middle);               // absolute
  // The target is resolved from the state directory, so ../middle.json leads to middle.json in
  // directory_, and from there to real/library.json, which does not exist yet.
  std::filesystem::create_symlink("../middle.json", path_);    // relative to the link's directory
  {
    Session session(path_);
    EXPECT_EQ(session.path(), real) << "a missing target is created where the links lead";
    session.library().loadMedium(0x0010, "LINKED");
    session.commit();
  }
  // Renaming the new file onto path_ itself would put a plain file where the link was and leave
  // the real target without the change.
  EXPECT_TRUE(std::filesystem::is_symlink(path_) && std::filesystem::is_symlink(middle)) << "a link was replaced";
  EXPECT_TRUE(readStateFile(real).inventory().find(0x0010)->full());
  // The lock sits beside the final target, so sessions that arrive through different links, or
  // directly, meet at one lock file.
  EXPECT_TRUE(std::filesystem::exists(lockPathOf(real)));
  EXPECT_FALSE(std::filesystem::exists(lockPathOf(path_)) || std::filesystem::exists(lockPathOf(middle)));
}

TEST_F(StateFile, AMissingFileThatIsNotToBeCreatedIsRefusedAndNothingIsMade) {
  SessionOptions existing;
  existing.createMissing = false;
  const std::string error = errorOf<MissingStateFile>([&] { Session session(path_, existing); });
  EXPECT_EQ(error, path_.string() + ": no such state file");
  {
    Session look(path_, lookOnly());
    // For a read-only session created tells that no file was found; the default library it offers
    // exists in memory alone.
    EXPECT_TRUE(look.created());
  }
  EXPECT_FALSE(std::filesystem::exists(path_.parent_path())) << "not even the directory or the lock file";
}

TEST_F(StateFile, AFileAboveTheLimitIsRefusedBeforeItIsRead) {
  write("{");
  // The file is one byte over the limit and would not parse either, since zeros follow the brace.
  // The size message therefore shows which check came first. The size rounds to 64.0 MiB, so the
  // exact byte count is expected beside it.
  std::filesystem::resize_file(path_, kMaxStateFileBytes + 1);  // sparse
  EXPECT_EQ(openingError(), path_.string() + ": 64.0 MiB (" + std::to_string(kMaxStateFileBytes + 1) +
                                " bytes) is more than a state file can be (64 MiB); it was not read");
}

// A child process holds the lock until the parent closes the pipe.
class HeldLock {
 public:
  // Returns once the child has the lock or has failed to get it. If a pipe cannot be made, the pid
  // stays -1, which callers can check.
  explicit HeldLock(const std::filesystem::path& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(release[1]);  // else the child would keep its own release from ever coming
      ::close(ready[0]);
      char byte = 0;
      {
        // The byte is sent after the session is open, so its arrival proves that the lock is held.
        // The inner block ends the session before _exit, which runs no destructors.
        Session session(path);
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        // Nothing is ever written to this pipe. The read blocks until the parent's end closes and
        // then returns 0, which also happens if the parent dies.
        while (::read(release[0], &byte, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    release_ = release[1];
    ::close(release[0]);
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end by now, so a child that dies early causes an end of
    // file here instead of an endless wait.
    if (::read(ready[0], &byte, 1) != 1) holder_ = -1;
    ::close(ready[0]);
  }
  // The pipe is closed before the wait, because the child stays until it sees that end of file;
  // the other order would hang. After waitpid the lock is free again.
  ~HeldLock() {
    ::close(release_);
    if (holder_ > 0) ::waitpid(holder_, nullptr, 0);
  }
  // Positive when the child holds the lock, and -1 when the pipe, the fork or the child's session
  // failed.
  pid_t pid() const { return holder_; }

 private:
  pid_t holder_ = -1;
  int release_ = -1;
};

TEST_F(StateFile, AWaitForTheLockIsToldOnceAndEndsAtItsBound) {
  { Session(path_).commit(); }
  HeldLock held(path_);
  ASSERT_GT(held.pid(), 0);
  std::vector<std::optional<long>> told;
  SessionOptions options;
  options.lockTimeout = std::chrono::milliseconds(1200);
  // The holder is optional because it cannot always be named: with the earlier lock file, a test
  // below expects the words "another process" in place of a pid.
  options.onLockWait = [&](std::optional<long> holder) { told.push_back(holder); };
  const std::string error = errorOf<StateFileError>([&] { Session session(path_, options); });
  EXPECT_EQ(error,
            lockPathOf(path_).string() + ": still locked by process " + std::to_string(held.pid()) + " after 1.2 s");
  // A single entry shows that the wait of 1.2 s was announced once and not repeated while it
  // lasted.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::optional<long>(held.pid()));
}

// A process that may read the state but not replace it: as root, the nobody
// user in a child; otherwise the write bits are taken away.
class ReadOnlyFile : public StateFile {
 protected:
  void SetUp() override {
    StateFile::SetUp();
    { Session(path_).commit(); }
    // mkdtemp makes the directory with mode 0700, which would stop the nobody user before it got
    // to the file. 0711 lets others pass through without listing it.
    std::filesystem::permissions(directory_, std::filesystem::perms(0711));
    // Replacing a file by rename takes write permission on its directory, not on the file, so the
    // directory has to lose its write bits as well. The commit above comes first because it still
    // needs them.
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms(0555));
    std::filesystem::permissions(path_, std::filesystem::perms(0444));
  }
  void TearDown() override {
    // An owner other than root cannot delete entries from a directory without write permission, so
    // the bits come back before the base class removes the tree.
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    StateFile::TearDown();
  }
  // Runs the check in a child as such a reader; its exit code is the check's answer.
  int asReader(int (*check)(const std::filesystem::path&)) const {
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights.
    const pid_t child = ::fork();
    if (child == 0) {
      // The group goes first: once the user id is no longer root, setgid would be denied. Exit
      // code 100 reports that the switch failed.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
      // An exception must not leave this block, or the child would carry on as a second copy of
      // the test program.
      try {
        ::_exit(check(path_));
      } catch (...) {
        ::_exit(101);
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 200 stands for a child that did not exit by itself, apart from the check's answers 0 to 3
    // and the codes 100 and 101.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }
};

// 0: read-only, loaded, unchanged commits nothing, a change is refused.
int readsAndRefusesChanges(const std::filesystem::path& path) {
  SessionOptions options;
  // Kept short because the check also runs against a held lock. The wait then ends in an
  // exception, which asReader reports as 101.
  options.lockTimeout = std::chrono::milliseconds(100);
  Session session(path, options);
  // readOnly was not requested in the options: the session has to find out for itself that it may
  // not write, and give the reason.
  if (!session.readOnly() || session.readOnlyReason().find("may not write it") == std::string::npos) return 1;
  if (session.commit()) return 2;
  // The change goes through in memory; it is the commit that throws. Answer 3 means that it did
  // not, or gave another message.
  session.library().loadMedium(0x0010, "NOPE");
  const std::string error = errorOf<StateFileError>([&] { session.commit(); });
  return error.find("the change is not saved") != std::string::npos ? 0 : 3;
}

TEST_F(ReadOnlyFile, TakesTheSharedLockWhenItCanOpenTheLockFile) {
  std::filesystem::permissions(path_.string() + ".tqchanger-lock", std::filesystem::perms(0444));
  EXPECT_EQ(asReader(readsAndRefusesChanges), 0);
  HeldLock writer(path_);
  EXPECT_EQ(asReader(readsAndRefusesChanges), 101) << "a reader with the shared lock waits for the writer";
}

TEST_F(ReadOnlyFile, ReadsWithoutALockWhenItCannotOpenTheLockFile) {
  std::filesystem::permissions(path_.string() + ".tqchanger-lock", std::filesystem::perms::none);
  HeldLock writer(path_);
  // The writer holds the lock as in the test before, but a reader that cannot open the lock file
  // does not wait for it, so 0 is expected instead of 101.
  EXPECT_EQ(asReader(readsAndRefusesChanges), 0);
}

TEST_F(StateFile, AConsumedFaultIsAChangeThatPersists) {
  {
    Session session(path_);
    session.library().faults().unitAttentions = {UnitAttention::PowerOn};
    session.library().faults().refuseCommands = 1;
    session.commit();
  }
  {
    Session session(path_);
    // The refused command must leave the unit attention pending, so that the second command still
    // finds it and reports it.
    EXPECT_EQ(run(session.library(), testUnitReadyCdb()).result.error, TransportError::Refused);
    EXPECT_EQ(run(session.library(), testUnitReadyCdb()).senseKey(), sense_key::kUnitAttention);
    // Both faults are used up by now. If that were not saved, the next process would meet them
    // again.
    EXPECT_TRUE(session.commit());
  }
  EXPECT_EQ(Session(path_).library().faults(), Faults{});
}

TEST_F(StateFile, UncommittedChangesAreDropped) {
  { Session(path_).commit(); }
  {
    Session session(path_);
    session.library().loadMedium(0x0010, "LOST");
  }
  EXPECT_FALSE(Session(path_).library().inventory().find(0x0010)->full());
}

TEST_F(StateFile, RoundTripOfABusyLibraryThroughTheFile) {
  const SimulatedLibrary library = busyLibrary();
  {
    Session session(path_);
    // Assigning the whole library still has to be seen as a change, although no single operation
    // was made through the session.
    session.library() = library;
    session.commit();
  }
  EXPECT_EQ(readStateFile(path_).state(), library.state());
  EXPECT_EQ(nlohmann::json::parse(read()), library.toJson()) << "the file is the document";
}

TEST_F(StateFile, ADamagedFileIsReportedByNameAndLeftAlone) {
  // The text breaks off inside an array but already carries the format marker, and is expected to
  // count as damaged. The password-style text further down is not JSON either, yet it is expected
  // to count as foreign.
  write("{\"format\": \"tqchanger simulated library\", \"version\": 1, \"media\": [");
  const std::string error = errorOf<DamagedStateFile>([&] { Session session(path_); });
  EXPECT_EQ(error, path_.string() + ": not valid JSON: the file ends at line 1 before the document does");
  EXPECT_EQ(read().back(), '[') << "the damaged file is not replaced";
  EXPECT_FALSE(std::filesystem::exists(lockPathOf(path_))) << "a file that does not read gets no lock file";
}

TEST_F(StateFile, ADamagedFileIsReplacedOnlyWhenAskedTo) {
  // This is valid JSON with the right marker; the fault is the boolean where the version number
  // belongs.
  write("{\"format\": \"tqchanger simulated library\",\n \"version\": true}");
  SessionOptions replacing;
  replacing.replaceDamaged = true;
  {
    Session session(path_, replacing);
    // A file was there, so the session is not a created one, even though it starts from the
    // default library. What was wrong is kept in damage, without the path.
    EXPECT_FALSE(session.created());
    EXPECT_EQ(session.damage(), "state.version: expected an integer");
    EXPECT_EQ(session.library().state(), SimulatedLibrary().state());
    // The library is untouched, but the commit still has to write, since the damaged file does not
    // hold this state.
    EXPECT_TRUE(session.commit());
  }
  EXPECT_EQ(readStateFile(path_).state(), SimulatedLibrary().state());
  EXPECT_EQ(Session(path_, replacing).damage(), "");
}

// Another program's file, next to which another program's lock file may be
// usual: nothing is made beside it.
TEST_F(StateFile, AFileThatIsNoStateGetsNoLockFileBesideIt) {
  write("root:x:0:0:root:/root:/bin/bash\n");
  SessionOptions replacing;
  // Permission to replace damaged files does not extend to files that are no state at all, so the
  // same refusal is expected as without it.
  replacing.replaceDamaged = true;
  EXPECT_EQ(errorOf<StateFileError>([&] { Session session(path_, replacing); }),
            path_.string() + ": not a tqchanger simulated library state file");
  for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path())) {
    EXPECT_EQ(entry.path(), path_) << "made beside it";
  }
}

// A command of an earlier version locks "<path>.lock": where that file is there,
// a session waits for it too, and holds it.
TEST_F(StateFile, TheLockFileOfEarlierVersionsIsTakenWhereItIsThere) {
  { Session(path_).commit(); }
  const std::filesystem::path earlier = path_.string() + ".lock";
  { Session session(path_); }
  EXPECT_FALSE(std::filesystem::exists(earlier)) << "the earlier lock file is never made";
  std::ofstream(earlier).close();
  const int fd = ::open(earlier.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so this descriptor conflicts with the one a
  // session opens even within one process. The test can play the other process without a fork.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  SessionOptions bounded;
  bounded.lockTimeout = std::chrono::milliseconds(200);
  EXPECT_EQ(errorOf<StateFileError>([&] { Session session(path_, bounded); }),
            earlier.string() + ": still locked by another process after 0.2 s");
  ::flock(fd, LOCK_UN);
  {
    Session session(path_);
    // The attempt does not block and must fail while the session lives. The same call after the
    // block must succeed, which shows that the session let go.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the session does not hold the earlier lock";
  }
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(StateFile, AForeignJsonFileIsNotTakenForAState) {
  // Well-formed JSON is not enough: without the format marker the file is foreign, not damaged.
  write(R"({"name": "some other program's settings"})");
  EXPECT_EQ(openingError(), path_.string() + ": not a tqchanger simulated library state file");
}

TEST_F(StateFile, AnEmptyFileIsDamaged) {
  write("");
  // rfind with position 0 tests for a prefix, so just the path is pinned down and the rest of the
  // message is left open.
  EXPECT_EQ(openingError().rfind(path_.string() + ": ", 0), 0u);
}

TEST_F(StateFile, InvalidContentNamesFileAndKey) {
  nlohmann::json json = SimulatedLibrary().toJson();
  json["media"][0]["address"] = 5;
  write(json.dump());
  // The message is the one from the MediumNowhere row, with the path put in front.
  EXPECT_EQ(openingError(), path_.string() + ": state.media[0].address: no element has this address");
}

TEST_F(StateFile, ReadingWithoutTheLockNeedsAFile) {
  // Unlike a session, this function does not fall back to the default library when the file is
  // missing.
  EXPECT_THROW(readStateFile(path_), StateFileError);
}

TEST_F(StateFile, ADirectoryThatCannotBeMadeIsAnErrorNamingTheFile) {
  std::ofstream(directory_ / "state") << "a file where the directory should be";
  EXPECT_EQ(openingError().rfind(path_.string() + ": cannot create its directory", 0), 0u) << openingError();
  EXPECT_THROW(writeStateFile(path_, SimulatedLibrary()), StateFileError);
}

// Two processes each add media one session at a time; with the lock none of
// their updates may be lost and the file never holds a half-written state.
TEST_F(StateFile, TwoProcessesLoseNoUpdates) {
  constexpr int kProcesses = 2;
  constexpr int kRounds = 40;
  {
    LibraryConfig config;
    // There are 2 * 40 + 10 = 90 slots for 80 media. Even before the last load 79 are full and 11
    // free, so the two searches below find a slot and need no check for the end.
    config.range(ElementType::Storage).count = kProcesses * kRounds + 10;
    Session session(path_);
    session.library().reconfigure(config);
    session.commit();
  }
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        for (int round = 0; round < kRounds; ++round) {
          // A new session per round makes reading, changing and saving one locked step. Without
          // the lock both processes could load the same slot, and the later commit would wipe out
          // the earlier one.
          Session session(path_);
          SimulatedLibrary& library = session.library();
          const auto slots = library.inventory().of(ElementType::Storage);
          const auto empty = std::find_if(slots.begin(), slots.end(), [](const Element& e) { return !e.full(); });
          library.loadMedium(empty->address, "P" + std::to_string(process) + "R" + std::to_string(round));
          // A robot move inside the same session must be saved with it.
          const auto next = std::find_if(empty + 1, slots.end(), [](const Element& e) { return !e.full(); });
          // The search for next began behind empty, so the slot just filled cannot be picked as
          // the destination. Exit status 2 marks a failed move, and 1 an exception.
          if (!run(library, moveCdb(0, empty->address, next->address)).good()) status = 2;
          session.commit();
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  const SimulatedLibrary final = readStateFile(path_);
  std::set<std::string> tags;
  for (const Element& element : final.inventory().all()) {
    if (element.full()) {
      // insert reports false for a tag already seen, so a medium that shows up in two elements is
      // caught here.
      EXPECT_TRUE(tags.insert(element.medium->tag).second) << element.medium->tag;
    }
  }
  // 2 * 40 = 80 tags in all; a lost update would leave fewer.
  EXPECT_EQ(tags.size(), std::size_t{kProcesses * kRounds});
  EXPECT_EQ(tags.count("P0R39") + tags.count("P1R39"), 2u);
  // Temporary files of the 81 commits must be gone as well, leaving the state file and its lock
  // file.
  for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "sim.json" || name == "sim.json.tqchanger-lock") << "left behind: " << name;
  }
}

class DefaultPath : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable is stored as nullopt, so that TearDown removes it again instead of
      // setting it to something. The value is copied because setenv may invalidate the pointer
      // from getenv.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultPath, FollowsXdgStateHomeThenHome) {
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_STATE_HOME", "/var/state", 1);
  EXPECT_EQ(defaultStatePath(), "/var/state/tqchanger/sim.json");
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
  // The XDG specification has relative paths ignored, so the result is the same as with the
  // variable unset.
  EXPECT_EQ(defaultStatePath(), "/home/someone/.local/state/tqchanger/sim.json");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(defaultStatePath(), "/home/someone/.local/state/tqchanger/sim.json");
  ::unsetenv("HOME");
  // With neither variable set there is nothing to build a path from, and an error is expected
  // rather than a fallback.
  EXPECT_THROW(defaultStatePath(), StateFileError);
}

}  // namespace
}  // namespace tq::sim::test
