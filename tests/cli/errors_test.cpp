// The explanation of a failed status: its exit-code class and its sentence,
// refined by the last answer's sense data or transport error.
#include "cli/errors.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_device.h"

namespace tq::cli {
namespace {

using test::fixedSense;

LastAnswer withSense(std::vector<std::uint8_t> sense) { return LastAnswer{true, TransportError::None, "", sense}; }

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
      {STATUS_ILLEGAL_ELEMENT_ADDRESS, LastAnswer{}, ExitCode::ElementOutOfRange,
       "the library has no element of that number"},
      {STATUS_DEVICE_DOOR_OPEN, LastAnswer{}, ExitCode::NotReady, "the library's door is open"},
      {STATUS_DEVICE_OFF_LINE, LastAnswer{}, ExitCode::NotReady, "the library is offline"},
      {STATUS_NOT_IMPLEMENTED, LastAnswer{}, ExitCode::DeviceError, "the driver does not implement this operation yet"},
      {static_cast<NTSTATUS>(0xC0001234), LastAnswer{}, ExitCode::DeviceError, "the operation failed"},
      {STATUS_IO_TIMEOUT, LastAnswer{}, ExitCode::Transport, "the library did not answer in time"},
      // A transport failure of the last command decides, whatever status the host chose for it.
      {STATUS_IO_DEVICE_ERROR, LastAnswer{true, TransportError::Refused, "no path", {}}, ExitCode::Transport,
       "the transport refused the command (no path)"},
      {STATUS_DEVICE_NOT_CONNECTED, LastAnswer{true, TransportError::Disconnected, "", {}}, ExitCode::Transport,
       "the connection to the library is lost"},
      {STATUS_DEVICE_NOT_CONNECTED, LastAnswer{}, ExitCode::NotReady, "the library reports that it is not connected"},
  };
  for (const Case& c : cases) {
    const Explanation explanation = explain(c.status, c.last);
    EXPECT_EQ(explanation.code, c.code) << c.sentence;
    EXPECT_EQ(explanation.sentence, c.sentence);
  }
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
