// SPDX-License-Identifier: Apache-2.0
// The user-mode stand-in for the changer class driver: it loads the driver's
// routine table, creates units, validates and delivers requests the way the
// platform does, and carries request blocks to a Transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "host/requests.h"
#include "host/sense.h"
#include "platform/mcd.h"
#include "platform/ntstatus.h"
#include "scsi/transport.h"

namespace tq {

// What the class driver waits for between two attempts of a command: a library
// that answered BUSY, or NOT READY 04h/01h (becoming ready). Neither carried
// the command out, so it is sent again after a pause.
enum class WaitReason { Busy, BecomingReady };
enum class WaitOutcome {
  Answered,   // the library answered otherwise: the wait is over
  OutOfTime,  // the pauses reached the bound; the last answer stands
  Stopped,    // the program is stopping
};

// The pauses: from firstPause, doubling up to longestPause, while their sum
// stays within bound. A bound of 0 reports BUSY and becoming ready at once.
struct WaitSettings {
  std::chrono::milliseconds bound{0};
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds longestPause{10000};
};

// Where the class driver's pauses happen; the program's own shows them and
// ends them when it is asked to stop, a test's takes no time.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Whether the program is stopping (host/stop.h): no command is sent then.
  virtual bool stopping() const;
  // Pauses for `pause` before the next attempt, `waited` into the command's
  // wait; false when it was cut short by a request to stop.
  virtual bool pause(WaitReason reason, std::chrono::milliseconds pause, std::chrono::milliseconds waited);
  // The command's wait is over, after `waited` of pauses.
  virtual void waited(WaitReason, std::chrono::milliseconds /*waited*/, WaitOutcome) {}
};

// The pauses of one command between its attempts that met a library not yet
// able to take it, told to the waiter as they come and once they are over.
class CommandWait {
 public:
  CommandWait(const WaitSettings& settings, Waiter& waiter);
  ~CommandWait();
  CommandWait(const CommandWait&) = delete;
  CommandWait& operator=(const CommandWait&) = delete;

  // Pauses before the next attempt; false when the bound is reached or the program is stopping.
  bool pause(WaitReason reason);

 private:
  const WaitSettings& settings_;
  Waiter& waiter_;
  std::chrono::milliseconds next_;
  std::chrono::milliseconds waited_{0};
  std::optional<WaitReason> reason_;  // set by the first pause
  WaitOutcome outcome_ = WaitOutcome::Answered;
};

struct HostSettings {
  std::uint32_t timeOutValue = 1800;  // per-unit robot time-out, seconds
  unsigned maxRetries = 3;            // further attempts when a verdict asks for a retry
  WaitSettings waits{};
  Waiter* waiter = nullptr;  // nullptr: pauses that end early only on a request to stop
};

// The class driver's own verdict on the sense data a command ended with, before
// the driver's error hook. A command that moves the robot is not sent again
// after an answer that leaves open whether the robot moved (NO SENSE, ABORTED
// COMMAND); a UNIT ATTENTION, reported instead of executing it, may be, and so
// may NOT READY 04h/01h after a pause (WaitSettings).
struct SenseVerdict {
  NTSTATUS status;
  bool retry;
};
SenseVerdict defaultSenseVerdict(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> sense);

// The changer operations of the routine table that take a request.
enum class Operation {
  GetParameters,
  GetStatus,
  GetProductData,
  SetAccess,
  GetElementStatus,
  InitializeElementStatus,
  SetPosition,
  ExchangeMedium,
  MoveMedium,
  ReinitializeUnit,
  QueryVolumeTags,
};
const char* toString(Operation operation);

// The driver's code as a ClassDriver reaches it. Ordinary programs link the
// driver in (host/linked_driver.cpp); the image tests link a loaded copy of the
// shipped kernel image in its place. The object lives as long as its ClassDriver.
class DriverCode {
 public:
  virtual ~DriverCode() = default;
  virtual NTSTATUS enter(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) = 0;
};
std::unique_ptr<DriverCode> loadDriverCode();

class ClassDriver {
 public:
  // Loads the driver: calls its DriverEntry, which registers the routine table.
  // A failing registrationOutcome makes registration refuse the table with it.
  explicit ClassDriver(NTSTATUS registrationOutcome = STATUS_SUCCESS);
  ClassDriver(const ClassDriver&) = delete;
  ClassDriver& operator=(const ClassDriver&) = delete;

  NTSTATUS entryStatus() const { return entryStatus_; }
  bool registered() const { return registered_; }
  const MCD_INIT_DATA& routines() const { return routines_; }
  CHANGER_COMMAND_ROUTINE routine(Operation operation) const;

  // Called by the host's ChangerClassInitialize.
  NTSTATUS registerRoutines(const MCD_INIT_DATA& init);

 private:
  struct HostDriverObject {
    DRIVER_OBJECT object;
    ClassDriver* owner;
  };
  // First, so that the code outlives everything the driver handed over.
  std::unique_ptr<DriverCode> code_;
  HostDriverObject driverObject_{};
  MCD_INIT_DATA routines_{};
  bool registered_ = false;
  NTSTATUS registrationOutcome_;
  NTSTATUS entryStatus_ = STATUS_UNSUCCESSFUL;

  friend ClassDriver* ownerOf(PDRIVER_OBJECT);
};

struct RequestResult {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG_PTR information = 0;
  std::vector<std::uint8_t> systemBuffer;  // the whole buffer as the routine left it, empty when refused
};

struct SendStatistics {
  unsigned commands = 0;         // commands handed to the transport, retries included
  std::uint64_t bytesMoved = 0;  // data bytes the transport reported moved
};

// A command that did not complete: it got no SCSI status, or an error status
// that the class driver's verdict did not forgive.
struct FailedCommand {
  std::vector<std::uint8_t> cdb;
  NTSTATUS status = STATUS_UNSUCCESSFUL;  // the verdict after the driver's error hook and the retries
  ScsiResult answer;                      // the last attempt's answer
};

class Unit {
 public:
  Unit(ClassDriver& driver, Transport& transport, HostSettings settings = {});
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Starts the unit: the driver's ChangerInitialize.
  NTSTATUS start();
  // The commands of the last start that failed, in the order sent. The driver
  // starts a unit whatever its commands answer, so that a unit with a fault can
  // still be asked about it; whoever starts it learns here what went wrong.
  const std::vector<FailedCommand>& startFailures() const { return startFailures_; }
  // The UNIT ATTENTIONs the library answered since the last call, oldest first,
  // start included. The class driver sends the command again after one, so no
  // routine reports it; yet it is the library's own news (an operator at the
  // import/export element, a door, a reset), and a caller that follows the
  // library asks for it here.
  std::vector<SenseFields> takeUnitAttentions() { return std::exchange(unitAttentions_, {}); }

  // Runs the operation's routine on a system buffer the caller laid out: the
  // input record at its start, at least max(input, output) bytes, not cleared.
  // The class driver's checks of sizes and element types come before, in its
  // request front (host/request_front.h).
  ControlResult request(Operation operation, std::span<std::uint8_t> systemBuffer, ULONG inputLength,
                        ULONG outputLength);
  // The same on a system buffer of its own, the input copied in and every
  // other byte Pool::kPoisonByte, as uncleared memory might hold: tests and
  // fuzzing call this directly to exercise the driver's own defences, and see
  // what a routine wrote and what it left.
  RequestResult requestUnchecked(Operation operation, std::span<const std::uint8_t> input, ULONG inputLength,
                                 ULONG outputLength);
  NTSTATUS performDiagnostics(WMI_CHANGER_PROBLEM_DEVICE_ERROR& problem);

  // The class driver's synchronous send, as ChangerClassSendSrbSynchronous.
  NTSTATUS sendSrb(PSCSI_REQUEST_BLOCK srb, PVOID buffer, ULONG bufferSize, BOOLEAN writeToDevice);

  PDEVICE_OBJECT deviceObject() { return &device_.object; }
  std::span<std::uint8_t> driverData() { return driverData_; }
  ClassDriver& driver() { return driver_; }
  Transport& transport() { return transport_; }
  const HostSettings& settings() const { return settings_; }
  const SendStatistics& statistics() const { return statistics_; }
  // The answer to the last command sent, and the length of its data buffer:
  // what the request that sent it last met.
  const ScsiResult& lastAnswer() const { return lastAnswer_; }
  std::uint32_t lastTransferLength() const { return lastTransferLength_; }
  // The WriteToDevice the last send was handed, which a command without data
  // does not show on the wire.
  bool lastWriteToDevice() const { return lastWriteToDevice_; }

 private:
  struct HostDevice {
    DEVICE_OBJECT object;
    Unit* owner;
  };

  NTSTATUS sendOnce(PSCSI_REQUEST_BLOCK srb, PVOID buffer, ULONG bufferSize, BOOLEAN writeToDevice, bool& retry);
  // What the last answer asks the class driver to wait for, if anything.
  std::optional<WaitReason> waitReason() const;
  // Sets the block up as the class driver does; false for a CDB that cannot be sent.
  bool prepare(PSCSI_REQUEST_BLOCK srb, PVOID buffer, ULONG bufferSize, BOOLEAN writeToDevice);
  ScsiResult execute(PSCSI_REQUEST_BLOCK srb, BOOLEAN writeToDevice);
  // The block's status fields and the class driver's verdict for one answer.
  NTSTATUS complete(PSCSI_REQUEST_BLOCK srb, const ScsiResult& answer, bool& retry);
  void noteUnitAttention(const ScsiResult& answer);

  ClassDriver& driver_;
  Transport& transport_;
  HostSettings settings_;
  HostDevice device_{};
  FUNCTIONAL_DEVICE_EXTENSION extension_{};
  std::vector<std::uint8_t> driverData_;
  std::uint8_t senseBuffer_[32]{};
  SendStatistics statistics_;
  bool starting_ = false;
  ScsiResult lastAnswer_;
  std::uint32_t lastTransferLength_ = 0;
  bool lastWriteToDevice_ = false;
  std::vector<FailedCommand> startFailures_;
  std::vector<SenseFields> unitAttentions_;

  friend Unit* ownerOf(PDEVICE_OBJECT);
};

Unit* ownerOf(PDEVICE_OBJECT deviceObject);
ClassDriver* ownerOf(PDRIVER_OBJECT driverObject);

}  // namespace tq
