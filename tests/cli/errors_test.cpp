// SPDX-License-Identifier: Apache-2.0
// The explanation of a failed status: its exit-code class and its sentence,
// refined by the last answer's sense data or transport error.
#include "cli/errors.h"

#include <gtest/gtest.h>

#include "tests/support/opcodes.h"
#include "tests/support/scripted_device.h"
#include "tests/support/status.h"

namespace tq::cli {
namespace {

using test::fixedSense;
namespace opcode = test::opcode;

LastAnswer withSense(std::vector<std::uint8_t> sense) { return LastAnswer{true, TransportError::None, "", sense, {}}; }

LastAnswer sensed(std::vector<std::uint8_t> cdb, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  return LastAnswer{true, TransportError::None, "", fixedSense(key, asc, ascq), std::move(cdb)};
}

LastAnswer answered(std::uint8_t status) {
  LastAnswer last;
  last.seen = true;
  last.status = status;
  return last;
}

// A command of this operation code and time-out that got no answer.
LastAnswer lost(TransportError error, std::uint8_t operationCode, std::uint32_t timeoutSeconds) {
  return LastAnswer{true, error, "", {}, {operationCode, 0, 0, 0, 0, 0}, scsi::status::kGood, timeoutSeconds};
}

// Sense data whose field pointer names a CDB byte of the command.
LastAnswer pointingAt(std::vector<std::uint8_t> cdb, std::uint8_t asc, std::uint8_t ascq, std::uint16_t cdbByte) {
  std::vector<std::uint8_t> sense = fixedSense(0x5, asc, ascq);
  sense[15] = 0xC0;  // SKSV, command data
  sense[16] = static_cast<std::uint8_t>(cdbByte >> 8);
  sense[17] = static_cast<std::uint8_t>(cdbByte);
  return LastAnswer{true, TransportError::None, "", sense, std::move(cdb)};
}

TEST(Explain, ClassAndSentenceByStatusAndSense) {
  struct Case {
    NTSTATUS status;
    LastAnswer last;
    ExitCode code;
    const char* sentence;
  };
  const Case cases[] = {
      {STATUS_INVALID_DEVICE_REQUEST, withSense(fixedSense(0x5, 0x3B, 0x0D)), ExitCode::DeviceError,
       "destination element is full"},
      {STATUS_INVALID_DEVICE_REQUEST, withSense(fixedSense(0x5, 0x3B, 0x0E)), ExitCode::DeviceError,
       "source element is empty"},
      {STATUS_INVALID_DEVICE_REQUEST, withSense(fixedSense(0x5, 0x53, 0x02)), ExitCode::DeviceError,
       "medium removal is prevented (the library is locked)"},
      // Descriptor-format sense names the same codes at other offsets.
      {STATUS_INVALID_DEVICE_REQUEST, withSense({0x72, 0x5, 0x3B, 0x0D, 0, 0, 0, 0}), ExitCode::DeviceError,
       "destination element is full"},
      // Sense that explains nothing more leaves the status's own sentence.
      {STATUS_INVALID_DEVICE_REQUEST, withSense(fixedSense(0x5, 0x26, 0x00)), ExitCode::DeviceError,
       "the library refused the request"},
      {STATUS_INVALID_DEVICE_REQUEST, LastAnswer{}, ExitCode::DeviceError, "the library refused the request"},
      // The same sense under another status does not pick the sentence.
      {STATUS_DEVICE_NOT_READY, withSense(fixedSense(0x5, 0x3B, 0x0D)), ExitCode::NotReady, "the library is not ready"},
      {STATUS_IO_DEVICE_ERROR, withSense(fixedSense(0x4, 0x40, 0x80)), ExitCode::DeviceError,
       "the library's self-test failed"},
      {STATUS_IO_DEVICE_ERROR, withSense(fixedSense(0xB, 0x00, 0x00)), ExitCode::DeviceError,
       "the library aborted the command"},
      {STATUS_IO_DEVICE_ERROR, withSense(fixedSense(0x0, 0x00, 0x00)), ExitCode::DeviceError,
       "the library failed the command without saying why"},
      {STATUS_ILLEGAL_ELEMENT_ADDRESS, LastAnswer{}, ExitCode::ElementOutOfRange,
       "the library has no element of that number"},
      {STATUS_DEVICE_DOOR_OPEN, LastAnswer{}, ExitCode::NotReady, "the library's door is open"},
      {STATUS_DEVICE_OFF_LINE, LastAnswer{}, ExitCode::NotReady, "the library is offline"},
      {static_cast<NTSTATUS>(0xC0001234), LastAnswer{}, ExitCode::DeviceError, "the operation failed"},
      {STATUS_IO_TIMEOUT, LastAnswer{}, ExitCode::Transport, "the library did not answer in time"},
      // A transport failure of the last command decides, whatever status the host chose for it.
      {STATUS_IO_DEVICE_ERROR, LastAnswer{true, TransportError::Refused, "no path", {}, {}}, ExitCode::Transport,
       "the transport refused the command (no path)"},
      {STATUS_DEVICE_NOT_CONNECTED, LastAnswer{true, TransportError::Disconnected, "", {}, {}}, ExitCode::Transport,
       "the connection to the library is lost"},
      {STATUS_DEVICE_NOT_CONNECTED, LastAnswer{}, ExitCode::NotReady, "the library reports that it is not connected"},
      // A code of the vendor's range (80h to FFh) is shown as numbers, whatever the driver made of it.
      {STATUS_DEVICE_NOT_CONNECTED, withSense(fixedSense(0x2, 0x04, 0x8E)), ExitCode::NotReady,
       "the library is not ready (vendor-specific 04h/8Eh)"},
      {STATUS_DEVICE_DOOR_OPEN, withSense(fixedSense(0x2, 0x04, 0x83)), ExitCode::NotReady,
       "the library is not ready (vendor-specific 04h/83h)"},
      {STATUS_INVALID_DEVICE_REQUEST, withSense(fixedSense(0x5, 0x81, 0x00)), ExitCode::DeviceError,
       "the library refused the request (vendor-specific 81h/00h)"},
      {STATUS_DEVICE_DOOR_OPEN, withSense(fixedSense(0x2, 0x3B, 0x12)), ExitCode::NotReady,
       "the library's door is open"},
      {STATUS_DEVICE_NOT_READY, withSense(fixedSense(0x2, 0x04, 0x03)), ExitCode::NotReady,
       "the library needs an operator (manual intervention required)"},
      // A status that is no CHECK CONDITION says why the command did not run.
      {STATUS_DEVICE_BUSY, answered(scsi::status::kBusy), ExitCode::NotReady, "the library is busy"},
      {STATUS_DEVICE_BUSY, answered(scsi::status::kReservationConflict), ExitCode::NotReady,
       "the library is reserved by another host"},
      // A time-out names the time-out, and after a robot command that the robot may still be at work.
      {STATUS_IO_TIMEOUT, lost(TransportError::Timeout, opcode::kMoveMedium, 1800), ExitCode::Transport,
       "the library did not answer within 1800 s; its robot may still be moving: look with `status` before trying "
       "again"},
      {STATUS_IO_TIMEOUT, lost(TransportError::Timeout, opcode::kReadElementStatus, 200), ExitCode::Transport,
       "the library did not answer within 200 s"},
      {STATUS_DEVICE_NOT_CONNECTED, lost(TransportError::Dropped, opcode::kMoveMedium, 1800), ExitCode::Transport,
       "the connection to the library was lost after the move was sent"},
      {STATUS_DEVICE_NOT_CONNECTED, lost(TransportError::Dropped, opcode::kExchangeMedium, 1800), ExitCode::Transport,
       "the connection to the library was lost after the exchange was sent"},
  };
  for (const Case& c : cases) {
    const Explanation explanation = explain(c.status, c.last);
    EXPECT_EQ(explanation.code, c.code) << c.sentence;
    EXPECT_EQ(explanation.sentence, c.sentence);
  }
}

// A drive that has loaded its tape keeps it from the robot until it is told to
// eject it; libraries say so in one of three ways, not always with a field pointer.
TEST(Explain, ADriveThatHoldsItsTapeIsNamedAndIsNotReady) {
  const std::vector<std::uint8_t> move{opcode::kMoveMedium, 0, 0, 0, 0x01, 0x01, 0x10, 0x00, 0, 0, 0, 0};
  const std::vector<std::uint8_t> exchange{opcode::kExchangeMedium, 0, 0, 0, 0x10, 0x00, 0x01, 0x00, 0x10, 0x00, 0, 0};
  const std::vector<RequestElement> fromDrive{
      {"transport", {ChangerTransport, 0}}, {"source", {ChangerDrive, 1}}, {"destination", {ChangerSlot, 0}}};
  const std::vector<RequestElement> intoDrive{
      {"transport", {ChangerTransport, 0}}, {"source", {ChangerSlot, 0}}, {"destination", {ChangerDrive, 1}}};
  const std::vector<RequestElement> swapped{{"transport", {ChangerTransport, 0}},
                                            {"SOURCE", {ChangerSlot, 0}},
                                            {"DEST1", {ChangerDrive, 0}},
                                            {"DEST2", {ChangerSlot, 0}}};
  const char* holds = " still holds its tape: unload it in the drive first, e.g. `mt -f /dev/nst0 offline`";
  struct Case {
    const char* name;
    NTSTATUS status;  // as the driver makes it of the sense
    LastAnswer last;
    const std::vector<RequestElement>& elements;
    ExitCode code;
    std::string sentence;
  };
  const Case cases[] = {
      {"unload tape failure", STATUS_UNABLE_TO_UNLOAD_MEDIA, sensed(move, 0x5, 0x53, 0x01), fromDrive, ExitCode::NotReady,
       std::string("drive:1") + holds},
      {"removal prevented, not ready", STATUS_DEVICE_NOT_READY, sensed(move, 0x2, 0x53, 0x02), fromDrive,
       ExitCode::NotReady, std::string("drive:1") + holds},
      {"the vendor's code", STATUS_INVALID_DEVICE_REQUEST, sensed(move, 0x5, 0x3B, 0x90), fromDrive, ExitCode::NotReady,
       "drive:1 may still hold its tape (the library's vendor-specific 3Bh/90h): unload it in the drive first, e.g. "
       "`mt -f /dev/nst0 offline`"},
      {"the first destination of an exchange gives its tape", STATUS_UNABLE_TO_UNLOAD_MEDIA,
       sensed(exchange, 0x5, 0x53, 0x01), swapped, ExitCode::NotReady, std::string("drive:0") + holds},
      {"the field pointer decides", STATUS_UNABLE_TO_UNLOAD_MEDIA, pointingAt(move, 0x53, 0x01, 4), fromDrive,
       ExitCode::NotReady, std::string("drive:1") + holds},
      // No drive to take a tape out of: the codes mean something else.
      {"into a drive", STATUS_UNABLE_TO_UNLOAD_MEDIA, sensed(move, 0x5, 0x53, 0x01), intoDrive, ExitCode::DeviceError,
       "the library cannot release the medium"},
      {"the vendor's code into a drive", STATUS_INVALID_DEVICE_REQUEST, sensed(move, 0x5, 0x3B, 0x90), intoDrive,
       ExitCode::DeviceError, "the library refused the request (vendor-specific 3Bh/90h)"},
  };
  for (const Case& c : cases) {
    const Explanation explanation = explain(c.status, c.last, c.elements);
    EXPECT_EQ(explanation.code, c.code) << c.name;
    EXPECT_EQ(explanation.sentence, c.sentence) << c.name;
  }
}

// Whether a failed request may have done its work, in part or whole: by the
// last answer where there is one, else by the status.
TEST(MayHaveActed, UnlessTheAnswerOrTheStatusSaysTheRequestWasRefused) {
  struct Case {
    const char* name;
    NTSTATUS status;
    LastAnswer last;
    bool mayHaveActed;
  };
  const Case cases[] = {
      {"aborted command", STATUS_IO_DEVICE_ERROR, withSense(fixedSense(0xB, 0x00, 0x00)), true},
      {"no sense", STATUS_IO_DEVICE_ERROR, withSense(fixedSense(0x0, 0x00, 0x00)), true},
      {"hardware error", STATUS_IO_DEVICE_ERROR, withSense(fixedSense(0x4, 0x15, 0x01)), true},
      {"medium error", STATUS_DEVICE_DATA_ERROR, withSense(fixedSense(0x3, 0x30, 0x00)), true},
      {"time-out", STATUS_IO_TIMEOUT, LastAnswer{true, TransportError::Timeout, "", {}, {}}, true},
      {"connection lost", STATUS_DEVICE_NOT_CONNECTED, LastAnswer{true, TransportError::Disconnected, "", {}, {}},
       true},
      {"refused by the transport", STATUS_IO_DEVICE_ERROR, LastAnswer{true, TransportError::Refused, "", {}, {}},
       false},
      {"not ready", STATUS_DEVICE_NOT_CONNECTED, withSense(fixedSense(0x2, 0x04, 0x8E)), false},
      {"illegal request", STATUS_INVALID_DEVICE_REQUEST, withSense(fixedSense(0x5, 0x3B, 0x0E)), false},
      {"unit attention every time", STATUS_IO_DEVICE_ERROR, withSense(fixedSense(0x6, 0x29, 0x00)), false},
      // Without an answer (a device behind the platform's class driver, a refusal of the driver's own).
      {"hardware error, no answer", STATUS_IO_DEVICE_ERROR, LastAnswer{}, true},
      {"time-out, no answer", STATUS_IO_TIMEOUT, LastAnswer{}, true},
      {"unknown status, no answer", STATUS_UNSUCCESSFUL, LastAnswer{}, true},
      {"illegal request, no answer", STATUS_INVALID_DEVICE_REQUEST, LastAnswer{}, false},
      {"no such element", STATUS_ILLEGAL_ELEMENT_ADDRESS, LastAnswer{}, false},
      {"busy", STATUS_DEVICE_BUSY, LastAnswer{}, false},
      {"door open", STATUS_DEVICE_DOOR_OPEN, LastAnswer{}, false},
      {"media changed", STATUS_MEDIA_CHANGED, LastAnswer{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(mayHaveActed(c.status, c.last), c.mayHaveActed) << c.name;
}

TEST(Explain, SenseThatPointsAtAnElementFieldNamesThatElement) {
  const std::vector<std::uint8_t> exchange{opcode::kExchangeMedium, 0, 0, 0, 0x10, 0x00, 0x10, 0x01, 0x10, 0x00, 0, 0};
  const std::vector<std::uint8_t> move{opcode::kMoveMedium, 0, 0, 0, 0x10, 0x00, 0x01, 0x00, 0, 0, 0, 0};
  const std::vector<RequestElement> exchanged{{"transport", {ChangerTransport, 0}},
                                              {"SOURCE", {ChangerSlot, 0}},
                                              {"DEST1", {ChangerSlot, 1}},
                                              {"DEST2", {ChangerSlot, 0}}};
  const std::vector<RequestElement> moved{
      {"transport", {ChangerTransport, 0}}, {"source", {ChangerSlot, 0}}, {"destination", {ChangerDrive, 0}}};
  struct Case {
    const char* name;
    LastAnswer last;
    const std::vector<RequestElement>& elements;
    const char* sentence;
  };
  const Case cases[] = {
      {"exchange, DEST1 empty", pointingAt(exchange, 0x3B, 0x0E, 6), exchanged, "DEST1 slot:1 is empty"},
      {"exchange, SOURCE empty", pointingAt(exchange, 0x3B, 0x0E, 4), exchanged, "SOURCE slot:0 is empty"},
      {"exchange, DEST2 full", pointingAt(exchange, 0x3B, 0x0D, 8), exchanged, "DEST2 slot:0 is full"},
      {"move, destination full", pointingAt(move, 0x3B, 0x0D, 6), moved, "destination drive:0 is full"},
      // A sentence without a word for the element gets it in front.
      {"move, field refused", pointingAt(move, 0x24, 0x00, 6), moved,
       "destination drive:0: the library cannot do that with these elements (a field of the command was refused)"},
      // A pointer at another field, at another command, or without elements leaves the sentence as it was.
      {"move, invert byte", pointingAt(move, 0x24, 0x00, 10), moved,
       "the library cannot do that with these elements (a field of the command was refused)"},
      {"other command", pointingAt({opcode::kReadElementStatus, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x3B, 0x0E, 4), moved,
       "source element is empty"},
      {"no elements", pointingAt(move, 0x3B, 0x0E, 4), {}, "source element is empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(explain(STATUS_INVALID_DEVICE_REQUEST, c.last, c.elements).sentence, c.sentence) << c.name;
  }
}

TEST(Explain, DescriptorSensePointsAtElementsToo) {
  // Descriptor format: key, ASC, ASCQ, then a sense-key specific descriptor (02h) pointing at CDB byte 6.
  const std::vector<std::uint8_t> sense{0x72, 0x5, 0x3B, 0x0E, 0, 0, 0, 8, 0x02, 0x06, 0, 0, 0xC0, 0x00, 0x06, 0};
  const LastAnswer last{true, TransportError::None, "", sense,
                        {opcode::kExchangeMedium, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  const std::vector<RequestElement> elements{
      {"transport", {ChangerTransport, 0}}, {"SOURCE", {ChangerSlot, 0}}, {"DEST1", {ChangerSlot, 1}}};
  EXPECT_EQ(explain(STATUS_INVALID_DEVICE_REQUEST, last, elements).sentence, "DEST1 slot:1 is empty");
  // A descriptor cut short is not read past the sense data.
  const LastAnswer cut{true, TransportError::None, "", {sense.begin(), sense.begin() + 13}, last.cdb};
  EXPECT_EQ(explain(STATUS_INVALID_DEVICE_REQUEST, cut, elements).sentence, "source element is empty");
}

TEST(Explain, TruncatedSenseIsNotRead) {
  std::vector<std::uint8_t> sense = fixedSense(0x5, 0x3B, 0x0D);
  sense.resize(13);  // ASC present, ASCQ missing
  EXPECT_EQ(explain(STATUS_INVALID_DEVICE_REQUEST, withSense(sense)).sentence, "the library refused the request");
}

TEST(OperationFailure, NamesTheStatusByNameAndValue) {
  const Failure failure =
      operationFailure("move slot:0 to drive:0", STATUS_INVALID_DEVICE_REQUEST, withSense(fixedSense(0x5, 0x3B, 0x0D)));
  EXPECT_STREQ(failure.what(),
               "move slot:0 to drive:0: destination element is full (STATUS_INVALID_DEVICE_REQUEST 0xC0000010)");
  EXPECT_EQ(failure.code(), ExitCode::DeviceError);
  EXPECT_EQ(failure.status(), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_STREQ(operationFailure("x", static_cast<NTSTATUS>(0xC0001234), {}).what(),
               "x: the operation failed (0xC0001234)");
}

}  // namespace
}  // namespace tq::cli
