// SPDX-License-Identifier: Apache-2.0
#include "host/transports/iscsi_transport.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include "host/sense.h"
#include "host/status_names.h"
#include "host/stop.h"
#include "host/transports/real_device.h"
#include "scsi/rows.h"

namespace tq {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kIscsiScheme = "iscsi://";
constexpr std::string_view kUrlForm = "expected iscsi://[user@]host[:port]/target-iqn/lun";
constexpr std::string_view kPortalForm = "expected iscsi://[user@]host[:port]";
constexpr std::size_t kMaxIscsiNameLength = 223;
constexpr unsigned kMaxLun = 16383;            // flat space addressing
constexpr std::uint32_t kDefaultTimeoutSeconds = 60;  // for a command that names none
// The login status the target sends for a name it does not serve.
constexpr std::string_view kTargetNotFound = "(515)";

// A fault in a name, told by the parser of the whole name with the form it expects.
struct NameFault {
  std::string reason;
};

[[noreturn]] void badName(const std::string& reason) { throw NameFault{reason}; }

bool allOf(std::string_view text, bool (*allowed)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hostChar(char c) { return isAlnum(c) || c == '-' || c == '.'; }
bool ipv6Char(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'; }
bool iscsiNameChar(char c) { return isAlnum(c) || c == '-' || c == '.' || c == ':'; }
bool userChar(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; }

unsigned parseNumber(std::string_view text, unsigned highest, const char* what) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.size() > 5 || !allOf(text, isDigit) || error != std::errc{} || stop != end ||
      value > highest) {
    badName(std::string(what) + " must be a number from 0 to " + std::to_string(highest));
  }
  return value;
}

bool hasIscsiNamePrefix(std::string_view name) {
  for (const char* prefix : {"iqn.", "eui.", "naa."}) {
    if (name.size() > 4 && strncasecmp(name.data(), prefix, 4) == 0) return true;
  }
  return false;
}

void parseHostPort(std::string_view authority, IscsiUrl& url) {
  std::string_view portText;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) badName("unclosed '[' in the host");
    const std::string_view host = authority.substr(1, close - 1);
    if (!allOf(host, ipv6Char) || host.find(':') == std::string_view::npos) badName("bad IPv6 address in the host");
    url.host = host;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) badName("unexpected text after the IPv6 address");
    if (!after.empty()) portText = after.substr(1);
    if (!after.empty() && portText.empty()) badName("empty port");
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (!allOf(host, hostChar)) badName("the host must be a name or an address of letters, digits, '-' and '.'");
    url.host = host;
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) badName("empty port");
    }
  }
  if (!portText.empty()) {
    const unsigned port = parseNumber(portText, 65535, "the port");
    if (port == 0) badName("the port must be a number from 1 to 65535");
    url.port = static_cast<std::uint16_t>(port);
  }
}

// ---- one command or one login in flight --------------------------------------

struct Completion {
  bool done = false;
  int status = SCSI_STATUS_ERROR;
};

void onCompletion(iscsi_context*, int status, void*, void* privateData) {
  auto* completion = static_cast<Completion*>(privateData);
  completion->status = status;
  completion->done = true;
}

enum class Pumped { Done, TimedOut, Failed, Stopped };

// The error a socket reports with POLLERR (a refused connect, a reset), kept in
// *socketError: libiscsi reports it only under the text of its reconnect attempt.
void noteSocketError(int fd, short revents, int* socketError) {
  if (socketError == nullptr || (revents & POLLERR) == 0) return;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) *socketError = error;
}

// Services the session until the completion fires, the deadline passes, the
// connection fails or the program is asked to stop (a signal ends the poll early).
Pumped pump(iscsi_context* context, const Completion& completion, Clock::time_point deadline,
            int* socketError = nullptr) {
  while (!completion.done) {
    if (stopRequest()) return Pumped::Stopped;
    const auto now = Clock::now();
    if (now >= deadline) return Pumped::TimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int waitMs = static_cast<int>(std::clamp<decltype(left)>(left, 1, 1000));
    pollfd watch{iscsi_get_fd(context), static_cast<short>(iscsi_which_events(context)), 0};
    int ready = 0;
    if (watch.fd < 0 || watch.events == 0) {
      // Nothing to wait for on the socket (between connection attempts): wait a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 100)));
    } else {
      ready = ::poll(&watch, 1, waitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Pumped::Failed;
      if (ready > 0) noteSocketError(watch.fd, watch.revents, socketError);
    }
    if (iscsi_service(context, ready > 0 ? watch.revents : 0) < 0) {
      return completion.done ? Pumped::Done : Pumped::Failed;
    }
  }
  return Pumped::Done;
}

// Fixed-format sense from what the library parsed, for targets whose raw sense is not at hand.
std::vector<std::uint8_t> fixedSenseFrom(const scsi_sense& sense) {
  SenseFields fields;
  fields.deferred = sense.error_type == SCSI_SENSE_FIXED_DEFERRED_ERRORS ||
                    sense.error_type == SCSI_SENSE_DESCRIPTOR_DEFERRED_ERRORS;
  fields.key = static_cast<std::uint8_t>(sense.key);
  fields.asc = static_cast<std::uint8_t>((sense.ascq >> 8) & 0xFF);
  fields.ascq = static_cast<std::uint8_t>(sense.ascq & 0xFF);
  // Only a pointer into the CDB names a field the tool can show.
  if (sense.sense_specific && sense.ill_param_in_cdb) {
    fields.cdbByte = static_cast<std::uint16_t>(sense.field_pointer);
    if (sense.bit_pointer_valid) fields.cdbBit = static_cast<std::uint8_t>(sense.bit_pointer);
  }
  return fixedSense(fields);
}

// The SCSI response's data segment is the two-byte sense length followed by the sense bytes.
std::vector<std::uint8_t> senseOf(const scsi_task& task) {
  const int size = task.datain.size;
  if (task.datain.data != nullptr && size > 2) {
    const std::size_t length = (std::size_t{task.datain.data[0]} << 8) | task.datain.data[1];
    const std::size_t kept = std::min(length, static_cast<std::size_t>(size - 2));
    if (kept > 0) return {task.datain.data + 2, task.datain.data + 2 + kept};
  }
  return fixedSenseFrom(task.sense);
}

std::uint32_t bytesMoved(const scsi_task& task, std::uint32_t expected) {
  if (task.residual_status == SCSI_RESIDUAL_UNDERFLOW) {
    return expected - static_cast<std::uint32_t>(std::min<std::size_t>(task.residual, expected));
  }
  // An overflow means the target had more than the buffer holds and sent only the buffer's worth.
  return expected;
}

struct TaskDeleter {
  void operator()(scsi_task* task) const { scsi_free_scsi_task(task); }
};
using TaskPointer = std::unique_ptr<scsi_task, TaskDeleter>;

// Why a host name does not resolve, or nullopt when it does. libiscsi resolves
// the portal itself and says no more than that the target is invalid.
std::optional<std::string> unresolvable(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error == 0) {
    ::freeaddrinfo(found);
    return std::nullopt;
  }
  return std::string(::gai_strerror(error));
}

// libiscsi's last message as one line, without the name of the function that
// set it (some of its messages begin with one).
std::string libiscsiText(iscsi_context* context) {
  std::string text = iscsi_get_error(context);
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.starts_with("iscsi_")) {
    const std::size_t stop = text.find(". ");
    text = stop == std::string::npos ? std::string() : text.substr(stop + 2);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

std::string errorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

struct LoginStatus {
  const char* code;  // as libiscsi prints it after the status text
  const char* meaning;
};

// The target's login answers (status class and detail) that an operator can act on.
constexpr LoginStatus kLoginStatuses[] = {
    {"(513)", "authentication failed: wrong CHAP user or secret"},
    {"(514)", "this initiator is not allowed to use the target"},
    {"(516)", "the target has been removed"},
    {"(768)", "the target failed the login (target error)"},
    {"(769)", "the target's service is not available now"},
    {"(770)", "the target is out of resources"},
};

}  // namespace

std::string IscsiUrl::portal() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

// "[user@]host[:port]" of a name, after the scheme.
void parseAuthority(std::string_view authority, IscsiUrl& url) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (user.find_first_of("%:") != std::string_view::npos) {
      badName(std::string("a password cannot be part of the device name; put the CHAP secret in ") +
              kIscsiSecretVariable + " or in a file named by --iscsi-secret-file");
    }
    if (!allOf(user, userChar)) badName("the user name must be letters, digits, '-', '.' or '_'");
    url.user = user;
    authority.remove_prefix(at + 1);
  }
  parseHostPort(authority, url);
}

// What follows the scheme; a name without it is refused.
std::string_view afterScheme(const std::string& name) {
  std::string_view rest(name);
  if (!rest.starts_with(kIscsiScheme)) badName("it must begin with iscsi://");
  rest.remove_prefix(kIscsiScheme.size());
  return rest;
}

IscsiUrl parseUrl(const std::string& deviceName) {
  const std::string_view rest = afterScheme(deviceName);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) badName("no target name");
  const std::string_view path = rest.substr(slash + 1);

  IscsiUrl url;
  parseAuthority(rest.substr(0, slash), url);
  const std::size_t lunSlash = path.rfind('/');
  if (lunSlash == std::string_view::npos) badName("no LUN after the target name");
  const std::string_view target = path.substr(0, lunSlash);
  if (!hasIscsiNamePrefix(target) || !allOf(target, iscsiNameChar) || target.size() > kMaxIscsiNameLength) {
    badName("the target must be an iSCSI name (iqn., eui. or naa.) of letters, digits, '-', '.' and ':'");
  }
  url.target = target;
  url.lun = static_cast<std::uint16_t>(parseNumber(path.substr(lunSlash + 1), kMaxLun, "the LUN"));
  return url;
}

IscsiUrl parsePortal(const std::string& portalName) {
  std::string_view rest = afterScheme(portalName);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos) badName("a portal names no target or LUN");
  IscsiUrl url;
  parseAuthority(rest, url);
  return url;
}

}  // namespace

std::string IscsiUrl::deviceName() const {
  return std::string(kIscsiScheme) + (user.empty() ? "" : user + "@") + portal() + "/" + target + "/" +
         std::to_string(lun);
}

IscsiUrl parseIscsiUrl(const std::string& deviceName) {
  try {
    return parseUrl(deviceName);
  } catch (const NameFault& fault) {
    throw DeviceOpenError(OpenFailure::BadName,
                          "invalid iSCSI device name: " + fault.reason + "; " + std::string(kUrlForm));
  }
}

IscsiUrl parseIscsiPortal(const std::string& portalName) {
  try {
    return parsePortal(portalName);
  } catch (const NameFault& fault) {
    throw DeviceOpenError(OpenFailure::BadName,
                          "invalid iSCSI portal: " + fault.reason + "; " + std::string(kPortalForm));
  }
}

// ---- the session ---------------------------------------------------------------

class IscsiTransport::Session {
 public:
  explicit Session(IscsiSettings settings) : settings_(std::move(settings)) {}
  ~Session() {
    close();
    if (settings_.secret) explicit_bzero(settings_.secret->data(), settings_.secret->size());
  }

  // One attempt at a logged-in session; on failure the reason is in lastFailure_.
  bool open();
  // Ends the session by closing its connection, without a logout: the login
  // asks for DefaultTime2Retain=0 (and error recovery level 0), so the target
  // forgets the session as the connection closes, and a logout would only add
  // a round trip to every command of the tools. tgtd keeps no session behind.
  void close();
  ScsiResult execute(const ScsiCommand& command);
  // SendTargets on a logged-in discovery session: the names of the targets.
  bool discover(std::vector<std::string>& targets);

  OpenFailure lastFailure() const { return lastFailure_; }
  const std::string& lastError() const { return lastError_; }
  unsigned sessionsOpened() const { return sessionsOpened_; }

 private:
  enum class Outcome {
    Answered,  // the result holds the answer, or why there was none
    Ended,     // no answer: the session was closed so that a late one cannot be taken for another's
    NotSent,   // the session could not take the command
    Dropped,   // the connection failed with the command outstanding
  };
  Outcome runOnce(const ScsiCommand& command, ScsiResult& result);
  Outcome dropped(std::string reason);
  bool fail(OpenFailure failure, std::string message);
  // ": connection refused", the socket's error, when it reported one; libiscsi's
  // own text at that point may be left over from an earlier command.
  std::string cause() const;
  // Why the target refused the login.
  std::string loginRefusal() const;
  // A session without a target is a discovery session: it asks the portal for its targets.
  bool discovery() const { return settings_.url.target.empty(); }
  std::string where() const {
    const std::string portal = settings_.url.portal();
    return discovery() ? "the portal " + portal : settings_.url.target + " at " + portal;
  }

  IscsiSettings settings_;
  iscsi_context* context_ = nullptr;
  // The connect callback may fire again when an established connection fails,
  // so its completion lives as long as the context.
  Completion connected_;
  OpenFailure lastFailure_ = OpenFailure::Unreachable;
  std::string lastError_;
  int socketError_ = 0;  // the socket's own error in the last pump, 0 for none
  unsigned sessionsOpened_ = 0;
};

// Ends the session at once: a command still queued in it completes as cancelled
// now, while its completion and its task are still alive.
IscsiTransport::Session::Outcome IscsiTransport::Session::dropped(std::string reason) {
  lastError_ = std::move(reason);
  close();
  return Outcome::Dropped;
}

bool IscsiTransport::Session::fail(OpenFailure failure, std::string message) {
  lastFailure_ = failure;
  lastError_ = std::move(message);
  close();
  return false;
}

std::string IscsiTransport::Session::cause() const {
  return socketError_ != 0 ? ": " + errorText(socketError_) : std::string();
}

std::string IscsiTransport::Session::loginRefusal() const {
  const std::string text = iscsi_get_error(context_);
  const auto* status = firstMatchingRow(
      kLoginStatuses, [&](const LoginStatus& row) { return text.find(row.code) != std::string::npos; });
  return status == nullptr ? libiscsiText(context_) : status->meaning;
}

bool IscsiTransport::Session::open() {
  close();
  socketError_ = 0;
  const IscsiUrl& url = settings_.url;
  context_ = iscsi_create_context(settings_.initiatorName.c_str());
  if (context_ == nullptr) return fail(OpenFailure::Unreachable, "cannot create an iSCSI context");
  iscsi_set_noautoreconnect(context_, 1);
  if ((!discovery() && iscsi_set_targetname(context_, url.target.c_str()) != 0) ||
      iscsi_set_session_type(context_, discovery() ? ISCSI_SESSION_DISCOVERY : ISCSI_SESSION_NORMAL) != 0 ||
      iscsi_set_header_digest(context_, ISCSI_HEADER_DIGEST_NONE) != 0) {
    return fail(OpenFailure::BadName, std::string("cannot set up the session: ") + iscsi_get_error(context_));
  }
  if (!url.user.empty()) {
    if (!settings_.secret) {
      return fail(OpenFailure::BadSecret, "user " + url.user + " needs a CHAP secret: set " + kIscsiSecretVariable +
                                              " or name a file with --iscsi-secret-file");
    }
    if (iscsi_set_initiator_username_pwd(context_, url.user.c_str(), settings_.secret->c_str()) != 0) {
      return fail(OpenFailure::BadSecret, "the CHAP user or secret is not usable");
    }
  }

  const auto deadline = Clock::now() + std::chrono::seconds(settings_.connectTimeoutSeconds);
  connected_ = {};
  const std::string portal = url.portal();
  if (iscsi_connect_async(context_, portal.c_str(), onCompletion, &connected_) != 0) {
    if (const auto why = unresolvable(url.host)) {
      return fail(OpenFailure::Unreachable, "cannot resolve host " + url.host + " (" + *why + ")");
    }
    return fail(OpenFailure::Unreachable, "cannot connect to " + portal + ": " + libiscsiText(context_));
  }
  const Pumped connecting = pump(context_, connected_, deadline, &socketError_);
  if (connecting == Pumped::Stopped) return fail(OpenFailure::Unreachable, "stopped while connecting to " + portal);
  if (connecting == Pumped::TimedOut) {
    return fail(OpenFailure::Unreachable, portal + " did not answer within " +
                                              std::to_string(settings_.connectTimeoutSeconds) + " s");
  }
  if (connecting == Pumped::Failed || connected_.status != SCSI_STATUS_GOOD) {
    return fail(OpenFailure::Unreachable, "cannot connect to " + portal + cause());
  }

  Completion login;
  if (iscsi_login_async(context_, onCompletion, &login) != 0) {
    return fail(OpenFailure::LoginRefused, "cannot log in to " + where() + ": " + libiscsiText(context_));
  }
  const Pumped loggingIn = pump(context_, login, deadline, &socketError_);
  if (loggingIn == Pumped::Stopped) return fail(OpenFailure::Unreachable, "stopped while logging in to " + where());
  if (loggingIn == Pumped::TimedOut) {
    return fail(OpenFailure::Unreachable, "no login answer from " + where() + " within " +
                                              std::to_string(settings_.connectTimeoutSeconds) + " s");
  }
  if (loggingIn == Pumped::Failed) {
    return fail(OpenFailure::Unreachable, "the connection to " + where() + " was lost during the login" + cause());
  }
  if (login.status != SCSI_STATUS_GOOD) {
    if (std::string(iscsi_get_error(context_)).find(kTargetNotFound) != std::string::npos) {
      return fail(OpenFailure::UnknownTarget, "the portal " + portal + " has no target " + url.target);
    }
    return fail(OpenFailure::LoginRefused, "login to " + where() + " refused by the target: " + loginRefusal());
  }
  ++sessionsOpened_;
  return true;
}

void IscsiTransport::Session::close() {
  if (context_ == nullptr) return;
  // Any command still queued completes as cancelled here, while its completion is alive.
  iscsi_destroy_context(context_);
  context_ = nullptr;
}

IscsiTransport::Session::Outcome IscsiTransport::Session::runOnce(const ScsiCommand& command, ScsiResult& result) {
  const bool hasData = command.direction != Direction::None && !command.buffer.empty();
  const int transfer = !hasData ? SCSI_XFER_NONE : command.direction == Direction::In ? SCSI_XFER_READ : SCSI_XFER_WRITE;
  const auto size = static_cast<std::uint32_t>(hasData ? command.buffer.size() : 0);

  std::uint8_t cdb[SCSI_CDB_MAX_SIZE]{};
  const std::size_t cdbSize = std::min(command.cdb.size(), sizeof cdb);
  std::copy_n(command.cdb.begin(), cdbSize, cdb);
  TaskPointer task(scsi_create_task(static_cast<int>(cdbSize), cdb, transfer, static_cast<int>(size)));
  if (!task) {
    result = transportFailure(TransportError::Refused, "out of memory for the iSCSI task");
    return Outcome::Answered;
  }
  if (transfer == SCSI_XFER_READ) scsi_task_add_data_in_buffer(task.get(), static_cast<int>(size), command.buffer.data());
  if (transfer == SCSI_XFER_WRITE) scsi_task_add_data_out_buffer(task.get(), static_cast<int>(size), command.buffer.data());

  const std::uint32_t seconds = command.timeoutSeconds == 0 ? kDefaultTimeoutSeconds : command.timeoutSeconds;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  Completion done;
  const std::string lostDuring = "the connection to " + where() + " was lost during " + commandName(command.cdb);
  socketError_ = 0;
  if (iscsi_scsi_command_async(context_, settings_.url.lun, task.get(), onCompletion, nullptr, &done) != 0) {
    dropped(lostDuring + ": " + libiscsiText(context_));
    return Outcome::NotSent;
  }
  switch (pump(context_, done, deadline, &socketError_)) {
    case Pumped::TimedOut:
      close();
      result = transportFailure(TransportError::Timeout, where() + " did not answer " + commandName(command.cdb) +
                                                            " within " + std::to_string(seconds) + " s");
      return Outcome::Ended;
    case Pumped::Failed: return dropped(lostDuring + cause());
    case Pumped::Stopped:
      // A late answer must not be taken for the next command's.
      close();
      result = transportFailure(TransportError::Interrupted,
                                "stopped waiting for " + where() + " to answer " + commandName(command.cdb));
      return Outcome::Ended;
    case Pumped::Done: break;
  }
  if (done.status == SCSI_STATUS_CANCELLED || done.status == SCSI_STATUS_ERROR) {
    return dropped(lostDuring + cause());
  }
  if (done.status == SCSI_STATUS_TIMEOUT) {
    close();
    result = transportFailure(TransportError::Timeout, where() + " did not answer in time");
    return Outcome::Ended;
  }
  result = {};
  result.status = static_cast<std::uint8_t>(done.status);
  if (done.status == SCSI_STATUS_CHECK_CONDITION) result.sense = senseOf(*task);
  result.bytesTransferred = size == 0 ? 0 : bytesMoved(*task, size);
  return Outcome::Answered;
}

ScsiResult IscsiTransport::Session::execute(const ScsiCommand& command) {
  if (command.cdb.empty() || command.cdb.size() > SCSI_CDB_MAX_SIZE) {
    return transportFailure(TransportError::Refused, "a CDB must hold 1 to 16 bytes");
  }
  // A command that moves the robot left the host, and the library may have
  // carried it out: a second MOVE MEDIUM would find its source empty, a second
  // EXCHANGE MEDIUM would swap the media back. The next command logs in again.
  const bool resendable = !movesTheRobot(command.cdb);
  ScsiResult result;
  std::string lost;
  if (context_ != nullptr) {
    const Outcome outcome = runOnce(command, result);
    if (outcome == Outcome::Answered || outcome == Outcome::Ended) return result;
    if (outcome == Outcome::Dropped && !resendable) return transportFailure(TransportError::Dropped, lastError_);
    lost = lastError_ + "; ";
  }
  // The session is gone, lost earlier or under this command: one new one, and the command again.
  if (!open()) return transportFailure(TransportError::Disconnected, lost + lastError_);
  const Outcome outcome = runOnce(command, result);
  if (outcome == Outcome::Answered || outcome == Outcome::Ended) return result;
  return transportFailure(outcome == Outcome::Dropped && !resendable ? TransportError::Dropped
                                                                     : TransportError::Disconnected,
                          lastError_);
}

namespace {

struct Discovery {
  Completion completion;
  std::vector<std::string> targets;
};

// The answer's list lives only as long as the call.
void onDiscovery(iscsi_context*, int status, void* data, void* privateData) {
  auto* discovery = static_cast<Discovery*>(privateData);
  for (auto* address = static_cast<iscsi_discovery_address*>(status == SCSI_STATUS_GOOD ? data : nullptr);
       address != nullptr; address = address->next) {
    if (address->target_name != nullptr) discovery->targets.emplace_back(address->target_name);
  }
  discovery->completion.status = status;
  discovery->completion.done = true;
}

}  // namespace

bool IscsiTransport::Session::discover(std::vector<std::string>& targets) {
  Discovery discovery;
  if (iscsi_discovery_async(context_, onDiscovery, &discovery) != 0) {
    return fail(OpenFailure::Unreachable, "cannot ask " + where() + " for its targets: " + libiscsiText(context_));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(settings_.connectTimeoutSeconds);
  const Pumped asked = pump(context_, discovery.completion, deadline, &socketError_);
  if (asked == Pumped::Stopped) return fail(OpenFailure::Unreachable, "stopped while asking " + where() + " for its targets");
  if (asked == Pumped::TimedOut) {
    return fail(OpenFailure::Unreachable, where() + " did not name its targets within " +
                                              std::to_string(settings_.connectTimeoutSeconds) + " s");
  }
  if (asked == Pumped::Failed || discovery.completion.status != SCSI_STATUS_GOOD) {
    return fail(OpenFailure::Unreachable, "the connection to " + where() + " was lost during the discovery" + cause());
  }
  targets = std::move(discovery.targets);
  return true;
}

std::vector<std::string> discoverIscsiTargets(IscsiSettings settings) {
  settings.url.target.clear();
  IscsiTransport::Session session(std::move(settings));
  std::vector<std::string> targets;
  if (!session.open() || !session.discover(targets)) {
    throw DeviceOpenError(session.lastFailure(), session.lastError());
  }
  return targets;
}

// ---- the transport -------------------------------------------------------------

IscsiTransport::IscsiTransport(IscsiSettings settings) : session_(std::make_unique<Session>(std::move(settings))) {
  if (!session_->open()) throw DeviceOpenError(session_->lastFailure(), session_->lastError());
}

IscsiTransport::~IscsiTransport() = default;

ScsiResult IscsiTransport::execute(const ScsiCommand& command) { return session_->execute(command); }

unsigned IscsiTransport::sessionsOpened() const { return session_->sessionsOpened(); }

}  // namespace tq
