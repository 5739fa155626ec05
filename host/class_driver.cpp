// SPDX-License-Identifier: Apache-2.0
#include "host/class_driver.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "host/pool.h"
#include "host/sense.h"
#include "host/stop.h"
#include "scsi/rows.h"

namespace tq {
namespace {

// Whether the class driver sends a command again after its verdict.
enum class Repeat : std::uint8_t {
  // The attempt's status stands, unless the driver's ChangerError asks for a retry.
  No,
  // Sent again at once, and counted against maxRetries.
  Yes,
  // Yes, but not a command that moves the robot: the verdict does not tell
  // whether the robot moved before the command ended, and a second attempt
  // would act on media that may no longer be where the first one found them.
  UnlessItMovesTheRobot,
  // Yes, after a pause (WaitSettings): the library did not take the command
  // and says that it may later.
  AfterPause,
};

// The class driver's default verdicts by sense key, before the driver refines them.
struct DefaultVerdict {
  NTSTATUS status;
  Repeat repeat;
};

struct SenseKeyVerdict {
  std::uint8_t senseKey;
  DefaultVerdict verdict;
};

namespace sense_key = scsi::sense_key;

// Keys without a row get kOtherSenseVerdict. These are only starting values: for each status that
// is not a success, sendOnce lets ChangerError change both the status and the retry.
constexpr SenseKeyVerdict kSenseKeyVerdicts[] = {
    // NO SENSE: the command failed without saying how far it got.
    {sense_key::kNoSense, {STATUS_IO_DEVICE_ERROR, Repeat::UnlessItMovesTheRobot}},
    // RECOVERED ERROR: the command completed, and is not sent again.
    {sense_key::kRecoveredError, {STATUS_SUCCESS, Repeat::No}},
    {sense_key::kNotReady, {STATUS_DEVICE_NOT_READY, Repeat::No}},
    {sense_key::kMediumError, {STATUS_DEVICE_DATA_ERROR, Repeat::No}},
    {sense_key::kHardwareError, {STATUS_IO_DEVICE_ERROR, Repeat::No}},
    {sense_key::kIllegalRequest, {STATUS_INVALID_DEVICE_REQUEST, Repeat::No}},
    // UNIT ATTENTION is reported instead of executing the command: the next
    // attempt is the first to run, on the unit as it is now.
    {sense_key::kUnitAttention, {STATUS_IO_DEVICE_ERROR, Repeat::Yes}},
    {sense_key::kDataProtect, {STATUS_MEDIA_WRITE_PROTECTED, Repeat::No}},
    // ABORTED COMMAND: perhaps before the command began, perhaps after it did its work.
    {sense_key::kAbortedCommand, {STATUS_IO_DEVICE_ERROR, Repeat::UnlessItMovesTheRobot}},
};
constexpr DefaultVerdict kOtherSenseVerdict{STATUS_IO_DEVICE_ERROR, Repeat::No};

// NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING READY: a library that
// inventories itself after its door was closed says so for minutes.
bool becomingReady(const SenseFields& fields) {
  // Asked in two places that must agree: verdictFor grants the retry and Unit::waitReason the
  // pause before it. If only the first said yes, the command would be repeated without a pause
  // until maxRetries ran out.
  return fields.key == sense_key::kNotReady && fields.code() == scsi::asc::kBecomingReady;
}

struct ScsiStatusVerdict {
  std::uint8_t scsiStatus;
  DefaultVerdict verdict;
};

// The statuses other than GOOD and CHECK CONDITION that the class driver tells apart.
constexpr ScsiStatusVerdict kScsiStatusVerdicts[] = {
    // The device did not take the command.
    {scsi::status::kBusy, {STATUS_DEVICE_BUSY, Repeat::AfterPause}},
    // Another host holds the unit: waiting does not end that.
    {scsi::status::kReservationConflict, {STATUS_DEVICE_BUSY, Repeat::No}},
};
constexpr DefaultVerdict kOtherScsiStatusVerdict{STATUS_IO_DEVICE_ERROR, Repeat::No};

// Sense data that cannot be read gets the same verdict as an unlisted key. Becoming ready is
// tested before the table because the NOT READY row there would end the command without a retry.
DefaultVerdict verdictFor(std::span<const std::uint8_t> sense) {
  const std::optional<SenseFields> fields = readSense(sense);
  if (!fields) return kOtherSenseVerdict;
  if (becomingReady(*fields)) return {STATUS_DEVICE_NOT_READY, Repeat::AfterPause};
  const auto* row =
      firstMatchingRow(kSenseKeyVerdicts, [&](const SenseKeyVerdict& r) { return r.senseKey == fields->key; });
  return row == nullptr ? kOtherSenseVerdict : row->verdict;
}

// For an answer without usable sense data. CHECK CONDITION has no row, so one that brings no sense
// ends as an I/O error and is not repeated.
DefaultVerdict verdictFor(std::uint8_t scsiStatus) {
  const auto* row =
      firstMatchingRow(kScsiStatusVerdicts, [&](const ScsiStatusVerdict& r) { return r.scsiStatus == scsiStatus; });
  return row == nullptr ? kOtherScsiStatusVerdict : row->verdict;
}

// Tells only whether to repeat. The pause that AfterPause stands for is made in Unit::sendSrb,
// which derives it from the answer itself.
bool repeats(Repeat repeat, std::span<const std::uint8_t> cdb) {
  switch (repeat) {
    case Repeat::No: return false;
    case Repeat::Yes:
    case Repeat::AfterPause: return true;
    case Repeat::UnlessItMovesTheRobot: return !movesTheRobot(cdb);
  }
  return false;
}

struct TransportVerdict {
  std::uint8_t srbStatus;
  NTSTATUS status;
  Repeat repeat = Repeat::No;
};

// A command that got no SCSI status at all: None is not a failure, and is
// never asked about.
TransportVerdict transportVerdict(TransportError error) {
  switch (error) {
    case TransportError::None: break;
    case TransportError::Timeout: return {SRB_STATUS_TIMEOUT, STATUS_IO_TIMEOUT};
    case TransportError::Disconnected: return {SRB_STATUS_NO_DEVICE, STATUS_DEVICE_NOT_CONNECTED};
    case TransportError::Refused: return {SRB_STATUS_ERROR, STATUS_IO_DEVICE_ERROR};
    case TransportError::Dropped:
      return {SRB_STATUS_NO_DEVICE, STATUS_DEVICE_NOT_CONNECTED, Repeat::UnlessItMovesTheRobot};
    case TransportError::Interrupted: return {SRB_STATUS_ABORTED, STATUS_CANCELLED};
  }
  // Reached for None and for a value outside the enumeration.
  return {SRB_STATUS_ERROR, STATUS_IO_DEVICE_ERROR};
}

// Created on first use and shared by every unit whose settings name no waiter.
Waiter& defaultWaiter() {
  static Waiter waiter;
  return waiter;
}

}  // namespace

bool Waiter::stopping() const { return stopRequest().has_value(); }

// The first pause is at least 1 ms: zero would stay zero when doubled, waited_ would never grow,
// and the bound would never end the wait.
CommandWait::CommandWait(const WaitSettings& settings, Waiter& waiter)
    : settings_(settings), waiter_(waiter), next_(std::max(settings.firstPause, std::chrono::milliseconds(1))) {}

// Reports the whole wait once, with the last reason given, however many pauses it had. A command
// that never had to wait reports nothing.
CommandWait::~CommandWait() {
  if (reason_) waiter_.waited(*reason_, waited_, outcome_);
}

// Returns whether the command may be sent again. Pauses double up to the longest one, and the last
// is cut to fit the bound: with a first pause of 1 s, a longest of 4 s and a bound of 10 s they
// are 1, 2, 4 and 3 s, and the fifth call returns false.
bool CommandWait::pause(WaitReason reason) {
  // With a bound of zero no pause is ever made; reason_ is then still unset, and the destructor
  // stays silent.
  if (settings_.bound <= waited_) {
    if (reason_) outcome_ = WaitOutcome::OutOfTime;
    return false;
  }
  // Set before the pause, so that a wait stopped during its first pause is still reported.
  reason_ = reason;
  const auto length = std::min(next_, settings_.bound - waited_);
  // waited_ grows only after a full pause, so an interrupted one is missing from the reported
  // time.
  if (!waiter_.pause(reason, length, waited_)) {
    outcome_ = WaitOutcome::Stopped;
    return false;
  }
  waited_ += length;
  // The inner maximum matters when the first pause is longer than the longest one: with 10 s and 5
  // s the pause stays at 10 s instead of shrinking.
  next_ = std::min(next_ * 2, std::max(settings_.longestPause, next_));
  return true;
}

bool Waiter::pause(WaitReason, std::chrono::milliseconds pause, std::chrono::milliseconds) {
  return sleepUnlessStopped(pause);
}

// The CDB matters because some verdicts depend on what the command does: after ABORTED COMMAND an
// INQUIRY may be repeated, while a command that moves the robot may not. The status is the same
// for both.
SenseVerdict defaultSenseVerdict(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> sense) {
  const DefaultVerdict verdict = verdictFor(sense);
  return {verdict.status, repeats(verdict.repeat, cdb)};
}

const char* toString(Operation operation) {
  switch (operation) {
    case Operation::GetParameters: return "get parameters";
    case Operation::GetStatus: return "get status";
    case Operation::GetProductData: return "get product data";
    case Operation::SetAccess: return "set access";
    case Operation::GetElementStatus: return "get element status";
    case Operation::InitializeElementStatus: return "initialize element status";
    case Operation::SetPosition: return "set position";
    case Operation::ExchangeMedium: return "exchange medium";
    case Operation::MoveMedium: return "move medium";
    case Operation::ReinitializeUnit: return "reinitialize unit";
    case Operation::QueryVolumeTags: return "query volume tags";
  }
  return "unknown operation";
}

// ---- the class driver -------------------------------------------------------

ClassDriver::ClassDriver(NTSTATUS registrationOutcome) : registrationOutcome_(registrationOutcome) {
  // Must be set before the driver is entered: its entry code calls ChangerClassInitialize, which
  // finds this object through the owner pointer.
  driverObject_.owner = this;
  UNICODE_STRING registryPath{};
  code_ = loadDriverCode();
  entryStatus_ = code_->enter(&driverObject_.object, &registryPath);
}

// The cast holds only while the DRIVER_OBJECT is the first member of HostDriverObject, and only
// for an object that a ClassDriver made.
ClassDriver* ownerOf(PDRIVER_OBJECT driverObject) {
  return reinterpret_cast<ClassDriver::HostDriverObject*>(driverObject)->owner;
}

// Reached from the driver's entry code by way of ChangerClassInitialize. A failing outcome given
// to the constructor is returned before the table is looked at, which lets a caller see how the
// driver takes a refused registration.
NTSTATUS ClassDriver::registerRoutines(const MCD_INIT_DATA& init) {
  if (!NT_SUCCESS(registrationOutcome_)) return registrationOutcome_;
  // Checked before any slot is read: a table of another size may have its members elsewhere.
  if (init.InitDataSize != sizeof(MCD_INIT_DATA)) return STATUS_REVISION_MISMATCH;
  const void* const slots[] = {
      reinterpret_cast<const void*>(init.ChangerAdditionalExtensionSize),
      reinterpret_cast<const void*>(init.ChangerInitialize),
      reinterpret_cast<const void*>(init.ChangerError),
      reinterpret_cast<const void*>(init.ChangerPerformDiagnostics),
      reinterpret_cast<const void*>(init.ChangerGetParameters),
      reinterpret_cast<const void*>(init.ChangerGetStatus),
      reinterpret_cast<const void*>(init.ChangerGetProductData),
      reinterpret_cast<const void*>(init.ChangerSetAccess),
      reinterpret_cast<const void*>(init.ChangerGetElementStatus),
      reinterpret_cast<const void*>(init.ChangerInitializeElementStatus),
      reinterpret_cast<const void*>(init.ChangerSetPosition),
      reinterpret_cast<const void*>(init.ChangerExchangeMedium),
      reinterpret_cast<const void*>(init.ChangerMoveMedium),
      reinterpret_cast<const void*>(init.ChangerReinitializeUnit),
      reinterpret_cast<const void*>(init.ChangerQueryVolumeTags),
  };
  // One null slot refuses the whole table and stores nothing. The units rely on this and call the
  // routines without testing them.
  if (std::find(std::begin(slots), std::end(slots), nullptr) != std::end(slots)) return STATUS_INVALID_PARAMETER;
  // Copied, so the driver's table need not outlive the call.
  routines_ = init;
  registered_ = true;
  return STATUS_SUCCESS;
}

// Unit::request calls the result without a test, so the driver must be registered and the
// operation a listed one; anything outside the enumeration gives null.
CHANGER_COMMAND_ROUTINE ClassDriver::routine(Operation operation) const {
  switch (operation) {
    case Operation::GetParameters: return routines_.ChangerGetParameters;
    case Operation::GetStatus: return routines_.ChangerGetStatus;
    case Operation::GetProductData: return routines_.ChangerGetProductData;
    case Operation::SetAccess: return routines_.ChangerSetAccess;
    case Operation::GetElementStatus: return routines_.ChangerGetElementStatus;
    case Operation::InitializeElementStatus: return routines_.ChangerInitializeElementStatus;
    case Operation::SetPosition: return routines_.ChangerSetPosition;
    case Operation::ExchangeMedium: return routines_.ChangerExchangeMedium;
    case Operation::MoveMedium: return routines_.ChangerMoveMedium;
    case Operation::ReinitializeUnit: return routines_.ChangerReinitializeUnit;
    case Operation::QueryVolumeTags: return routines_.ChangerQueryVolumeTags;
  }
  return nullptr;
}

// ---- units ------------------------------------------------------------------

Unit::Unit(ClassDriver& driver, Transport& transport, HostSettings settings)
    : driver_(driver), transport_(transport), settings_(settings) {
  device_.owner = this;
  device_.object.DeviceExtension = &extension_;
  // The driver chooses the size of its own data block, which starts zeroed. DriverData points into
  // this vector, so it must not be resized afterwards. Without a registered driver there is no
  // routine to ask, and the block is empty.
  driverData_.assign(driver_.registered() ? driver_.routines().ChangerAdditionalExtensionSize() : 0, 0);
  extension_.CommonExtension.DeviceObject = &device_.object;
  extension_.CommonExtension.DriverData = driverData_.data();
  extension_.TimeOutValue = settings_.timeOutValue;
}

// Relies on the DEVICE_OBJECT being the first member of HostDevice. This is how a command sent by
// the driver gets back to its unit.
Unit* ownerOf(PDEVICE_OBJECT deviceObject) { return reinterpret_cast<Unit::HostDevice*>(deviceObject)->owner; }

// While starting_ is set, sendSrb notes the commands that fail, which the driver's own start
// status does not show. The list is cleared first, so a second start reports only its own
// failures.
NTSTATUS Unit::start() {
  if (!driver_.registered()) return STATUS_UNSUCCESSFUL;
  startFailures_.clear();
  starting_ = true;
  const NTSTATUS status = driver_.routines().ChangerInitialize(deviceObject());
  starting_ = false;
  return status;
}

// Input and output share systemBuffer, which must hold the longer of the two. The IRP and its
// stack location live in this frame, so the routine has to finish with them before it returns.
ControlResult Unit::request(Operation operation, std::span<std::uint8_t> systemBuffer, ULONG inputLength,
                           ULONG outputLength) {
  IO_STACK_LOCATION stack{};
  stack.Parameters.DeviceIoControl.InputBufferLength = inputLength;
  stack.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  stack.DeviceObject = deviceObject();
  IRP irp{};
  irp.AssociatedIrp.SystemBuffer = systemBuffer.data();
  irp.Tail.Overlay.CurrentStackLocation = &stack;

  // The status is the routine's return value; only the byte count is taken from the IRP.
  const NTSTATUS status = driver_.routine(operation)(deviceObject(), &irp);
  return {status, irp.IoStatus.Information};
}

RequestResult Unit::requestUnchecked(Operation operation, std::span<const std::uint8_t> input, ULONG inputLength,
                                     ULONG outputLength) {
  RequestResult result;
  // At least one byte, so that the driver gets a real address even for a request without data. For
  // 8 bytes of input and 100 of output the buffer has 100: the input, then 92 poison bytes that
  // show what the driver left unwritten.
  result.systemBuffer.assign(std::max<std::size_t>({inputLength, outputLength, 1}), Pool::kPoisonByte);
  // An input shorter than inputLength leaves poison in the gap, and a longer one is cut to the
  // buffer.
  std::copy_n(input.begin(), std::min<std::size_t>(input.size(), result.systemBuffer.size()),
              result.systemBuffer.begin());
  const ControlResult outcome = request(operation, result.systemBuffer, inputLength, outputLength);
  result.status = outcome.status;
  result.information = outcome.information;
  return result;
}

NTSTATUS Unit::performDiagnostics(WMI_CHANGER_PROBLEM_DEVICE_ERROR& problem) {
  return driver_.routines().ChangerPerformDiagnostics(deviceObject(), &problem);
}

// Repeats one command until its verdict is final, a pause is refused or the retries are used up,
// and returns the status of the last attempt. The driver's routines arrive here through
// ChangerClassSendSrbSynchronous and block until it ends.
NTSTATUS Unit::sendSrb(PSCSI_REQUEST_BLOCK srb, PVOID buffer, ULONG bufferSize, BOOLEAN writeToDevice) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // Cleared so that a command which never reaches the transport is not judged by the answer to the
  // one before it.
  lastAnswer_ = {};
  lastWriteToDevice_ = writeToDevice != FALSE;
  Waiter& waiter = settings_.waiter != nullptr ? *settings_.waiter : defaultWaiter();
  {
    // Lives in its own block, so that its destructor reports the wait before the outcome is
    // recorded below.
    CommandWait wait(settings_.waits, waiter);
    for (unsigned retries = 0;;) {
      // Tested before the first attempt as well: once a stop is requested, no further command goes
      // out.
      if (waiter.stopping()) {
        srb->SrbStatus = SRB_STATUS_ABORTED;
        status = STATUS_CANCELLED;
        break;
      }
      bool retry = false;
      status = sendOnce(srb, buffer, bufferSize, writeToDevice, retry);
      if (!retry) break;
      // A wait is bounded by its pauses, not by the count of attempts.
      if (const auto reason = waitReason()) {
        // A refused pause keeps the status of the last answer, such as device busy, even when a
        // stop request ended it.
        if (!wait.pause(*reason)) break;
      } else if (retries++ >= settings_.maxRetries) {
        // With maxRetries at 1 a command is sent at most twice, not counting the attempts that
        // followed a pause.
        break;
      }
    }
  }
  // GOOD status with a short or long transfer ends as STATUS_DATA_OVERRUN, which is no NT success.
  // The device did carry out such a command, so it is kept out of the start failures.
  const bool answered = lastAnswer_.error == TransportError::None && lastAnswer_.status == scsi::status::kGood;
  if (starting_ && !answered && !NT_SUCCESS(status)) {
    // Capped because a block refused for its CDB length may state more bytes than the array has.
    const std::size_t cdbLength = std::min<std::size_t>(srb->CdbLength, sizeof srb->Cdb);
    startFailures_.push_back({std::vector<std::uint8_t>(srb->Cdb, srb->Cdb + cdbLength), status, lastAnswer_});
  }
  return status;
}

// Judges the device's answer and not the verdict. A retry that ChangerError asked for on other
// grounds finds no reason here, goes out without a pause and counts against maxRetries.
std::optional<WaitReason> Unit::waitReason() const {
  if (lastAnswer_.error != TransportError::None) return std::nullopt;
  if (lastAnswer_.status == scsi::status::kBusy) return WaitReason::Busy;
  const auto fields = lastAnswer_.status == scsi::status::kCheckCondition ? readSense(lastAnswer_.sense) : std::nullopt;
  if (fields && becomingReady(*fields)) return WaitReason::BecomingReady;
  return std::nullopt;
}

// One attempt: prepare fills the block, execute sends it, complete turns the answer into a status
// and a default retry, and the driver's ChangerError has the last word on both.
NTSTATUS Unit::sendOnce(PSCSI_REQUEST_BLOCK srb, PVOID buffer, ULONG bufferSize, BOOLEAN writeToDevice,
                        bool& retry) {
  retry = false;
  // A refused block reaches neither the transport nor ChangerError, and is not repeated.
  if (!prepare(srb, buffer, bufferSize, writeToDevice)) {
    srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    return STATUS_INVALID_PARAMETER;
  }
  const ScsiResult answer = execute(srb, writeToDevice);
  NTSTATUS status = complete(srb, answer, retry);
  // An overrun is not an NT success, so ChangerError also sees commands that ended with GOOD
  // status but another byte count than asked for.
  if (NT_SUCCESS(status)) return status;

  BOOLEAN driverRetry = retry ? TRUE : FALSE;
  driver_.routines().ChangerError(deviceObject(), srb, &status, &driverRetry);
  retry = driverRetry != FALSE;
  return status;
}

// Runs before every attempt because complete overwrites the transfer length and the statuses.
// Without it, a retry after a failure that set the length to 0 would ask for no data.
bool Unit::prepare(PSCSI_REQUEST_BLOCK srb, PVOID buffer, ULONG bufferSize, BOOLEAN writeToDevice) {
  // The class driver places the buffer itself, whatever the block says.
  srb->Length = sizeof(SCSI_REQUEST_BLOCK);
  srb->Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb->DataBuffer = buffer;
  srb->DataTransferLength = buffer == nullptr ? 0 : bufferSize;
  srb->SrbFlags = srb->DataTransferLength == 0 ? SRB_FLAGS_NO_DATA_TRANSFER
                  : writeToDevice           ? SRB_FLAGS_DATA_OUT
                                            : SRB_FLAGS_DATA_IN;
  // Cleared so that sense data from an earlier attempt cannot be taken for this one's.
  std::memset(senseBuffer_, 0, sizeof senseBuffer_);
  srb->SenseInfoBuffer = senseBuffer_;
  srb->SenseInfoBufferLength = sizeof senseBuffer_;
  srb->ScsiStatus = scsi::status::kGood;
  // The length must name at least one byte and stay inside the Cdb array, since execute and
  // complete build spans from it.
  return srb->CdbLength != 0 && srb->CdbLength <= sizeof srb->Cdb;
}

// The command's spans point into the block and the caller's buffer, so data from the device lands
// there directly. All the bookkeeping here must run before complete, which replaces the requested
// transfer length.
ScsiResult Unit::execute(PSCSI_REQUEST_BLOCK srb, BOOLEAN writeToDevice) {
  ScsiCommand command;
  command.cdb = std::span<const std::uint8_t>(srb->Cdb, srb->CdbLength);
  command.direction = srb->DataTransferLength == 0 ? Direction::None : writeToDevice ? Direction::Out : Direction::In;
  command.buffer = std::span<std::uint8_t>(static_cast<std::uint8_t*>(srb->DataBuffer), srb->DataTransferLength);
  command.timeoutSeconds = srb->TimeOutValue;

  ScsiResult answer;
  try {
    answer = transport_.execute(command);
    // The boundary: from here on, sense data is fixed format whatever the device sent.
    answer.sense = normalisedSense(answer.sense);
  } catch (const std::exception& failure) {
    // A transport that throws is treated as a lost device: the exception stops here, since the
    // caller is driver code, and the command is not repeated by default.
    answer.error = TransportError::Disconnected;
    answer.detail = failure.what();
  }
  // Kept after the sense data is normalised; waitReason and the start failures read this copy.
  lastAnswer_ = answer;
  lastTransferLength_ = srb->DataTransferLength;
  noteUnitAttention(answer);
  ++statistics_.commands;
  // Capped by the requested length, so a device that claims more than the buffer holds does not
  // inflate the total.
  statistics_.bytesMoved += std::min<std::uint64_t>(answer.bytesTransferred, srb->DataTransferLength);
  return answer;
}

// Called for every attempt, so a unit attention is kept even when the retry after it succeeds and
// the driver's caller sees no failure.
void Unit::noteUnitAttention(const ScsiResult& answer) {
  if (answer.error != TransportError::None || answer.status != scsi::status::kCheckCondition) return;
  const std::optional<SenseFields> fields = readSense(answer.sense);
  if (fields && fields->key == sense_key::kUnitAttention) unitAttentions_.push_back(*fields);
}

// Expects retry to be false on entry; the GOOD branch does not touch it. A transport error is
// handled first because there is then no SCSI status to read.
NTSTATUS Unit::complete(PSCSI_REQUEST_BLOCK srb, const ScsiResult& answer, bool& retry) {
  const std::span<const std::uint8_t> cdb(srb->Cdb, srb->CdbLength);
  if (answer.error != TransportError::None) {
    const TransportVerdict verdict = transportVerdict(answer.error);
    srb->SrbStatus = verdict.srbStatus;
    srb->DataTransferLength = 0;
    retry = repeats(verdict.repeat, cdb);
    return verdict.status;
  }
  srb->ScsiStatus = answer.status;
  if (answer.status == scsi::status::kGood) {
    // A short or a long transfer, or a full buffer with more left unsent, show
    // as an overrun with the true count.
    const bool whole = answer.bytesTransferred == srb->DataTransferLength && !answer.overrun;
    // With 36 bytes asked for and 20 moved, the block says 20 and both statuses say overrun. The
    // count is passed on uncapped and may exceed the buffer, so whoever reads it has to cap it, as
    // ReadInquiryData does.
    srb->DataTransferLength = answer.bytesTransferred;
    srb->SrbStatus = whole ? SRB_STATUS_SUCCESS : SRB_STATUS_DATA_OVERRUN;
    return whole ? STATUS_SUCCESS : STATUS_DATA_OVERRUN;
  }
  // Without sense data there is nothing to judge by, and the answer falls through to the verdict
  // by SCSI status at the end.
  if (answer.status == scsi::status::kCheckCondition && !answer.sense.empty()) {
    const std::size_t kept = std::min(answer.sense.size(), sizeof senseBuffer_);
    std::memcpy(senseBuffer_, answer.sense.data(), kept);
    srb->DataTransferLength = std::min(answer.bytesTransferred, srb->DataTransferLength);
    // Judged on the bytes that fit the sense buffer, the same ones ChangerError finds there.
    const SenseVerdict verdict = defaultSenseVerdict(cdb, std::span(senseBuffer_, kept));
    // RECOVERED ERROR ends as success with the autosense flag set, so code that compares the
    // status must mask the flag off with SRB_STATUS.
    srb->SrbStatus = static_cast<UCHAR>((NT_SUCCESS(verdict.status) ? SRB_STATUS_SUCCESS : SRB_STATUS_ERROR) |
                                        SRB_STATUS_AUTOSENSE_VALID);
    retry = verdict.retry;
    return verdict.status;
  }
  srb->SrbStatus = SRB_STATUS_ERROR;
  srb->DataTransferLength = 0;
  const DefaultVerdict verdict = verdictFor(answer.status);
  retry = repeats(verdict.repeat, cdb);
  return verdict.status;
}

}  // namespace tq

// ---- the class driver's exports, as the driver links against them ----------

extern "C" NTSTATUS NTAPI ChangerClassInitialize(PDRIVER_OBJECT DriverObject, PUNICODE_STRING,
                                                 PMCD_INIT_DATA MCDInitData) {
  // Tested first because ownerOf reads through the driver object and the table is passed on by
  // reference.
  if (DriverObject == nullptr || MCDInitData == nullptr) return STATUS_INVALID_PARAMETER;
  return tq::ownerOf(DriverObject)->registerRoutines(*MCDInitData);
}

extern "C" NTSTATUS NTAPI ChangerClassSendSrbSynchronous(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb,
                                                         PVOID Buffer, ULONG BufferSize, BOOLEAN WriteToDevice) {
  // Closes the circle: Unit calls a driver routine, the routine sends its command here, and the
  // device object leads back to that unit.
  return tq::ownerOf(DeviceObject)->sendSrb(Srb, Buffer, BufferSize, WriteToDevice);
}

// Returns the number of leading bytes that agree, not an ordering as memcmp does. Equal blocks
// give Length, and a difference in the first byte gives 0.
extern "C" SIZE_T NTAPI RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  const auto* a = static_cast<const std::uint8_t*>(Source1);
  const auto* b = static_cast<const std::uint8_t*>(Source2);
  SIZE_T same = 0;
  while (same < Length && a[same] == b[same]) ++same;
  return same;
}
