// SPDX-License-Identifier: Apache-2.0
// A TCP relay on 127.0.0.1 between an initiator and tgtd that reads the iSCSI
// PDUs passing through it: it counts the SCSI commands by operation code, and
// can drop the connection once a chosen command has reached the target and
// the target has begun to answer it, before the answer reaches the initiator.
// It serves one connection at a time, and the next one after a drop.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tq::conformance {

class DroppingRelay {
 public:
  // Listens on a free loopback port and relays to targetPort. Throws std::runtime_error.
  explicit DroppingRelay(std::uint16_t targetPort);
  ~DroppingRelay();
  DroppingRelay(const DroppingRelay&) = delete;
  DroppingRelay& operator=(const DroppingRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // The next SCSI command with this operation code is carried out by the
  // target, and its answer is lost with the connection.
  void dropAfter(std::uint8_t operationCode) { dropAfter_ = operationCode; }
  // SCSI commands with this operation code that reached the target so far.
  unsigned commands(std::uint8_t operationCode) const;
  unsigned connections() const { return connections_; }

 private:
  void serve();
  // Relays one connection until either side closes it or it is dropped.
  void relay(int initiator, int target);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t targetPort_;
  std::atomic<int> dropAfter_{-1};
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::uint8_t, unsigned> commands_;
  std::thread thread_;
};

}  // namespace tq::conformance
