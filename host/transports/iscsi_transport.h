// SPDX-License-Identifier: Apache-2.0
// A medium changer reached over iSCSI: one normal session to one logical unit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scsi/transport.h"

namespace tq {

struct IscsiUrl {
  std::string user;  // CHAP user name, empty for no authentication
  std::string host;  // a name, an IPv4 address or a bare IPv6 address
  std::uint16_t port = 3260;
  std::string target;
  std::uint16_t lun = 0;

  std::string portal() const;      // "host:port", "[v6]:port"
  std::string deviceName() const;  // "iscsi://[user@]host:port/target/lun", as parseIscsiUrl reads it
};

// Parses "iscsi://[user@]host[:port]/target-iqn/lun". Anything else, a password
// in the name included, is refused with DeviceOpenError(BadName); the message
// never repeats the user part.
IscsiUrl parseIscsiUrl(const std::string& deviceName);
// Parses a portal, "iscsi://[user@]host[:port]" (a '/' after it allowed), as
// parseIscsiUrl parses its part; the target stays empty.
IscsiUrl parseIscsiPortal(const std::string& portalName);

struct IscsiSettings {
  IscsiUrl url;
  std::optional<std::string> secret;  // CHAP secret, required when url.user is set
  std::uint32_t connectTimeoutSeconds = 10;
  std::string initiatorName = "iqn.2024-01.local.tqchanger:initiator";
};

// The names of the targets the portal of settings.url offers: SendTargets in a
// discovery session, bounded by the connect time-out. Throws DeviceOpenError.
std::vector<std::string> discoverIscsiTargets(IscsiSettings settings);

// Commands carry their own time-out; a command that does not complete in time
// ends the session so that a late answer cannot be taken for the next one's.
// A session that is gone (lost earlier, or dropped under the command) is opened
// again once and the command sent again, as an initiator's recovery does;
// when that fails too the command ends with TransportError::Disconnected. A
// command that moves the robot (movesTheRobot) and was outstanding when the
// session dropped is not sent again: it ends with TransportError::Dropped, and
// the next command logs in again. A request to stop (host/stop.h) ends the
// wait for an answer with TransportError::Interrupted.
class IscsiTransport : public Transport {
 public:
  // Connects and logs in; throws DeviceOpenError.
  explicit IscsiTransport(IscsiSettings settings);
  ~IscsiTransport() override;
  IscsiTransport(const IscsiTransport&) = delete;
  IscsiTransport& operator=(const IscsiTransport&) = delete;

  ScsiResult execute(const ScsiCommand& command) override;

  unsigned sessionsOpened() const;

 private:
  friend std::vector<std::string> discoverIscsiTargets(IscsiSettings settings);
  class Session;
  std::unique_ptr<Session> session_;
};

}  // namespace tq
