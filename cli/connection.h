// An open device with a started unit: the driver loaded into the host, the
// transport chain (device, answer recorder, optional trace) and the typed API.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/device.h"
#include "cli/errors.h"
#include "cli/options.h"
#include "host/changer.h"
#include "host/trace.h"

namespace tq::cli {

class Connection {
 public:
  // Opens the device and starts the unit. Throws a Failure.
  explicit Connection(const GlobalOptions& options, SimUse use = SimUse::Change);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Changer& changer() { return *changer_; }
  // Called before an operation, so that its failure is explained by its own commands.
  void begin() { recorder_.forget(); }
  // Throws the Failure that explains a status that is not a success; the
  // elements of the request let it name the one at fault.
  void check(NTSTATUS status, const std::string& what, const std::vector<RequestElement>& elements = {});
  // Keeps what the command changed on the device.
  void finish() { hold_.finish(); }

 private:
  void checkStart() const;

  DeviceHold hold_;
  std::unique_ptr<Transport> device_;
  RecordingTransport recorder_;
  std::unique_ptr<TracingTransport> tracer_;
  std::unique_ptr<Changer> changer_;
};

}  // namespace tq::cli
