// tqchanger status at scale on tgtd over iSCSI on 127.0.0.1, paired with mtx:
// for libraries of 1,000, 10,000 and 65,528 slots (or those given), the wall
// time and peak memory of the table, --format mtx and --json status and of
// mtx's own status, each a fresh process, run in turn round after round so that
// the machine's drift falls on all of them alike; then the commands each sends.
//
//   tq_bench_tgtd_scale [--runs N] [--slots N,N,...] [--mtx-shim libmtxshim.so] [--baseline TQCHANGER]
//
// Run by bench/tgtd_status_scale.sh, which builds it and the mtx shim. With
// --baseline, another tqchanger binary (an earlier build) runs in the same
// rounds, so that a change is measured against what it replaces at the same load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/conformance/tgtd.h"

extern char** environ;

namespace {

using tq::conformance::LibraryLayout;
using tq::conformance::Tgtd;

constexpr const char* kMtx = "/usr/sbin/mtx";
constexpr const char* kMtxDevice = "/dev/mtxref-sg";
// Each cartridge is one tgtimg and one tgtadm call (a few ms each): a library
// is 80% full up to this many, the rest of its slots empty.
constexpr unsigned kMaxCartridges = 2000;

// Elements packed from address 1, so that 65,528 slots fit the 16-bit addresses.
LibraryLayout layoutOf(unsigned slots) {
  LibraryLayout layout;
  layout.transport = {1, 1};
  layout.drives = {2, 4};
  layout.ports = {6, 2};
  layout.slots = {8, static_cast<std::uint16_t>(slots)};
  layout.cartridges.clear();
  const unsigned cartridges = std::min(slots * 8 / 10, kMaxCartridges);
  char barCode[16];
  for (unsigned i = 0; i < cartridges; ++i) {
    std::snprintf(barCode, sizeof barCode, "TQ%05uL6", i + 1);
    layout.cartridges.emplace_back(static_cast<std::uint16_t>(layout.slots.first + i), barCode);
  }
  return layout;
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // added to this process's own
};

struct Run {
  bool ok = false;
  int exit = 0;  // exit code, or 128 + signal
  double wallMs = 0;
  double peakMiB = 0;
};

// Runs the command to its end, standard output thrown away (or kept in a file).
Run run(const Command& command, const std::string& errors, const std::string& output = "/dev/null") {
  std::vector<std::string> env;
  for (char** variable = environ; *variable != nullptr; ++variable) env.emplace_back(*variable);
  env.insert(env.end(), command.environment.begin(), command.environment.end());
  std::vector<char*> argv, envp;
  for (const auto& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const auto& variable : env) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + command.argv[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  Run result;
  result.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The CDBs of a --trace: "scsi> cdb 1A 08 ... | data in 24 | ...".
std::vector<std::string> tracedCdbs(const std::string& path) {
  std::vector<std::string> cdbs;
  for (const std::string& line : linesOf(path)) {
    if (line.rfind("scsi> cdb ", 0) == 0) cdbs.push_back(line.substr(10, line.find(" |") - 10));
  }
  return cdbs;
}

std::string opcodes(const std::vector<std::string>& cdbs) {
  std::string text;
  for (const std::string& cdb : cdbs) text += (text.empty() ? "" : " ") + cdb.substr(0, 2);
  return text;
}

void measure(unsigned slots, int runs, const std::string& shim, const std::string& baseline) {
  const LibraryLayout layout = layoutOf(slots);
  std::printf("\n== %u slots, %zu cartridges, %u elements: starting tgtd...\n", slots, layout.cartridges.size(),
              layout.total());
  std::fflush(stdout);
  Tgtd tgtd(layout);
  const std::string url = tgtd.url();
  const std::string dir = tgtd.directory().string();
  std::vector<Command> commands = {
      {"table", {TQCHANGER_BINARY, "--device", url, "status"}, {}},
      {"--format mtx", {TQCHANGER_BINARY, "--device", url, "--format", "mtx", "status"}, {}},
      {"--json", {TQCHANGER_BINARY, "--device", url, "--json", "status"}, {}},
  };
  if (!baseline.empty()) {
    for (std::size_t i = 0; i < 3; ++i) {
      Command earlier = commands[i];
      earlier.label = "base " + earlier.label;
      earlier.argv[0] = baseline;
      commands.push_back(earlier);
    }
  }
  if (!shim.empty()) {
    commands.push_back({"mtx 1.3.12", {kMtx, "-f", kMtxDevice, "status"},
                        {"MTXREF_ISCSI_URL=" + url, std::string("MTXREF_DEV=") + kMtxDevice, "LD_PRELOAD=" + shim}});
  }

  std::map<std::string, std::vector<Run>> results;
  for (int round = -1; round < runs; ++round) {  // round -1 warms up tgtd and the page cache
    for (const Command& command : commands) {
      const Run result = run(command, dir + "/bench.err");
      if (round >= 0) results[command.label].push_back(result);
    }
  }

  std::printf("%-18s %9s %9s %9s %9s %13s %9s %7s  %s\n", "status", "wall ms", "min", "max", "peak MiB",
              "x --format mtx", "x mtx", "x base", "failed runs");
  // Each run's ratio to the same round's run of another command.
  const auto pairedRatio = [&results](const std::vector<Run>& list, const std::string& label) -> std::string {
    const auto other = results.find(label);
    if (other == results.end()) return "-";
    std::vector<double> ratios;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].ok && other->second[i].ok) ratios.push_back(list[i].wallMs / other->second[i].wallMs);
    }
    if (ratios.empty()) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", median(ratios));
    return text;
  };
  for (const Command& command : commands) {
    std::vector<double> wall, peak;
    std::set<int> failures;
    const auto& list = results[command.label];
    for (const Run& result : list) {
      if (!result.ok) {
        failures.insert(result.exit);
        continue;
      }
      wall.push_back(result.wallMs);
      peak.push_back(result.peakMiB);
    }
    std::string failed = std::to_string(list.size() - wall.size());
    for (int code : failures) {
      failed += code > 128 ? " (signal " + std::to_string(code - 128) + ")" : " (exit " + std::to_string(code) + ")";
    }
    if (wall.empty()) {
      std::printf("%-18s %9s %9s %9s %9s %13s %9s %7s  %s\n", command.label.c_str(), "-", "-", "-", "-", "-", "-", "-",
                  failed.c_str());
      continue;
    }
    std::printf("%-18s %9.1f %9.1f %9.1f %9.1f %13s %9s %7s  %s\n", command.label.c_str(), median(wall),
                *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                median(peak), pairedRatio(list, "--format mtx").c_str(), pairedRatio(list, "mtx 1.3.12").c_str(),
                pairedRatio(list, "base " + command.label).c_str(), failed.c_str());
  }

  std::printf("commands sent (--trace):\n");
  for (std::size_t i = 0; i < 3; ++i) {
    Command traced = commands[i];
    traced.argv.insert(traced.argv.begin() + 1, "--trace");
    const std::string trace = dir + "/trace-" + std::to_string(i);
    run(traced, trace);
    const auto cdbs = tracedCdbs(trace);
    std::printf("  %-12s %2zu: %s\n", commands[i].label.c_str(), cdbs.size(), opcodes(cdbs).c_str());
  }
  if (!shim.empty()) {
    // The shim logs "N op=XX ..." per command and "# ..." for everything else.
    Command logged = commands.back();
    const std::string log = dir + "/mtx-commands";
    logged.environment.push_back("MTXREF_LOG=" + log);
    run(logged, dir + "/mtx.err");
    std::vector<std::string> sent;
    for (const std::string& line : linesOf(log)) {
      const std::size_t op = line.find(" op=");
      if (!line.starts_with('#') && op != std::string::npos) sent.push_back(line.substr(op + 4, 2));
    }
    std::string text;
    for (const std::string& code : sent) text += (text.empty() ? "" : " ") + code;
    std::printf("  %-12s %2zu: %s\n", logged.label.c_str(), sent.size(), text.c_str());
  }
}

std::vector<unsigned> slotList(const std::string& text) {
  std::vector<unsigned> slots;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const unsigned long value = std::stoul(item);
    if (value == 0 || value > 65528) throw std::invalid_argument("slots must be 1 to 65528: " + item);
    slots.push_back(static_cast<unsigned>(value));
  }
  return slots;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int runs = 15;
    std::vector<unsigned> slots = {1000, 10000, 65528};
    std::string shim, baseline;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      if (option == "--runs") {
        runs = std::max(1, std::stoi(argv[i + 1]));
      } else if (option == "--slots") {
        slots = slotList(argv[i + 1]);
      } else if (option == "--mtx-shim") {
        shim = argv[i + 1];
      } else if (option == "--baseline") {
        baseline = argv[i + 1];
      } else {
        throw std::invalid_argument("unknown option " + option);
      }
    }
    if (argc % 2 == 0) throw std::invalid_argument("every option takes a value");
    if (!Tgtd::installed()) throw std::runtime_error("tgtd is not installed (apt-get install tgt)");
    if (!shim.empty() && ::access(kMtx, X_OK) != 0) throw std::runtime_error("mtx is not installed (apt-get install mtx)");
    std::printf("tqchanger status on tgtd over iSCSI, 127.0.0.1; %d paired rounds, medians (wall ms, peak RSS MiB)\n",
                runs);
    if (shim.empty()) std::printf("(no --mtx-shim: mtx 1.3.12 is not measured)\n");
    if (!baseline.empty() && ::access(baseline.c_str(), X_OK) != 0) {
      throw std::runtime_error("cannot run the baseline " + baseline);
    }
    for (unsigned count : slots) measure(count, runs, shim, baseline);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tq_bench_tgtd_scale: %s\n", error.what());
    return 1;
  }
}
