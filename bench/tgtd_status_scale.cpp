// SPDX-License-Identifier: Apache-2.0
// tqchanger and tqmtx at scale on tgtd over iSCSI on 127.0.0.1, paired with
// mtx, after their start-up (--version, and status of a simulated library): for libraries of 24, 1,000, 10,000 and 65,528 slots (or those given),
// the wall time, peak memory and page faults of status (the table, --format
// mtx, --json, tqmtx status) and of tqmtx load, unload and transfer, each run
// beside mtx's own command in the same round, so that the machine's drift falls
// on both alike; then the commands each sends. Every command runs under
// tq_bench_spawn (bench/spawn.cpp), which measures it from a small process.
//
//   tq_bench_tgtd_scale [--runs N] [--slots N,N,...] [--mtx-shim libmtxshim.so] [--baseline TQCHANGER]
//
// Run by bench/tgtd_status_scale.sh, which builds it and the mtx shim. With
// --baseline, another tqchanger binary (an earlier build, its tqmtx beside it)
// runs in the same rounds, so that a change is measured against what it
// replaces at the same load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // added to this process's own
};

struct Run {
  bool ok = false;
  int exit = 0;  // exit code, or 128 + signal
  double wallMs = 0;
  double peakMiB = 0;
  double faults = 0;  // minor and major page faults
};

// Runs the command to its end, standard output thrown away, standard error
// kept in a file, through the small spawner beside this benchmark, which
// measures it (bench/spawn.cpp: spawned from here, the command's peak would
// start from this process's).
Run run(const Command& command, const std::string& errors) {
  const std::string report = errors + ".cost";
  std::vector<char*> argv = {const_cast<char*>(TQ_BENCH_SPAWN), const_cast<char*>(report.c_str())};
  for (const auto& variable : command.environment) argv.push_back(const_cast<char*>(variable.c_str()));
  for (const auto& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot start ") + TQ_BENCH_SPAWN);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the spawner could not measure " + command.argv[0] + " (its errors are in " + errors + ")");
  }
  // The spawner's report: wait status, wall ns, peak KiB, minor and major faults.
  std::ifstream in(report);
  long long wallNs = 0;
  double peakKiB = 0, minor = 0, major = 0;
  if (!(in >> status >> wallNs >> peakKiB >> minor >> major)) throw std::runtime_error("cannot read " + report);
  Run result;
  result.wallMs = static_cast<double>(wallNs) / 1e6;
  result.peakMiB = peakKiB / 1024.0;
  result.faults = minor + major;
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

// ---- the tools -----------------------------------------------------------------

// One tool as the benchmark drives it: the command line of a verb with its
// arguments (after a first word that names our program, "tqchanger" or
// "tqmtx", which mtx ignores), and how to see the commands it sends.
struct Tool {
  std::function<Command(const std::vector<std::string>& words)> line;
  std::function<Command(Command)> traced;
  // The operation codes a traced run sent, from its standard error or its log.
  std::function<std::vector<std::string>(const std::string& errors)> sent;
};

// "scsi> cdb 1A 08 ... | data in 24 | ...": the first byte of each.
std::vector<std::string> tracedOpcodes(const std::string& errors) {
  std::vector<std::string> codes;
  for (const std::string& line : linesOf(errors)) {
    if (line.rfind("scsi> cdb ", 0) == 0) codes.push_back(line.substr(10, 2));
  }
  return codes;
}

// The shim logs "N op=XX ..." per command and "# ..." for everything else.
std::vector<std::string> loggedOpcodes(const std::string& log) {
  std::vector<std::string> codes;
  for (const std::string& line : linesOf(log)) {
    const std::size_t op = line.find(" op=");
    if (line.starts_with('#') || op == std::string::npos) continue;
    std::string code = line.substr(op + 4, 2);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    codes.push_back(code);
  }
  return codes;
}

// tqchanger, or the tqmtx beside it.
Tool ours(const std::string& tqchanger, const std::string& url) {
  const std::string tqmtx = (std::filesystem::path(tqchanger).parent_path() / "tqmtx").string();
  return {[=](const std::vector<std::string>& words) {
            Command command;
            if (words.front() == "tqchanger") {
              command.argv = {tqchanger, "--device", url};
            } else {
              command.argv = {tqmtx, "-f", url};
            }
            command.argv.insert(command.argv.end(), words.begin() + 1, words.end());
            return command;
          },
          [](Command command) {
            command.argv.insert(command.argv.begin() + 1, "--trace");
            return command;
          },
          tracedOpcodes};
}

Tool mtx(const std::string& shim, const std::string& url, const std::string& log) {
  return {[=](const std::vector<std::string>& words) {
            Command command{{kMtx, "-f", kMtxDevice},
                            {"MTXREF_ISCSI_URL=" + url, std::string("MTXREF_DEV=") + kMtxDevice, "LD_PRELOAD=" + shim}};
            command.argv.insert(command.argv.end(), words.begin() + 1, words.end());
            return command;
          },
          [=](Command command) {
            std::filesystem::remove(log);
            command.environment.push_back("MTXREF_LOG=" + log);
            return command;
          },
          [=](const std::string&) { return loggedOpcodes(log); }};
}

// ---- what is measured ------------------------------------------------------------

// A status row of the table: our command and mtx's counterpart.
struct Row {
  std::string label;
  std::vector<std::string> words;     // "tqchanger ..." or "tqmtx ..."
  std::vector<std::string> mtxWords;  // mtx's counterpart
};

// Our runs of a row, and the runs of each other tool paired with them.
struct Results {
  std::vector<Run> ours;
  std::vector<std::pair<Run, Run>> withMtx, withBase;  // (ours, theirs), run one after the other
};

std::vector<Row> statusRows() {
  const std::vector<std::string> status = {"mtx", "status"};
  return {{"status (table)", {"tqchanger", "status"}, status},
          {"status --format mtx", {"tqchanger", "--format", "mtx", "status"}, status},
          {"status --json", {"tqchanger", "--json", "status"}, status},
          {"tqmtx status", {"tqmtx", "status"}, status}};
}

// The moves, the same words for tqmtx and mtx, in mtx's numbering: storage
// slot 1 (full) to drive 0 and back, and slot 1 to the last slot (empty) and back.
struct Moves {
  std::vector<std::string> load, unload, there, back;
};

Moves movesOf(unsigned slots) {
  const std::string last = std::to_string(slots);
  return {{"tqmtx", "load", "1", "0"},
          {"tqmtx", "unload", "1", "0"},
          {"tqmtx", "transfer", "1", last},
          {"tqmtx", "transfer", last, "1"}};
}

class Bench {
 public:
  Bench(std::string dir, Tool mine, std::optional<Tool> mtxTool, std::optional<Tool> base)
      : dir_(std::move(dir)), ours_(std::move(mine)), mtx_(std::move(mtxTool)), base_(std::move(base)) {}

  // A round of status rows: each of ours, then mtx's and the baseline's.
  void statusRound(const std::vector<Row>& rows, bool keep) {
    for (const Row& row : rows) {
      const Run mine = once(ours_, row.words);
      const std::optional<Run> theirs = mtx_ ? std::optional(once(*mtx_, row.mtxWords)) : std::nullopt;
      const std::optional<Run> earlier = base_ ? std::optional(once(*base_, row.words)) : std::nullopt;
      if (!keep) continue;
      Results& results = results_[row.label];
      results.ours.push_back(mine);
      if (theirs) results.withMtx.emplace_back(mine, *theirs);
      if (earlier) results.withBase.emplace_back(mine, *earlier);
    }
  }

  // A round of moves that leaves the library as it found it: we load and mtx
  // unloads, mtx loads and we unload, we transfer there and mtx back. Without
  // mtx the other half is ours too; the baseline runs the same cycle with us.
  void moveRound(const Moves& moves, bool keep) {
    cycle(mtx_ ? &*mtx_ : nullptr, moves, keep, &Results::withMtx);
    if (base_) cycle(&*base_, moves, keep, &Results::withBase);
  }

  const Results& results(const std::string& label) { return results_[label]; }

  // The operation codes one traced run of the tool sends.
  std::vector<std::string> sent(const Tool& tool, const std::vector<std::string>& words) {
    const std::string errors = dir_ + "/traced.err";
    run(tool.traced(tool.line(words)), errors);
    return tool.sent(errors);
  }

  Run once(const Tool& tool, const std::vector<std::string>& words) {
    return run(tool.line(words), dir_ + "/bench.err");
  }

 private:
  void cycle(const Tool* other, const Moves& moves, bool keep, std::vector<std::pair<Run, Run>> Results::*with) {
    const Tool& partner = other != nullptr ? *other : ours_;
    const Run load = once(ours_, moves.load);
    const Run theirUnload = once(partner, moves.unload);
    const Run theirLoad = once(partner, moves.load);
    const Run unload = once(ours_, moves.unload);
    const Run transfer = once(ours_, moves.there);
    const Run theirTransfer = once(partner, moves.back);
    if (!keep) return;
    const std::pair<const char*, std::pair<Run, Run>> runs[] = {{"tqmtx load", {load, theirLoad}},
                                                                {"tqmtx unload", {unload, theirUnload}},
                                                                {"tqmtx transfer", {transfer, theirTransfer}}};
    for (const auto& [label, both] : runs) {
      Results& results = results_[label];
      results.ours.push_back(both.first);
      if (other == nullptr) {
        results.ours.push_back(both.second);
      } else {
        (results.*with).push_back(both);
      }
    }
  }

  std::string dir_;
  Tool ours_;
  std::optional<Tool> mtx_, base_;
  std::map<std::string, Results> results_;
};

// ---- the table -------------------------------------------------------------------

std::string number(double value, const char* format = "%.1f") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The median of each run's time over its partner's in the same round.
std::string pairedRatio(const std::vector<std::pair<Run, Run>>& pairs) {
  std::vector<double> ratios;
  for (const auto& [mine, theirs] : pairs) {
    if (mine.ok && theirs.ok) ratios.push_back(mine.wallMs / theirs.wallMs);
  }
  return ratios.empty() ? "-" : number(median(ratios), "%.2f");
}

struct Figures {
  std::string wall = "-", peak = "-", faults = "-";
  std::string failed;  // "", or "3 (exit 1)" and so on
};

Figures figuresOf(const std::vector<Run>& runs) {
  std::vector<double> wall, peak, faults;
  std::set<int> failures;
  for (const Run& result : runs) {
    if (!result.ok) {
      failures.insert(result.exit);
      continue;
    }
    wall.push_back(result.wallMs);
    peak.push_back(result.peakMiB);
    faults.push_back(result.faults);
  }
  Figures figures;
  if (!wall.empty()) {
    figures.wall = number(median(wall));
    figures.peak = number(median(peak));
    figures.faults = number(median(faults), "%.0f");
  }
  if (wall.size() != runs.size()) {
    figures.failed = std::to_string(runs.size() - wall.size());
    for (int code : failures) {
      const bool signalled = code > 128;
      figures.failed += (signalled ? " (signal " : " (exit ") + std::to_string(signalled ? code - 128 : code) + ")";
    }
  }
  return figures;
}

std::vector<Run> theirs(const std::vector<std::pair<Run, Run>>& pairs) {
  std::vector<Run> list;
  for (const auto& both : pairs) list.push_back(both.second);
  return list;
}

// Our status rows against our own --format mtx of the same round.
std::string ratioToMtxFormat(Bench& bench, const std::string& label) {
  const std::vector<Run>& mine = bench.results(label).ours;
  const std::vector<Run>& format = bench.results("status --format mtx").ours;
  if (!label.starts_with("status") || mine.size() != format.size()) return "-";
  std::vector<std::pair<Run, Run>> pairs;
  for (std::size_t i = 0; i < mine.size(); ++i) pairs.emplace_back(mine[i], format[i]);
  return pairedRatio(pairs);
}

void printRow(const std::string& label, Bench& bench, const std::string& commands, bool withBase) {
  const Results& results = bench.results(label);
  const Figures mine = figuresOf(results.ours);
  const Figures other = figuresOf(theirs(results.withMtx));
  const bool paired = !results.withMtx.empty();
  std::printf("%-20s %8s %8s %6s %6s %8s %8s %8s %8s %8s", label.c_str(), mine.wall.c_str(),
              paired ? other.wall.c_str() : "-", pairedRatio(results.withMtx).c_str(),
              ratioToMtxFormat(bench, label).c_str(), commands.c_str(), mine.peak.c_str(),
              paired ? other.peak.c_str() : "-", mine.faults.c_str(), paired ? other.faults.c_str() : "-");
  if (withBase) {
    const Figures base = figuresOf(theirs(results.withBase));
    std::printf(" %8s %6s %8s %8s", base.wall.c_str(), pairedRatio(results.withBase).c_str(), base.peak.c_str(),
                base.faults.c_str());
  }
  std::string failed;
  if (!mine.failed.empty()) failed += " ours " + mine.failed;
  if (!other.failed.empty()) failed += " mtx " + other.failed;
  std::printf("  %s\n", failed.empty() ? "" : failed.c_str() + 1);
}

std::string counted(const std::vector<std::string>& mine, const std::optional<std::vector<std::string>>& theirs) {
  return std::to_string(mine.size()) + " / " + (theirs ? std::to_string(theirs->size()) : "-");
}

std::string joined(const std::vector<std::string>& codes) {
  std::string text;
  for (const std::string& code : codes) text += (text.empty() ? "" : " ") + code;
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

  std::optional<Tool> mtxTool;
  if (!shim.empty()) {
    mtxTool = mtx(shim, url, dir + "/mtx-commands");
    // An mtx that fails on this library would leave the moves' library half-moved.
    const Run tried = run(mtxTool->line({"mtx", "status"}), dir + "/mtx.err");
    if (!tried.ok) {
      std::printf("mtx status fails on this library (%s %d): mtx is not measured at this size\n",
                  tried.exit > 128 ? "signal" : "exit", tried.exit > 128 ? tried.exit - 128 : tried.exit);
      mtxTool.reset();
    }
  }
  std::optional<Tool> base;
  if (!baseline.empty()) base = ours(baseline, url);
  const Tool mine = ours(TQCHANGER_BINARY, url);
  Bench bench(dir, mine, mtxTool, base);

  const std::vector<Row> rows = statusRows();
  const Moves moves = movesOf(slots);
  for (int round = -1; round < runs; ++round) {  // round -1 warms up tgtd and the page cache
    bench.statusRound(rows, round >= 0);
    bench.moveRound(moves, round >= 0);
  }

  // The commands each sends, traced in an order that leaves the library as it was.
  struct Traced {
    std::string label;
    std::vector<std::string> mine;
    std::optional<std::vector<std::string>> theirs;
  };
  std::vector<Traced> traced;
  for (const Row& row : rows) {
    traced.push_back({row.label, bench.sent(mine, row.words), std::nullopt});
    if (mtxTool) traced.back().theirs = bench.sent(*mtxTool, row.mtxWords);
  }
  const std::pair<const char*, const std::vector<std::string>*> moveRows[] = {
      {"tqmtx load", &moves.load}, {"tqmtx unload", &moves.unload}, {"tqmtx transfer", &moves.there}};
  for (const auto& [label, words] : moveRows) traced.push_back({label, bench.sent(mine, *words), std::nullopt});
  bench.once(mine, moves.back);
  if (mtxTool) {
    for (std::size_t i = 0; i < std::size(moveRows); ++i) {
      traced[rows.size() + i].theirs = bench.sent(*mtxTool, *moveRows[i].second);
    }
    bench.once(*mtxTool, moves.back);
  }

  std::printf("%-20s %8s %8s %6s %6s %8s %8s %8s %8s %8s", "", "ours ms", "mtx ms", "x mtx", "x fmt", "commands",
              "ours MiB", "mtx MiB", "ours flt", "mtx flt");
  if (base) std::printf(" %8s %6s %8s %8s", "base ms", "x base", "base MiB", "base flt");
  std::printf("  failed runs\n");
  for (const Traced& row : traced) printRow(row.label, bench, counted(row.mine, row.theirs), base.has_value());

  std::printf("commands sent (operation codes; ours as --trace shows them, mtx's as the shim logs them):\n");
  const std::vector<std::string>* lastOfMtx = nullptr;
  for (const Traced& row : traced) {
    std::printf("  %-20s %s\n", row.label.c_str(), joined(row.mine).c_str());
    if (row.theirs && (lastOfMtx == nullptr || *lastOfMtx != *row.theirs)) {
      std::printf("  %-20s %s\n", "  mtx's", joined(*row.theirs).c_str());
    }
    if (row.theirs) lastOfMtx = &*row.theirs;
  }
}

// ---- start-up ---------------------------------------------------------------------

// Commands that reach no library, or the simulated one only: what the tools
// cost before and around the first command on the wire. mtx 1.3.12 prints its
// usage for --version and exits 1; that run counts as it stands.
struct StartupRow {
  std::string label;
  std::vector<std::string> ours, mtx, base;  // empty: not measured
};

void measureStartup(int runs, bool withMtx, const std::string& baseline) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tq-startup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string tqchanger = TQCHANGER_BINARY;
  const auto beside = [](const std::string& binary, const char* name) {
    return (std::filesystem::path(binary).parent_path() / name).string();
  };
  const std::string sim = "sim:" + (dir / "library.json").string();
  if (!run({{tqchanger, "--device", sim, "sim", "create", "--media", "20"}, {}}, (dir / "create.err").string()).ok) {
    throw std::runtime_error("cannot create the simulated library in " + dir.string());
  }
  const auto line = [&](const std::string& binary, std::vector<std::string> words) {
    if (binary.empty()) return std::vector<std::string>{};
    words.insert(words.begin(), binary);
    return words;
  };
  const std::string base = baseline;
  const std::string baseMtx = baseline.empty() ? "" : beside(baseline, "tqmtx");
  const std::vector<StartupRow> rows = {
      {"--version", line(tqchanger, {"--version"}), withMtx ? line(kMtx, {"--version"}) : std::vector<std::string>{},
       line(base, {"--version"})},
      {"status (simulated)", line(tqchanger, {"--device", sim, "status"}), {}, line(base, {"--device", sim, "status"})},
      {"tqmtx status (sim.)", line(beside(tqchanger, "tqmtx"), {"-f", sim, "status"}), {},
       line(baseMtx, {"-f", sim, "status"})},
  };
  std::map<std::string, std::array<std::vector<Run>, 3>> results;
  const std::string errors = (dir / "startup.err").string();
  for (int round = -1; round < runs; ++round) {
    for (const StartupRow& row : rows) {
      std::array<std::vector<Run>, 3>& kept = results[row.label];
      const std::vector<std::string>* lines[] = {&row.ours, &row.mtx, &row.base};
      for (std::size_t i = 0; i < 3; ++i) {
        if (lines[i]->empty()) continue;
        Run once = run({*lines[i], {}}, errors);
        once.ok = true;  // only the time counts here
        if (round >= 0) kept[i].push_back(once);
      }
    }
  }
  std::filesystem::remove_all(dir);

  const auto paired = [](const std::vector<Run>& mine, const std::vector<Run>& theirs) {
    std::vector<std::pair<Run, Run>> pairs;
    for (std::size_t i = 0; i < mine.size() && i < theirs.size(); ++i) pairs.emplace_back(mine[i], theirs[i]);
    return pairedRatio(pairs);
  };
  std::printf("\n== start-up: no library, or the simulated one (%s)\n", sim.c_str() + 4);
  std::printf("%-20s %8s %8s %6s %8s %6s %8s %8s %8s\n", "", "ours ms", "mtx ms", "x mtx", "base ms", "x base",
              "ours flt", "mtx flt", "base flt");
  for (const StartupRow& row : rows) {
    const auto& [mine, theirs, earlier] = results[row.label];
    const Figures ours = figuresOf(mine), other = figuresOf(theirs), before = figuresOf(earlier);
    std::printf("%-20s %8s %8s %6s %8s %6s %8s %8s %8s\n", row.label.c_str(), ours.wall.c_str(), other.wall.c_str(),
                paired(mine, theirs).c_str(), before.wall.c_str(), paired(mine, earlier).c_str(), ours.faults.c_str(),
                other.faults.c_str(), before.faults.c_str());
  }
}

std::vector<unsigned> slotList(const std::string& text) {
  std::vector<unsigned> slots;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const unsigned long value = std::stoul(item);
    if (value < 2 || value > 65528) throw std::invalid_argument("slots must be 2 to 65528: " + item);
    slots.push_back(static_cast<unsigned>(value));
  }
  return slots;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int runs = 15;
    std::vector<unsigned> slots = {24, 1000, 10000, 65528};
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
    if (!baseline.empty() && ::access(baseline.c_str(), X_OK) != 0) {
      throw std::runtime_error("cannot run the baseline " + baseline);
    }
    double load[3] = {};
    if (::getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
    std::printf("tqchanger on tgtd over iSCSI, 127.0.0.1; %d paired rounds, medians; load average %.1f %.1f %.1f "
                "on %ld processors\n(ms: wall time; x fmt: to our --format mtx; MiB: peak RSS; flt: page faults; "
                "commands: ours / mtx's)\n",
                runs, load[0], load[1], load[2], ::sysconf(_SC_NPROCESSORS_ONLN));
    if (shim.empty()) std::printf("(no --mtx-shim: mtx 1.3.12 is not measured)\n");
    measureStartup(runs, !shim.empty(), baseline);
    for (unsigned count : slots) measure(count, runs, shim, baseline);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tq_bench_tgtd_scale: %s\n", error.what());
    return 1;
  }
}
