// SPDX-License-Identifier: Apache-2.0
// Runs the built tqchanger as a subprocess against a simulated library in a
// temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tq::cli::test {

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Changes to the inherited environment: a value sets the variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Starts a program (argv[0] is its path) without waiting for it, standard input
// from /dev/null, output into files of the directory; wait() collects its result.
class RunningProgram {
 public:
  RunningProgram(std::vector<std::string> argv, const std::filesystem::path& directory,
                 const Environment& environment = {});
  ToolResult wait();
  // What it has written to standard output, and to standard error, so far.
  std::string outputSoFar() const;
  std::string errorSoFar() const;
  // Waits until it has printed `count` lines in all, or `patience` has
  // passed, and returns the lines printed.
  std::vector<std::string> linesBy(std::size_t count, std::chrono::steady_clock::duration patience) const;
  // Waits until its standard error holds the word `count` times, or `patience` has passed.
  void errorBy(const std::string& word, std::size_t count, std::chrono::steady_clock::duration patience) const;
  void signal(int number) const;

 private:
  int pid_ = -1;
  std::string program_;
  std::filesystem::path out_, err_;
};

ToolResult runProgram(std::vector<std::string> argv, const std::filesystem::path& directory,
                      const Environment& environment = {});
// The same for tqchanger with these arguments.
RunningProgram startTool(const std::vector<std::string>& args, const std::filesystem::path& directory,
                         const Environment& environment = {});
ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& directory,
                   const Environment& environment = {});
// The same for tqmtx; CHANGER and TAPE are not inherited, only set by the environment given.
ToolResult runMtx(const std::vector<std::string>& args, const std::filesystem::path& directory,
                  Environment environment = {});

// The tests' changer script (tests/cli/mtx-changer.sh) with MTX set to tqmtx:
// mtx-changer.sh DEVICE COMMAND [SLOT] [DRIVE].
ToolResult runChangerScript(const std::vector<std::string>& args, const std::filesystem::path& directory);
// What the script's listall and list must print for a `tqchanger --json status` document.
std::vector<std::string> listallOf(const nlohmann::json& status);
std::vector<std::string> listOf(const nlohmann::json& status);

// The output split at its line ends.
std::vector<std::string> lines(const std::string& text);
// How often the word stands in the text.
std::size_t occurrences(const std::string& text, const std::string& word);
// A volume tag as the mtx format prints it: its 32 bytes, padded with spaces.
inline std::string padded(const std::string& tag) { return tag + std::string(32 - tag.size(), ' '); }
// The media of a state file document by SCSI address: address -> tag.
std::map<int, std::string> mediaOf(const nlohmann::json& state);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// A temporary directory with a state file path in it; every run names that file.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<std::string> withDevice(std::vector<std::string> args) const;
  ToolResult run(std::vector<std::string> args, const Environment& environment = {}) const {
    return runTool(withDevice(std::move(args)), directory_, environment);
  }
  // Runs and expects success, showing the tool's error output otherwise.
  ToolResult ok(std::vector<std::string> args) const;
  nlohmann::json jsonOf(std::vector<std::string> args) const;
  // The state file's document, as the simulator keeps it.
  nlohmann::json state() const { return nlohmann::json::parse(readFile(statePath_)); }

  std::filesystem::path directory_;
  std::filesystem::path statePath_;
};

}  // namespace tq::cli::test
