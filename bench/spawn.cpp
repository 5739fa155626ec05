// SPDX-License-Identifier: Apache-2.0
// Runs one command and writes what it cost to a file: the small process
// between a benchmark and each command it measures. A process's peak resident
// set, as wait4 reports it, starts from that of the process that spawned it,
// because Linux keeps the spawner's high-water mark across the exec; spawned
// from the benchmark itself, which holds a library's layout and every run's
// figures, mtx's 2.6 MiB showed as 3.5 MiB. This program stays at 1.2 MiB,
// below any command measured, so the figure is the command's own, as
// /usr/bin/time reports it. It takes the C library alone for that: no streams,
// nothing of libstdc++ to load; and the variables meant for the command are
// given to it as arguments, not through this program's own environment, where
// mtx's LD_PRELOAD would load the shim and libiscsi into it too (1.3 MiB more).
//
//   tq_bench_spawn REPORT [NAME=VALUE...] COMMAND [ARGUMENT...]
//
// COMMAND is a path, run with this program's standard streams and its
// environment, the NAME=VALUE variables before it. REPORT gets one line: the
// wait status, the wall time in nanoseconds from the spawn to the wait's
// return, the peak resident set in KiB, the minor and the major page faults.
// Exits 0 once the report is written, whatever the command did.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

long long nanoseconds(const timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

}  // namespace

int main(int argc, char** argv) {
  int command = 2;
  while (command < argc && std::strchr(argv[command], '=') != nullptr) ++command;
  if (command >= argc) {
    std::fprintf(stderr, "usage: tq_bench_spawn REPORT [NAME=VALUE...] COMMAND [ARGUMENT...]\n");
    return 2;
  }
  // The given variables first: the first of a name is the one a program reads.
  int inherited = 0;
  while (environ[inherited] != nullptr) ++inherited;
  const int given = command - 2;
  char** environment = static_cast<char**>(std::calloc(static_cast<size_t>(given + inherited + 1), sizeof(char*)));
  if (environment == nullptr) return 1;
  for (int i = 0; i < given; ++i) environment[i] = argv[2 + i];
  for (int i = 0; i < inherited; ++i) environment[given + i] = environ[i];

  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[command], nullptr, nullptr, argv + command, environment);
  if (spawned != 0) {
    std::fprintf(stderr, "tq_bench_spawn: cannot start %s: %s\n", argv[command], std::strerror(spawned));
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
