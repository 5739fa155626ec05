// SPDX-License-Identifier: Apache-2.0
#include "tests/conformance/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tq::conformance {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBasicHeader = 48;
constexpr std::uint8_t kOpcodeMask = 0x3F;
constexpr std::uint8_t kScsiCommand = 0x01;
// The CDB lies inside the 48-byte basic header, so its first byte can be read from any whole PDU
// without another length check.
constexpr std::size_t kCdbAt = 32;
// Each poll ends after this long at the latest, so that the loops look at stopping_ again even
// when no traffic arrives.
constexpr int kPollMs = 50;

// The length of the PDU at the front of the bytes, once its header is there:
// the basic header, the additional headers and the data segment padded to 4
// bytes (the tool asks for no digests).
std::optional<std::size_t> pduLength(const Bytes& bytes) {
  if (bytes.size() < kBasicHeader) return std::nullopt;
  // Byte 4 counts 4-byte words and bytes 5 to 7 hold a big-endian byte count. With 1 in byte 4 and
  // 5 data bytes the PDU takes 48 + 4 + 8 = 60 bytes, since (5 + 3) / 4 * 4 rounds 5 up to 8.
  const std::size_t additional = std::size_t{bytes[4]} * 4;
  const std::size_t data = (std::size_t{bytes[5]} << 16) | (std::size_t{bytes[6]} << 8) | bytes[7];
  return kBasicHeader + additional + (data + 3) / 4 * 4;
}

// The whole PDUs at the front of `pending`, taken out of it.
std::vector<Bytes> wholePdus(Bytes& pending) {
  std::vector<Bytes> pdus;
  // TCP keeps no PDU boundaries: one read may bring several PDUs or part of one. The length is
  // worked out afresh after each removal, and an incomplete tail stays in pending until later
  // bytes complete it.
  for (auto length = pduLength(pending); length && pending.size() >= *length; length = pduLength(pending)) {
    pdus.emplace_back(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(*length));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(*length));
  }
  return pdus;
}

// The two high bits are flags outside the opcode, so 0x41 counts as 0x01, a SCSI command, just as
// 0x01 does.
std::uint8_t opcodeOf(const Bytes& pdu) { return pdu[0] & kOpcodeMask; }

bool sendAll(int fd, const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from what was sent. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE that would end the test
    // process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what arrived on fd; false once it is closed.
bool receive(int fd, Bytes& into) {
  std::uint8_t buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // An interrupted read adds nothing but leaves the connection open, so the caller simply polls
  // again.
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  into.insert(into.end(), buffer, buffer + n);
  return true;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

DroppingRelay::DroppingRelay(std::uint16_t targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so bind picks a free one and getsockname reads back which one it
  // was.
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(std::string("relay: cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last because serve uses the listener as soon as it runs.
  thread_ = std::thread([this] { serve(); });
}

DroppingRelay::~DroppingRelay() {
  stopping_ = true;
  // The join comes before the close, so that serve never polls a descriptor that is already
  // closed.
  thread_.join();
  ::close(listener_);
}

unsigned DroppingRelay::commands(std::uint8_t operationCode) const {
  const std::lock_guard lock(mutex_);
  const auto found = commands_.find(operationCode);
  // Looks the code up without inserting it, so a code not yet seen gives 0 and leaves the map
  // unchanged.
  return found == commands_.end() ? 0 : found->second;
}

void DroppingRelay::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const int initiator = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (initiator < 0) continue;
    ++connections_;
    const int target = connectTo(targetPort_);
    // relay returns when the connection is over for whatever reason, and closing both sockets here
    // is what the two sides see as the drop.
    if (target >= 0) relay(initiator, target);
    ::close(initiator);
    if (target >= 0) ::close(target);
  }
}

void DroppingRelay::relay(int initiator, int target) {
  Bytes fromInitiator, fromTarget;
  bool dropping = false;  // the chosen command has gone to the target: its answer ends the connection
  while (!stopping_) {
    pollfd sides[2] = {{initiator, POLLIN, 0}, {target, POLLIN, 0}};
    if (::poll(sides, 2, kPollMs) <= 0) continue;
    // Any event counts, not just POLLIN: a hangup or an error also leads to receive, which then
    // reports the end.
    if (sides[0].revents != 0) {
      if (!receive(initiator, fromInitiator)) return;
      for (const Bytes& pdu : wholePdus(fromInitiator)) {
        if (opcodeOf(pdu) == kScsiCommand) {
          const std::uint8_t operationCode = pdu[kCdbAt];
          {
            const std::lock_guard lock(mutex_);
            // Counted before it is forwarded, so a test that has seen the answer also finds the
            // command in the count.
            ++commands_[operationCode];
          }
          if (dropAfter_ == operationCode) {
            // The request is used up by one command: -1 equals no operation code, as those run
            // from 0 to 255. The flag is local, so the next connection starts without a pending
            // drop.
            dropAfter_ = -1;
            dropping = true;
          }
        }
        if (!sendAll(target, pdu)) return;
      }
    }
    if (sides[1].revents != 0) {
      if (!receive(target, fromTarget)) return;
      for (const Bytes& pdu : wholePdus(fromTarget)) {
        if (dropping) return;  // its answer, or its data: carried out, and never told
        if (!sendAll(initiator, pdu)) return;
      }
    }
  }
}

}  // namespace tq::conformance
