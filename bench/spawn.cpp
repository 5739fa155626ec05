// SPDX-License-Identifier: Apache-2.0
// Runs one command and writes what it cost to a file: the small process
// between a benchmark and each command it measures. A process's peak resident
// set, as wait4 reports it, starts from that of the process that spawned it,
// because Linux keeps the spawner's high-water mark across the exec; spawned
// from the benchmark itself, which holds a library's layout and every run's
// figures, mtx's 2.7 MiB showed as 3.5 MiB. This program stays near 1 MiB,
// below any command measured, so the figure is the command's own, as
// /usr/bin/time reports it. It takes the C library alone for that: no streams,
// nothing of libstdc++ to load.
//
//   tq_bench_spawn REPORT COMMAND [ARGUMENT...]
//
// COMMAND is a path, run with this program's standard streams and
// environment. REPORT gets one line: the wait status, the wall time in
// nanoseconds from the spawn to the wait's return, the peak resident set in
// KiB, the minor and the major page faults. Exits 0 once the report is
// written, whatever the command did.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

long long nanoseconds(const timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tq_bench_spawn REPORT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
  if (spawned != 0) {
    std::fprintf(stderr, "tq_bench_spawn: cannot start %s: %s\n", argv[2], std::strerror(spawned));
    return 1;
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) {
    std::fprintf(stderr, "tq_bench_spawn: wait4: %s\n", std::strerror(errno));
    return 1;
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "tq_bench_spawn: cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::fprintf(report, "%d %lld %ld %ld %ld\n", status, nanoseconds(end) - nanoseconds(start), usage.ru_maxrss,
               usage.ru_minflt, usage.ru_majflt);
  return std::fclose(report) == 0 ? 0 : 1;
}
