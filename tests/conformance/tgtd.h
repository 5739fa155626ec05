// SPDX-License-Identifier: Apache-2.0
// A private tgtd on 127.0.0.1 with an emulated medium changer, for conformance tests.
// Everything it starts dies with the test process; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq::conformance {

struct ElementRange {
  std::uint16_t first;
  std::uint16_t count;
};

// tgtd numbers elements from 1; address 0 is refused.
struct LibraryLayout {
  ElementRange transport{1, 1};
  ElementRange ports{10, 2};
  ElementRange drives{100, 2};
  ElementRange slots{1000, 8};
  // Slots that hold a cartridge, by element address, with its bar code.
  std::vector<std::pair<std::uint16_t, std::string>> cartridges{{1000, "TQ0001L6"}, {1001, "TQ0002L6"},
                                                                {1004, "TQ0005L6"}};
  // The changer's unit serial number, which tgtd right-aligns in a field of
  // 36 bytes; empty: tgtd's own, "beaf" and the target and LUN numbers.
  std::string serial;
  // Whether a tape LUN stands behind each drive: without one, a move into the
  // drive fails with HARDWARE ERROR 15h/01h.
  bool tapeLuns = true;

  std::uint16_t total() const {
    return static_cast<std::uint16_t>(transport.count + ports.count + drives.count + slots.count);
  }
};

class Tgtd {
 public:
  static constexpr const char* targetName = "iqn.2024-01.local.tqchanger:conformance";
  static constexpr int changerLun = 1;

  // Whether tgtd and its tools are installed.
  static bool installed();

  // Starts tgtd on a free loopback port and builds the changer; throws std::runtime_error.
  explicit Tgtd(const LibraryLayout& layout = {});
  ~Tgtd();
  Tgtd(const Tgtd&) = delete;
  Tgtd& operator=(const Tgtd&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(int lun = changerLun) const;
  std::string url(const std::string& user, int lun = changerLun) const;

  // Another target on the same portal, with a small medium changer (a
  // transport and four slots, no drives) on each of the LUNs 1 to `changers`,
  // identified as `product` (empty: tgtd's own).
  void addTarget(const std::string& name, int changers, const std::string& product = "");
  // The URL of a LUN of any target.
  std::string targetUrl(const std::string& target, int lun) const;

  // CHAP: the target then accepts only this user and secret.
  void requireChap(const std::string& user, const std::string& secret);

  // Faults: a frozen tgtd accepts connections but answers nothing; a killed one is gone.
  void freeze();
  void thaw();
  void kill();
  // Starts tgtd again on the same port with the same configuration.
  void restart();

  pid_t pid() const { return pid_; }
  bool running();             // false once tgtd has exited (it is reaped then)
  // Waits at most limit for tgtd to exit; a dying tgtd may drop its sessions first.
  bool exitsWithin(std::chrono::steady_clock::duration limit);
  std::string log() const;  // what tgtd has written so far
  // The sessions (I_T nexuses) tgtd holds now, as tgtadm shows them.
  unsigned sessions();
  const std::filesystem::path& directory() const { return directory_; }

 private:
  void start();
  bool launch();  // tgtd on port_, configured; false when it does not come up
  void stop();
  void configure();
  bool listensOnItsPort();  // whether tgtd's portal is the port it was given
  void tgtadm(const std::vector<std::string>& arguments);
  void makeTape(const std::string& barCode);
  // Runs a tool to its end, within a bounded wait, its output added to `log`
  // (admin.log by default); throws when it fails.
  void run(const std::vector<std::string>& command, const std::filesystem::path& log = {});
  void remember(std::vector<std::string> arguments);

  std::filesystem::path directory_;
  std::uint16_t port_ = 0;
  // Names tgtd's control socket, which lives in our own directory; tgtd takes small numbers only.
  int controlPort_ = 1;
  pid_t pid_ = -1;
  bool frozen_ = false;
  std::vector<std::vector<std::string>> configuration_;  // replayed by restart()
  int targets_ = 1;                                       // tids 1 to targets_
};

}  // namespace tq::conformance
