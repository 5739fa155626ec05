// SPDX-License-Identifier: Apache-2.0
// An open device and the typed API over its changer requests. Either the driver
// loaded into this process on a Transport (device, answer recorder, optional
// trace, a started unit), or a device that serves the requests itself, as the
// platform's class driver does behind a device handle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/device.h"
#include "cli/errors.h"
#include "cli/options.h"
#include "host/changer_client.h"
#include "host/requests.h"
#include "host/trace.h"
#include "host/transfer_limit.h"

namespace tq::cli {

class Connection {
 public:
  // Opens the device named by the options and starts the unit. Throws a Failure.
  explicit Connection(const GlobalOptions& options, SimUse use = SimUse::Change);
  // A device that serves the changer's requests itself, named `device` in
  // messages: there are no commands to explain a failure with, no start to
  // check and no self-test. A device of that kind that the options name is
  // opened into one and handed to attach().
  Connection(std::unique_ptr<ChangerRequests> requests, std::string device, const GlobalOptions& options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ChangerClient& changer();
  // The driver in this process, for what only it can do (`what`, the verb); a
  // device that serves the requests itself refuses it with a usage Failure.
  Changer& hosted(const std::string& what);
  // Called before an operation, so that its failure is explained by its own commands.
  void begin();
  // Throws the Failure that explains a status that is not a success; the
  // elements of the request let it name the one at fault.
  void check(NTSTATUS status, const std::string& what, const std::vector<RequestElement>& elements = {});
  // The Failure check() throws, for a status that is not a success.
  Failure failure(NTSTATUS status, const std::string& what, const std::vector<RequestElement>& elements = {});
  // Whether the operation that failed with this status may have moved media (mayHaveActed).
  bool mayHaveActed(NTSTATUS status) const;
  // The unit's whole serial number, for the verbs that show its identity,
  // when the one the driver keeps in `product` was cut (the unit's page says
  // it holds more than arrived): one INQUIRY of the page of this program's
  // own. On a device that serves the requests itself, which sends the unit's
  // commands, the system's record of the number stands in for the page
  // (systemSerialNumber). nullopt when it was not cut or cannot be had whole.
  std::optional<std::string> wholeSerialNumber(const CHANGER_PRODUCT_DATA& product);

  // The answer to the last command, for the driver in this process; none for
  // a device that serves the requests itself.
  LastAnswer lastAnswer() const;

  // The status of `count` elements of a type from `first`. Through the driver
  // in this process a report the path refuses for its size is read in ranges
  // of elements that fit (host/transfer_limit.h), and the size that worked is
  // kept for the rest of the command; --trace says so.
  Result<ElementStatusList> getElementStatus(ELEMENT_TYPE type, ULONG first, ULONG count, bool volumeTags);
  // The SCSI address of element 0 of a type, where the driver in this process
  // knows it; nullopt otherwise.
  std::optional<std::uint16_t> firstAddress(ELEMENT_TYPE type);

  // A warning on standard error, "warning: TEXT", said once in the command
  // however often it is found again (and however many connections it opens),
  // and kept for the command's JSON document.
  void warn(const std::string& text);
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The unit attentions the library answered since the last call, start
  // included; none from a device that serves the requests itself, whose class
  // driver keeps them.
  std::vector<SenseFields> takeUnitAttentions();
  // Whether what the command consumes is dropped (DeviceHold::dropsChanges).
  bool dropsChanges() const { return hold_.dropsChanges(); }
  // Keeps what the command changed on the device so far, before it says so.
  void save() { hold_.save(); }
  // Keeps what the command changed on the device, and ends it.
  void finish() { hold_.finish(); }

 private:
  struct Hosted;  // the driver in this process, on a Transport
  struct Served;  // a device that serves the requests itself

  void attach(std::unique_ptr<ChangerRequests> requests, std::string device, const GlobalOptions& options);
  void checkStart();
  // The failure of an operation that a stop request ended.
  Failure stopped(int signal, const std::string& what) const;

  DeviceHold hold_;  // first: the device may use what it holds
  std::unique_ptr<Hosted> hosted_;
  std::unique_ptr<Served> served_;
  TransferLimit transferLimit_;
  bool trace_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace tq::cli
