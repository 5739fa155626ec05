#include "tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tq::cli::test {
namespace {

int uniqueNumber() {
  static int next = 0;
  return ++next;
}

}  // namespace

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::map<int, std::string> mediaOf(const nlohmann::json& state) {
  std::map<int, std::string> byAddress;
  for (const auto& medium : state["media"]) byAddress[medium["address"].get<int>()] = medium["tag"];
  return byAddress;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

RunningProgram::RunningProgram(std::vector<std::string> argv, const std::filesystem::path& directory)
    : program_(argv.at(0)) {
  const int number = uniqueNumber();
  out_ = directory / ("out." + std::to_string(number));
  err_ = directory / ("err." + std::to_string(number));
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ToolResult RunningProgram::wait() {
  ToolResult result;
  int status = 0;
  if (pid_ < 0 || ::waitpid(pid_, &status, 0) != pid_) {
    result.err = "could not run " + program_;
    return result;
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(out_);
  result.err = readFile(err_);
  std::filesystem::remove(out_);
  std::filesystem::remove(err_);
  return result;
}

ToolResult runProgram(std::vector<std::string> argv, const std::filesystem::path& directory) {
  return RunningProgram(std::move(argv), directory).wait();
}

RunningProgram startTool(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  std::vector<std::string> argv{TQCHANGER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunningProgram(std::move(argv), directory);
}

ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  return startTool(args, directory).wait();
}

void ToolTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tqchanger-cli-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  directory_ = pattern;
  statePath_ = directory_ / "library.json";
}

void ToolTest::TearDown() { std::filesystem::remove_all(directory_); }

std::vector<std::string> ToolTest::withDevice(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--device", "sim:" + statePath_.string()});
  return args;
}

ToolResult ToolTest::ok(std::vector<std::string> args) const {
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
    return {};
  }
}

}  // namespace tq::cli::test
