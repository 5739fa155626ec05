// SPDX-License-Identifier: Apache-2.0
// Writers of the simulated library's state file killed with SIGKILL at random
// moments, also in the middle of a write: afterwards the file holds, whole, a
// state that some writer committed, the media are all there once, a killed
// writer's lock is gone, no temporary file is taken for the state, and the
// next session that may write removes the temporary files killed writers left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "sim/error.h"
#include "sim/session.h"
#include "tests/support/opcodes.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 50;
constexpr std::uint16_t kSlots = 400;
constexpr std::size_t kMedia = 300;  // a document of some 40 kB
// Kills fall within 20 ms, or within two commits where a commit takes longer
// (the sanitizer build), so that they land in every phase of a session.
constexpr auto kMinKillWindow = 20ms;
constexpr int kCommitsTimed = 3;
constexpr auto kProgressWait = 5s;
constexpr auto kWriterLifetime = 60s;  // a writer whose parent is gone stops by itself

// Each commit moves one medium, chosen by the number of commits before it.
// The writers keep that number in the pending short transfer, which a move
// neither reads nor consumes, so every committed state tells how many commits
// led to it and can be rebuilt from the first one.
std::uint32_t commitsBehind(const sim::SimulatedLibrary& library) {
  return library.faults().shortTransferBytes.value_or(0);
}

// Moves a medium from the slot the count names (or the next full one) to the next empty slot, by robot.
bool advance(sim::SimulatedLibrary& library) {
  const std::uint32_t count = commitsBehind(library);
  const auto slots = library.inventory().of(sim::ElementType::Storage);
  std::size_t from = (count * 7919u) % slots.size();
  while (!slots[from].full()) from = (from + 1) % slots.size();
  std::size_t to = (from + 1) % slots.size();
  while (slots[to].full()) to = (to + 1) % slots.size();
  const std::uint16_t source = slots[from].address, destination = slots[to].address;
  const std::array<std::uint8_t, 12> cdb = {opcode::kMoveMedium, 0, 0, 0,
                                            static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source),
                                            static_cast<std::uint8_t>(destination >> 8),
                                            static_cast<std::uint8_t>(destination), 0, 0, 0, 0};
  ScsiCommand command;
  command.cdb = cdb;
  command.timeoutSeconds = 10;
  const ScsiResult result = library.execute(command);
  library.faults().shortTransferBytes = count + 1;
  return result.error == TransportError::None && result.status == scsi::status::kGood;
}

std::multiset<std::string> media(const sim::SimulatedLibrary& library) {
  std::multiset<std::string> tags;
  for (const sim::Element& element : library.inventory().all()) {
    if (element.full()) tags.insert(element.medium->tag);
  }
  return tags;
}

// Commits one move per session until killed; exits 2 on any error.
[[noreturn]] void writeUntilKilled(const std::filesystem::path& path) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const auto end = std::chrono::steady_clock::now() + kWriterLifetime;
  try {
    while (std::chrono::steady_clock::now() < end) {
      sim::Session session(path);
      if (!advance(session.library())) {
        std::fprintf(stderr, "writer %d: the move was refused\n", ::getpid());
        ::_exit(2);
      }
      session.commit();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "writer %d: %s\n", ::getpid(), error.what());
    ::_exit(2);
  }
  ::_exit(0);
}

class StateFileUnderKill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    path_ = directory_ / "sim.json";
    sim::LibraryConfig config;
    config.range(sim::ElementType::Storage).count = kSlots;
    sim::Session session(path_);
    session.library().reconfigure(config);
    for (std::size_t i = 0; i < kMedia; ++i) {
      // A named string: GCC 12 at -O3 warns falsely (-Wrestrict) on a
      // one-character literal plus a temporary string.
      const std::string number = std::to_string(100000 + i);
      session.library().loadMedium(static_cast<std::uint16_t>(config.range(sim::ElementType::Storage).first + i),
                                   "K" + number);
    }
    session.commit();
    first_ = std::make_unique<sim::SimulatedLibrary>(session.library());
  }
  void TearDown() override {
    for (pid_t writer : writers_) {
      ::kill(writer, SIGKILL);
      ::waitpid(writer, nullptr, 0);
    }
    std::filesystem::remove_all(directory_);
  }

  pid_t startWriter() {
    const pid_t writer = ::fork();
    if (writer == 0) writeUntilKilled(path_);
    // Never a pid of 0 or below to kill later: those name whole groups of processes.
    if (writer < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    writers_.insert(writer);
    return writer;
  }

  // Kills the writer and answers what became of it: "" for death by SIGKILL.
  std::string kill(pid_t writer) {
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    writers_.erase(writer);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {};
    return "the writer ended by itself with status " + std::to_string(status);
  }

  // The count of commits in the file, read without the lock as a reader that must not wait would.
  std::uint32_t committed() const { return commitsBehind(sim::readStateFile(path_)); }

  // True once a commit beyond `count` has landed, within the wait.
  bool progressesBeyond(std::uint32_t count) const {
    const auto end = std::chrono::steady_clock::now() + kProgressWait;
    while (std::chrono::steady_clock::now() < end) {
      if (committed() > count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Times a few commits of the parent's own, which count in the sequence like any other.
  std::chrono::microseconds killWindow() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCommitsTimed; ++i) {
      sim::Session session(path_);
      advance(session.library());
      session.commit();
    }
    const std::chrono::nanoseconds commit = (std::chrono::steady_clock::now() - start) / kCommitsTimed;
    const std::chrono::nanoseconds window = std::max<std::chrono::nanoseconds>(kMinKillWindow, 2 * commit);
    return std::chrono::duration_cast<std::chrono::microseconds>(window);
  }

  // The state the first one becomes after `count` commits.
  sim::SimulatedLibrary rebuilt(std::uint32_t count) {
    while (commitsBehind(*first_) < count) advance(*first_);
    return *first_;
  }

  // The files beside the state and its lock, each of which must be a temporary state file.
  std::size_t temporariesBesideTheState() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      const std::string name = entry.path().filename().string();
      if (name == "sim.json" || name == "sim.json.tqchanger-lock") continue;
      EXPECT_EQ(name.rfind(".sim.json.", 0), 0u) << "unexpected file beside the state: " << name;
      ++count;
    }
    return count;
  }

  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::unique_ptr<sim::SimulatedLibrary> first_;  // advanced as far as the checks have needed
  std::set<pid_t> writers_;
};

// Each round starts two writers on the file and kills them at random moments:
// the second must go on committing once the first is dead, whatever the first
// was doing, and after both the file must be the whole state of the last commit.
TEST_F(StateFileUnderKill, EveryKillLeavesAWholeCommittedStateAndNoStaleLock) {
  const std::multiset<std::string> tags = media(*first_);
  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay(0, killWindow().count());
  std::uint32_t before = committed();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t first = startWriter();
    const pid_t second = startWriter();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_EQ(kill(first), "");
    ASSERT_TRUE(progressesBeyond(committed())) << "no commit after a writer was killed: its lock stayed";
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_EQ(kill(second), "");

    sim::SimulatedLibrary found;
    try {
      found = sim::readStateFile(path_);
    } catch (const sim::Error& error) {
      FAIL() << "the state file does not load: " << error.what();
    }
    const std::uint32_t count = commitsBehind(found);
    ASSERT_GT(count, before) << "the file went back to an older state";
    EXPECT_EQ(media(found), tags) << "media not conserved after " << count << " commits";
    EXPECT_TRUE(found.state() == rebuilt(count).state()) << "the file is not the state of commit " << count;
    // A session on the file sees the same state, whatever temporary files lie beside it.
    sim::Session session(path_);
    EXPECT_TRUE(session.library().state() == found.state());
    before = count;
  }
  const std::size_t leftovers = temporariesBesideTheState();
  { sim::Session next(path_); }  // the next session that may write, even one that changes nothing
  EXPECT_EQ(temporariesBesideTheState(), 0u) << "the next writer left a killed writer's temporary file";
  std::cout << "[ kills    ] " << 2 * kRounds << " writers killed over " << before << " commits; " << leftovers
            << " temporary files of interrupted writes left beside the state until the next session\n";
}

}  // namespace
}  // namespace tq::test
