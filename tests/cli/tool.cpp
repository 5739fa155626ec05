// SPDX-License-Identifier: Apache-2.0
#include "tests/cli/tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

// Runs command line programs as child processes for the tests and hands back their exit code and
// what they printed. The helpers that start a program build an argument vector and end in
// RunningProgram, whose constructor spawns the child with its output going to numbered files, and
// whose wait reaps it and reads those files back; in between, a test can poll the output or send a
// signal. Other helpers turn a JSON status document into the rows mtx would print. ToolTest gives
// each test a temporary directory and points the tool at a state file in it.
extern char** environ;

namespace tq::cli::test {
namespace {

// Numbers the capture files, so that two programs running at once in one directory write to
// different ones.
int uniqueNumber() {
  static int next = 0;
  return ++next;
}

// The environment of this process with the changes applied, as "NAME=VALUE" strings.
std::vector<std::string> environmentWith(const Environment& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // A changed name is dropped here whether it is to be set or removed, so the loop below cannot
    // add a second entry for it.
    if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    // No value means the variable stays unset; an empty string still gives "NAME=".
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

}  // namespace

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\nb" and "a\nb\n" both give two, and empty text gives
  // none. A last line still being written counts as well.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa". The word must not be empty, as its
  // length is what moves the search on.
  for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) ++count;
  return count;
}

std::map<int, std::string> mediaOf(const nlohmann::json& state) {
  std::map<int, std::string> byAddress;
  for (const auto& medium : state["media"]) byAddress[medium["address"].get<int>()] = medium["tag"];
  return byAddress;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, so the file is closed by the end of the statement and a program
  // started next sees the whole text.
  std::ofstream(path, std::ios::binary) << text;
}

// argv[0] must be a path, since posix_spawn does not search PATH. The pointers built here lead
// into argv and variables, so neither may change before the spawn.
RunningProgram::RunningProgram(std::vector<std::string> argv, const std::filesystem::path& directory,
                               const Environment& environment)
    : program_(argv.at(0)) {
  const int number = uniqueNumber();
  out_ = directory / ("out." + std::to_string(number));
  err_ = directory / ("err." + std::to_string(number));
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  std::vector<std::string> variables = environmentWith(environment);
  std::vector<char*> variablePointers;
  for (std::string& variable : variables) variablePointers.push_back(variable.data());
  variablePointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input meets the end of file at once instead of waiting on the
  // terminal of the test run.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers.data(), variablePointers.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// To be called once, after any polling or signal: it reaps the child and deletes the capture
// files.
ToolResult RunningProgram::wait() {
  ToolResult result;
  int status = 0;
  if (pid_ < 0 || ::waitpid(pid_, &status, 0) != pid_) {
    result.err = "could not run " + program_;
    return result;
  }
  // A death by signal is reported the way a shell does, for example 130 for SIGINT (2).
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(out_);
  result.err = readFile(err_);
  std::filesystem::remove(out_);
  std::filesystem::remove(err_);
  return result;
}

std::string RunningProgram::outputSoFar() const { return readFile(out_); }

std::string RunningProgram::errorSoFar() const { return readFile(err_); }

// Returns as soon as enough lines are there, or with fewer once patience runs out, so the caller
// has to check what it got.
std::vector<std::string> RunningProgram::linesBy(std::size_t count,
                                                 std::chrono::steady_clock::duration patience) const {
  const auto until = std::chrono::steady_clock::now() + patience;
  std::vector<std::string> printed;
  while ((printed = lines(outputSoFar())).size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return printed;
}

void RunningProgram::signal(int number) const {
  // kill with -1, the mark of a failed spawn, would signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, number);
}

// Counts from the start of the output, not from the last call: waiting for 4 and then for 8 waits
// for four more. Running out of patience is not reported.
void RunningProgram::errorBy(const std::string& word, std::size_t count,
                             std::chrono::steady_clock::duration patience) const {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (occurrences(errorSoFar(), word) < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ToolResult runProgram(std::vector<std::string> argv, const std::filesystem::path& directory,
                      const Environment& environment) {
  return RunningProgram(std::move(argv), directory, environment).wait();
}

RunningProgram startTool(const std::vector<std::string>& args, const std::filesystem::path& directory,
                         const Environment& environment) {
  std::vector<std::string> argv{TQCHANGER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunningProgram(std::move(argv), directory, environment);
}

ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& directory,
                   const Environment& environment) {
  return startTool(args, directory, environment).wait();
}

ToolResult runMtx(const std::vector<std::string>& args, const std::filesystem::path& directory,
                  Environment environment) {
  std::vector<std::string> argv{TQMTX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Removes a value inherited from the surrounding environment, but leaves one the test has set.
  environment.try_emplace("CHANGER", std::nullopt);
  environment.try_emplace("TAPE", std::nullopt);
  return runProgram(std::move(argv), directory, environment);
}

ToolResult runChangerScript(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  std::vector<std::string> argv{"/bin/sh", TQ_MTX_CHANGER_SCRIPT};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(std::move(argv), directory, {{"MTX", TQMTX_BINARY}, {"CHANGER", std::nullopt}});
}

namespace {

// The mtx number of a storage element named "slot:N" or "ie:N" in a status document.
std::string mtxNumber(const std::string& element, const nlohmann::json& status) {
  const std::size_t colon = element.find(':');
  // mtx counts from 1 and numbers import/export elements after the slots: with 4 slots, "slot:0"
  // is 1 and "ie:0" is 5.
  const int number = std::stoi(element.substr(colon + 1)) + 1;
  const int slots = status["counts"]["slot"].get<int>();
  return std::to_string(element.substr(0, colon) == "ie" ? slots + number : number);
}

// The elements of a status document in the order mtx prints them: drives, slots, import/export elements.
std::vector<nlohmann::json> inMtxOrder(const nlohmann::json& status) {
  std::vector<nlohmann::json> ordered;
  // One pass for each type does the grouping; within a type the document's order stays, and
  // elements of other types are left out.
  for (const char* type : {"drive", "slot", "ie"}) {
    for (const auto& element : status["elements"]) {
      if (element["type"] == type) ordered.push_back(element);
    }
  }
  return ordered;
}

std::string tagOf(const nlohmann::json& element) {
  return element["volumeTag"].is_null() ? "" : element["volumeTag"].get<std::string>();
}

}  // namespace

// A drive keeps its number from 0 and names the slot its medium came from: "D:0:F:1:TQ0001" is
// drive 0 loaded from slot:0, whose own row is then "S:1:E".
std::vector<std::string> listallOf(const nlohmann::json& status) {
  std::vector<std::string> rows;
  for (const auto& element : inMtxOrder(status)) {
    const std::string type = element["type"];
    const bool full = element["full"];
    if (type == "drive" && full && element["source"].is_null()) continue;  // mtx: "Unknown Storage Element"
    if (type == "drive") {
      const std::string number = std::to_string(element["number"].get<int>());
      rows.push_back(full ? "D:" + number + ":F:" + mtxNumber(element["source"], status) + ":" + tagOf(element)
                          : "D:" + number + ":E");
    } else {
      const std::string prefix = (type == "ie" ? "I:" : "S:") + mtxNumber(element["element"], status);
      rows.push_back(full ? prefix + ":F:" + tagOf(element) : prefix + ":E");
    }
  }
  return rows;
}

std::vector<std::string> listOf(const nlohmann::json& status) {
  std::vector<std::string> rows;
  for (const auto& element : inMtxOrder(status)) {
    const bool drive = element["type"] == "drive";
    // A loaded medium is listed under its source's number, so a drive without a source has none to
    // give.
    if (element["full"] != true || (drive && element["source"].is_null())) continue;
    rows.push_back(mtxNumber(drive ? element["source"] : element["element"], status) + ":" + tagOf(element));
  }
  return rows;
}

void ToolTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tqchanger-cli-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in pattern itself.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  directory_ = pattern;
  statePath_ = directory_ / "library.json";
}

// remove_all throws if it cannot delete something, so a fixture that takes write permission away
// must give it back before calling this.
void ToolTest::TearDown() { std::filesystem::remove_all(directory_); }

std::vector<std::string> ToolTest::withDevice(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--device", "sim:" + statePath_.string()});
  return args;
}

ToolResult ToolTest::ok(std::vector<std::string> args) const {
  // Put together first, because args is moved into run before the message needs it.
  std::string command;
  for (const std::string& arg : args) command += " " + arg;
  ToolResult result = run(std::move(args));
  EXPECT_EQ(result.exitCode, 0) << "tqchanger" << command << "\n" << result.err;
  return result;
}

nlohmann::json ToolTest::jsonOf(std::vector<std::string> args) const {
  args.insert(args.begin(), "--json");
  const ToolResult result = run(std::move(args));
  try {
    return nlohmann::json::parse(result.out);
  } catch (const nlohmann::json::exception&) {
    ADD_FAILURE() << "not JSON:\n" << result.out << "\n" << result.err;
    // The failure is already recorded; the null document lets the test go on.
    return {};
  }
}

}  // namespace tq::cli::test
