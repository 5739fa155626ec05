// SPDX-License-Identifier: Apache-2.0
#include "tests/conformance/tgtd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Runs a private tgtd for a test, with its own temporary directory, loopback port and control
// socket. The constructor first queues tgtadm argument lists in configuration_, then starts the
// daemon, which gets the list replayed once its portal and control socket are up. Later changes
// are sent at once and added to the same list, so that restart can bring back the same targets on
// the same port. Programs are forked by spawn and reaped by waitFor; pid_ is -1 whenever there is
// no daemon to signal or reap.
extern char** environ;

namespace tq::conformance {
namespace {

using namespace std::chrono_literals;

constexpr const char* tgtdPath = "/usr/sbin/tgtd";
constexpr const char* tgtadmPath = "/usr/sbin/tgtadm";
constexpr const char* tgtimgPath = "/usr/sbin/tgtimg";
constexpr auto adminTimeout = 10s;
constexpr auto startTimeout = 10s;
constexpr auto stopTimeout = 5s;
// The longest single wait before the state of a child or of the daemon is looked at again.
constexpr std::chrono::milliseconds pollInterval = 20ms;
constexpr int startAttempts = 3;

// Spawns a program that dies with this process, its output appended to a log.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::filesystem::path& log) {
  // Both pointer arrays and the log path are built before the fork, because the child of a
  // multithreaded process may not safely allocate memory. They point into the callers' strings,
  // which outlive the exec.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const std::string logPath = log.string();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would follow, so the child
    // checks that its parent is still the same one and otherwise exits.
    if (::getppid() != parent) ::_exit(127);
    // The descriptors close on exec, but the copies dup2 makes on the standard streams do not, so
    // the program inherits just those.
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Waits, at most until the deadline, for the child of this pidfd to exit, or
// one polling interval without a pidfd.
void awaitExit(int pidfd, std::chrono::steady_clock::time_point deadline) {
  if (pidfd < 0) {
    std::this_thread::sleep_for(pollInterval);
    return;
  }
  // Rounded up, so that 0.4 ms left waits 1 ms rather than spinning with a zero timeout. The clamp
  // keeps a passed deadline from becoming negative, which poll would take as waiting without
  // limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd watch{pidfd, POLLIN, 0};
  ::poll(&watch, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, pollInterval.count())));
}

// The exit status, or nothing when the child is still running at the deadline.
// The admin tools finish within milliseconds and a library is built with
// thousands of calls, so the wait wakes as the child exits rather than at the
// next tick of a polling interval.
std::optional<int> waitFor(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A pidfd becomes readable when its process exits, which is what wakes the wait. If it can't be
  // opened, the loop falls back to sleeping between checks.
  const int exited = ::pidfd_open(pid, 0);
  std::optional<int> result;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // A child ended by a signal gives 128 plus the signal number, as in a shell: SIGKILL, 9,
      // becomes 137.
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      // The child can't be waited for, for instance because it was already reaped. -1 still counts
      // as finished, so callers do not wait for it any longer.
      result = -1;
      break;
    }
    // Checked after waitpid, so a limit of zero still makes one check; running and launch use this
    // to ask without waiting.
    if (std::chrono::steady_clock::now() >= deadline) break;
    awaitExit(exited, deadline);
  }
  if (exited >= 0) ::close(exited);
  return result;
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  // SIGKILL does not remove the process entry; waiting for the child does, and keeps zombies from
  // piling up.
  waitFor(pid, stopTimeout);
}

std::uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tells whether a connection to the loopback port succeeds, whoever is listening there; the probe
// connection is closed at once.
bool accepting(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// For type 1 and a range of one element from address 1 this gives
// "element_type=1,start_address=1,quantity=1".
std::string elementParams(int type, ElementRange range) {
  return "element_type=" + std::to_string(type) + ",start_address=" + std::to_string(range.first) +
         ",quantity=" + std::to_string(range.count);
}

}  // namespace

bool Tgtd::installed() {
  // All three programs must be executable, since tapes are made with tgtimg and the daemon is set
  // up through tgtadm.
  return ::access(tgtdPath, X_OK) == 0 && ::access(tgtadmPath, X_OK) == 0 && ::access(tgtimgPath, X_OK) == 0;
}

Tgtd::Tgtd(const LibraryLayout& layout) {
  // A writable array, because mkdtemp puts the final name in place of the X characters.
  char pattern[] = "/tmp/tq-tgtd-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  std::filesystem::create_directories(directory_ / "media");
  { const int fd = ::open((directory_ / "smc").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); ::close(fd); }
  std::filesystem::resize_file(directory_ / "smc", 1024);

  const std::string tid = "1";
  const std::string lun = std::to_string(changerLun);
  // From here on the settings are only queued, as no daemon runs yet. Their order is the order of
  // replay: a target must exist before its units, and a unit before its parameters.
  remember({"--op", "new", "--mode", "target", "--tid", tid, "-T", targetName});
  remember({"--op", "new", "--mode", "logicalunit", "--tid", tid, "--lun", lun, "-b", (directory_ / "smc").string(),
            "--device-type=changer"});
  auto update = [&](const std::string& params) {
    remember({"--op", "update", "--mode", "logicalunit", "--tid", tid, "--lun", lun, "--params", params});
  };
  update("media_home=" + (directory_ / "media").string());
  if (!layout.serial.empty()) update("scsi_sn=" + layout.serial);
  update(elementParams(1, layout.transport));
  update(elementParams(3, layout.ports));
  update(elementParams(4, layout.drives));
  // A drive only takes a cartridge when a tape LUN stands behind it.
  for (int drive = 0; layout.tapeLuns && drive < layout.drives.count; ++drive) {
    // Tape units follow the changer: the first drive gets LUN changerLun + 1, the second
    // changerLun + 2, and the update after it ties that LUN to the drive's element address.
    const std::string tapeLun = std::to_string(changerLun + 1 + drive);
    remember({"--op", "new", "--mode", "logicalunit", "--tid", tid, "--lun", tapeLun, "--device-type=tape"});
    update("element_type=4,address=" + std::to_string(layout.drives.first + drive) + ",tid=" + tid + ",lun=" + tapeLun);
  }
  update(elementParams(2, layout.slots));
  // A cartridge is a tape image named after its bar code in the media directory.
  for (const auto& [address, barCode] : layout.cartridges) {
    // The image is made right away, without the daemon, so it is already in the media directory
    // when the queued update names its bar code.
    makeTape(barCode);
    update("element_type=2,address=" + std::to_string(address) + ",barcode=" + barCode + ",sides=1");
  }
  // Queued last, so that initiators are admitted once the library is fully described.
  remember({"--op", "bind", "--mode", "target", "--tid", tid, "-I", "ALL"});

  try {
    start();
  } catch (...) {
    // A destructor does not run for an object whose constructor threw, so the daemon and the
    // directory are cleared up here.
    stop();
    std::filesystem::remove_all(directory_);
    throw;
  }
}

Tgtd::~Tgtd() {
  stop();
  std::error_code ignored;
  // The overload with an error code is used because an exception must not leave a destructor.
  std::filesystem::remove_all(directory_, ignored);
}

std::string Tgtd::url(int lun) const {
  return "iscsi://127.0.0.1:" + std::to_string(port_) + "/" + targetName + "/" + std::to_string(lun);
}

std::string Tgtd::targetUrl(const std::string& target, int lun) const {
  return "iscsi://127.0.0.1:" + std::to_string(port_) + "/" + target + "/" + std::to_string(lun);
}

void Tgtd::addTarget(const std::string& name, int changers, const std::string& product) {
  // The number is taken before any step runs, so stop also tries to delete a target that was only
  // partly set up.
  const std::string tid = std::to_string(++targets_);
  std::vector<std::vector<std::string>> steps{{"--op", "new", "--mode", "target", "--tid", tid, "-T", name}};
  for (int lun = 1; lun <= changers; ++lun) {
    // Target id and LUN are both in the name, so no two changers share a backing file: LUN 1 of
    // target 2 uses smc-2-1.
    const std::filesystem::path backing = directory_ / ("smc-" + tid + "-" + std::to_string(lun));
    { const int fd = ::open(backing.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); ::close(fd); }
    std::filesystem::resize_file(backing, 1024);
    const std::string unit = std::to_string(lun);
    steps.push_back({"--op", "new", "--mode", "logicalunit", "--tid", tid, "--lun", unit, "-b", backing.string(),
                     "--device-type=changer"});
    std::vector<std::string> params{"media_home=" + (directory_ / "media").string(), elementParams(1, {1, 1}),
                                    elementParams(2, {1000, 4})};
    if (!product.empty()) params.push_back("product_id=" + product);
    for (const std::string& param : params) {
      steps.push_back({"--op", "update", "--mode", "logicalunit", "--tid", tid, "--lun", unit, "--params", param});
    }
  }
  steps.push_back({"--op", "bind", "--mode", "target", "--tid", tid, "-I", "ALL"});
  for (std::vector<std::string>& step : steps) {
    // A step is remembered only once it has succeeded. When one fails, the exception leaves it and
    // the steps after it out of the replay. The daemon must be running.
    tgtadm(step);
    remember(std::move(step));
  }
}

std::string Tgtd::url(const std::string& user, int lun) const {
  return "iscsi://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + targetName + "/" + std::to_string(lun);
}

void Tgtd::makeTape(const std::string& barCode) {
  // The file has the bar code as its name and lies in the directory given as media_home, where the
  // changer looks for it.
  run({tgtimgPath, "--op", "new", "--device-type", "tape", "--barcode", barCode, "--size", "1", "--type", "data",
       "--file", (directory_ / "media" / barCode).string()});
}

void Tgtd::run(const std::vector<std::string>& command, const std::filesystem::path& log) {
  // The socket path in the environment leads the tool to this object's daemon and not to another
  // one on the machine. It is the program's whole environment; nothing is inherited from the test.
  const pid_t pid = spawn(command, {"TGT_IPC_SOCKET=" + (directory_ / "socket").string()},
                          log.empty() ? directory_ / "admin.log" : log);
  const auto status = waitFor(pid, adminTimeout);
  if (!status) {
    // Killed and reaped before the throw, so that a hanging tool does not outlive the failed call.
    killAndReap(pid);
    throw std::runtime_error(command.front() + " did not finish within 10 s");
  }
  // Covers more than the tool's own errors: 127 also means that it could not be executed, and
  // values above 128 can stand for a signal.
  if (*status != 0) {
    std::string text;
    for (const auto& argument : command) text += " " + argument;
    throw std::runtime_error(text.substr(1) + " failed with " + std::to_string(*status) + " (see " +
                             (directory_ / "admin.log").string() + ")");
  }
}

void Tgtd::remember(std::vector<std::string> arguments) { configuration_.push_back(std::move(arguments)); }

void Tgtd::tgtadm(const std::vector<std::string>& arguments) {
  // The control port picks the daemon, and these common options come before the arguments of the
  // single command.
  std::vector<std::string> command{tgtadmPath, "-C", std::to_string(controlPort_), "--lld", "iscsi"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  run(command);
}

void Tgtd::configure() {
  // Replays the list in the order it was built. The first failure throws, leaving the rest unsent.
  for (const auto& arguments : configuration_) tgtadm(arguments);
}

bool Tgtd::launch() {
  // The process stays in the foreground with -f, so the PID from the fork remains the daemon's own
  // and can be waited for and signalled.
  pid_ = spawn({tgtdPath, "-f", "-C", std::to_string(controlPort_), "--iscsi",
                "portal=127.0.0.1:" + std::to_string(port_)},
               {"TGT_IPC_SOCKET=" + (directory_ / "socket").string()}, directory_ / "tgtd.log");
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitFor(pid_, 0s)) break;  // exited: most likely the port was taken
    // Both are needed: the portal for initiators, and the control socket for the admin commands
    // that follow directly.
    if (accepting(port_) && std::filesystem::exists(directory_ / ("socket." + std::to_string(controlPort_)))) {
      // tgtd runs on when its portal's port is taken (on its default portal
      // instead), and whoever holds the port answers in its place, another
      // test's tgtd perhaps: only a portal of its own counts.
      if (!listensOnItsPort()) break;
      // If an admin command throws here, pid_ stays set, so that stop can still end the daemon
      // from the constructor's handler or the destructor.
      configure();
      return true;
    }
    std::this_thread::sleep_for(pollInterval);
  }
  killAndReap(pid_);
  pid_ = -1;
  return false;
}

void Tgtd::start() {
  for (int attempt = 0; attempt < startAttempts; ++attempt) {
    // Each attempt takes a new port, since the last one may have been lost to another process.
    // Only after this is the port in the URLs settled.
    port_ = freeLoopbackPort();
    if (launch()) return;
  }
  throw std::runtime_error("tgtd did not start (see " + (directory_ / "tgtd.log").string() + ")");
}

void Tgtd::stop() {
  if (pid_ < 0) return;
  // A stopped process can't answer, so without this each admin command below would wait for its
  // full time limit.
  if (frozen_) thaw();
  // tgtd ignores SIGTERM while it has targets (and here even after they are
  // gone), so it is told to shut down and reaped by its PID, or killed by it.
  std::vector<std::vector<std::string>> steps;
  for (int tid = 1; tid <= targets_; ++tid) {
    steps.push_back({"--op", "delete", "--mode", "target", "--tid", std::to_string(tid), "--force"});
  }
  steps.push_back({"--op", "delete", "--mode", "system"});
  for (const std::vector<std::string>& step : steps) {
    try {
      // Failures are ignored because the daemon is killed below if it does not go by itself. These
      // commands are not remembered.
      tgtadm(step);
    } catch (const std::exception&) {
    }
  }
  if (!waitFor(pid_, stopTimeout)) killAndReap(pid_);
  pid_ = -1;
}

void Tgtd::requireChap(const std::string& user, const std::string& secret) {
  std::vector<std::string> account{"--op", "new", "--mode", "account", "--user", user, "--password", secret};
  std::vector<std::string> binding{"--op", "bind", "--mode", "account", "--tid", "1", "--user", user};
  // Both commands go out before either is remembered, so a failure leaves no half of the pair for
  // a restart. The account comes first because the binding refers to it.
  tgtadm(account);
  tgtadm(binding);
  remember(std::move(account));
  remember(std::move(binding));
}

bool Tgtd::running() {
  if (pid_ < 0) return false;
  // A finished child is reaped by this very check, so pid_ must be cleared: the system may give
  // the number to another process, which a later signal would hit.
  if (!waitFor(pid_, 0s)) return true;
  pid_ = -1;
  return false;
}

bool Tgtd::exitsWithin(std::chrono::steady_clock::duration limit) {
  if (pid_ < 0) return true;
  // Reaching the limit leaves the daemon running and pid_ set; true also covers a daemon that was
  // gone before the call.
  if (!waitFor(pid_, limit)) return false;
  pid_ = -1;
  return true;
}

unsigned Tgtd::sessions() {
  const std::filesystem::path shown = directory_ / "shown.txt";
  // spawn appends to its log, so without the removal the sessions listed by an earlier call would
  // be counted again.
  std::filesystem::remove(shown);
  run({tgtadmPath, "-C", std::to_string(controlPort_), "--lld", "iscsi", "--op", "show", "--mode", "target"}, shown);
  std::ifstream in(shown);
  unsigned count = 0;
  for (std::string line; std::getline(in, line);) {
    // The count is the number of output lines with this text, over all targets of the daemon.
    if (line.find("I_T nexus: ") != std::string::npos) ++count;
  }
  return count;
}

bool Tgtd::listensOnItsPort() {
  const std::filesystem::path shown = directory_ / "portals.txt";
  std::filesystem::remove(shown);
  run({tgtadmPath, "-C", std::to_string(controlPort_), "--lld", "iscsi", "--op", "show", "--mode", "portal"}, shown);
  std::ifstream in(shown);
  // The comma ends the port number: without it, port 3260 would also match a portal on 32601.
  const std::string portal = "Portal: 127.0.0.1:" + std::to_string(port_) + ",";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(portal)) return true;
  }
  return false;
}

std::string Tgtd::log() const {
  // Each start appends to this file, so the text also covers runs before a restart.
  std::ifstream in(directory_ / "tgtd.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Tgtd::freeze() {
  ::kill(pid_, SIGSTOP);
  frozen_ = true;
}

void Tgtd::thaw() {
  ::kill(pid_, SIGCONT);
  frozen_ = false;
}

void Tgtd::kill() {
  if (pid_ < 0) return;
  // SIGKILL also ends a frozen process, so no thaw is needed. No shutdown commands are sent, while
  // the files and configuration_ stay for restart.
  killAndReap(pid_);
  pid_ = -1;
  frozen_ = false;
}

void Tgtd::restart() {
  kill();
  // Tries once, on the same port, because URLs already handed out name it; start would choose
  // another. launch then replays the whole configuration, including targets and accounts added
  // later.
  if (!launch()) throw std::runtime_error("tgtd did not come back on its port");
}

}  // namespace tq::conformance
