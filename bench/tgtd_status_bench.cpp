// SPDX-License-Identifier: Apache-2.0
// A full status of a tgtd library with 1,000 slots over iSCSI on 127.0.0.1: the
// driver's requests as the tool makes them (parameters, then each element type
// with volume tags), and the whole tqchanger status command as a user runs it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "host/changer_client.h"
#include "host/transports/real_device.h"
#include "tests/conformance/tgtd.h"

// Both benchmarks talk to one tgtd instance, which library() starts from the layout of
// thousandSlots() on first use, so they check Tgtd::installed() before calling it. The first opens
// the device once, outside the timed loop, and times only the requests, reporting commands, bytes
// and records per iteration. The second starts a new process in every iteration, so its time also
// holds process start and connection set-up.
extern char** environ;

namespace tq {
namespace {

using conformance::LibraryLayout;
using conformance::Tgtd;

constexpr std::uint16_t slotCount = 1000;
constexpr std::uint16_t cartridgeCount = 800;

// Address ranges are {first, count} and must not overlap: ports take 10 to 13, drives 100 to 103,
// slots 1000 to 1999. Cartridges fill slots from the front, TQ0001L6 at 1000 up to TQ0800L6 at
// 1799, which leaves the last 200 slots empty.
LibraryLayout thousandSlots() {
  LibraryLayout layout;
  layout.transport = {1, 1};
  layout.ports = {10, 4};
  layout.drives = {100, 4};
  layout.slots = {1000, slotCount};
  layout.cartridges.clear();
  char barCode[16];
  for (std::uint16_t i = 0; i < cartridgeCount; ++i) {
    std::snprintf(barCode, sizeof barCode, "TQ%04uL6", static_cast<unsigned>(i + 1));
    layout.cartridges.emplace_back(static_cast<std::uint16_t>(layout.slots.first + i), barCode);
  }
  return layout;
}

// The function-local static is built on the first call and lives until exit, so repeated runs of a
// benchmark function reuse the same library.
Tgtd& library() {
  static Tgtd tgtd(thousandSlots());
  return tgtd;
}

void FullStatusThroughTheDriver(benchmark::State& state) {
  if (!Tgtd::installed()) {
    state.SkipWithError("tgtd is not installed");
    return;
  }
  const auto device = openRealDevice(library().url(), {});
  Changer changer(*device);
  const LibraryLayout layout = thousandSlots();
  const std::pair<ELEMENT_TYPE, std::uint16_t> types[] = {{ChangerTransport, layout.transport.count},
                                                          {ChangerSlot, layout.slots.count},
                                                          {ChangerIEPort, layout.ports.count},
                                                          {ChangerDrive, layout.drives.count}};
  // A copy, so that the differences below leave out commands sent before the loop.
  const SendStatistics before = changer.unit().statistics();
  std::size_t records = 0;
  for (auto _ : state) {
    if (!changer.getParameters().ok()) state.SkipWithError("parameters failed");
    for (const auto& [type, count] : types) {
      const auto list = changer.getElementStatus(type, 0, count, true);
      if (!list.ok()) state.SkipWithError("element status failed");
      records += list.value.records.size();
    }
  }
  const SendStatistics& after = changer.unit().statistics();
  using benchmark::Counter;
  state.counters["commands"] = Counter(after.commands - before.commands, Counter::kAvgIterations);
  state.counters["bytes"] = Counter(static_cast<double>(after.bytesMoved - before.bytesMoved), Counter::kAvgIterations);
  // kAvgIterations divides the total by the iterations: a complete status gives 1 + 1000 + 4 + 4 =
  // 1009 records.
  state.counters["records"] = Counter(static_cast<double>(records), Counter::kAvgIterations);
}
BENCHMARK(FullStatusThroughTheDriver)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Login, unit start, the status and the output: what a user waits for.
void WholeStatusCommand(benchmark::State& state) {
  if (!Tgtd::installed()) {
    state.SkipWithError("tgtd is not installed");
    return;
  }
  const std::string url = library().url();
  for (auto _ : state) {
    std::vector<std::string> argv{TQCHANGER_BINARY, "--device", url, "--json", "status"};
    std::vector<char*> pointers;
    // These pointers refer into argv's strings, so argv must stay unchanged until the spawn;
    // posix_spawn needs the closing null.
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is valid only after a successful spawn, and status only after
    // waitpid, which also reaps the child.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tqchanger status failed");
      break;
    }
  }
}
// Wall time is needed because the work happens in the child, outside this process's own CPU time.
BENCHMARK(WholeStatusCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace tq

BENCHMARK_MAIN();
