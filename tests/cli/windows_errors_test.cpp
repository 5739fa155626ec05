// SPDX-License-Identifier: Apache-2.0
// A changer request on Windows fails with the Win32 error the system made of
// its status: the tool must give the same exit code and sentence as for that
// status on Linux.
#include <gtest/gtest.h>

#include "cli/errors.h"
#include "host/status_names.h"
#include "host/windows/windows_changer.h"

namespace tq::cli {
namespace {

// Every row of the table, each with the explanation the tool gives its status.
TEST(WindowsRequestErrors, ExplainedAsTheirStatusIsOnLinux) {
  // One row runs the whole chain: error goes in, and status, code and sentence are what must come
  // out at its successive steps.
  struct Case {
    // Used only in failure messages, to tell which row broke.
    const char* name;
    // Need not be unique in its status: invalid function and not supported are two errors that
    // both become STATUS_INVALID_DEVICE_REQUEST, so the mapping cannot be reversed.
    std::uint32_t error;
    NTSTATUS status;
    ExitCode code;
    const char* sentence;
  };
  // Rows that share a sentence can still differ in status: kInsufficientBuffer gives
  // STATUS_BUFFER_TOO_SMALL and kBadLength gives STATUS_INFO_LENGTH_MISMATCH, yet both end in the
  // same code and sentence. A new row needs all five values, in the order of the fields.
  const Case cases[] = {
      {"invalid function", win32_error::kInvalidFunction, STATUS_INVALID_DEVICE_REQUEST, ExitCode::DeviceError,
       "the library refused the request"},
      {"not supported", win32_error::kNotSupported, STATUS_INVALID_DEVICE_REQUEST, ExitCode::DeviceError,
       "the library refused the request"},
      {"not ready", win32_error::kNotReady, STATUS_DEVICE_NOT_READY, ExitCode::NotReady, "the library is not ready"},
      {"busy", win32_error::kBusy, STATUS_DEVICE_BUSY, ExitCode::NotReady, "the library is busy"},
      {"door open", win32_error::kDeviceDoorOpen, STATUS_DEVICE_DOOR_OPEN, ExitCode::NotReady,
       "the library's door is open"},
      {"not connected", win32_error::kDeviceNotConnected, STATUS_DEVICE_NOT_CONNECTED, ExitCode::NotReady,
       "the library reports that it is not connected"},
      {"illegal element address", win32_error::kIllegalElementAddress, STATUS_ILLEGAL_ELEMENT_ADDRESS,
       ExitCode::ElementOutOfRange, "the library has no element of that number"},
      {"source empty", win32_error::kSourceElementEmpty, STATUS_SOURCE_ELEMENT_EMPTY, ExitCode::DeviceError,
       "source element is empty"},
      {"destination full", win32_error::kDestinationElementFull, STATUS_DESTINATION_ELEMENT_FULL,
       ExitCode::DeviceError, "destination element is full"},
      {"invalid parameter", win32_error::kInvalidParameter, STATUS_INVALID_PARAMETER, ExitCode::DeviceError,
       "the driver refused the request for that element or this model"},
      {"buffer too small", win32_error::kInsufficientBuffer, STATUS_BUFFER_TOO_SMALL, ExitCode::DeviceError,
       "the class driver refused the size of the request"},
      {"bad length", win32_error::kBadLength, STATUS_INFO_LENGTH_MISMATCH, ExitCode::DeviceError,
       "the class driver refused the size of the request"},
      {"time-out", win32_error::kSemTimeout, STATUS_IO_TIMEOUT, ExitCode::Transport,
       "the library did not answer in time"},
      {"hardware error", win32_error::kIoDevice, STATUS_IO_DEVICE_ERROR, ExitCode::DeviceError,
       "the library reported a hardware error"},
      {"medium error", win32_error::kCrc, STATUS_DEVICE_DATA_ERROR, ExitCode::DeviceError,
       "the library reported a medium error"},
      {"media changed", win32_error::kMediaChanged, STATUS_MEDIA_CHANGED, ExitCode::DeviceError,
       "the library's media or settings changed during the request; run the command again"},
      {"unable to unload", win32_error::kUnableToUnloadMedia, STATUS_UNABLE_TO_UNLOAD_MEDIA, ExitCode::DeviceError,
       "the library cannot release the medium"},
      {"write protected", win32_error::kWriteProtect, STATUS_MEDIA_WRITE_PROTECTED, ExitCode::DeviceError,
       "the library refused the command: its data is protected"},
      {"not enough memory", win32_error::kNotEnoughMemory, STATUS_INSUFFICIENT_RESOURCES, ExitCode::DeviceError,
       "the driver ran out of memory or could not read the library's element addresses"},
      {"no system resources", win32_error::kNoSystemResources, STATUS_INSUFFICIENT_RESOURCES, ExitCode::DeviceError,
       "the driver ran out of memory or could not read the library's element addresses"},
  };
  // The checks are EXPECT, not ASSERT, so a wrong row does not stop the later ones from being
  // tried.
  for (const Case& c : cases) {
    // The converted status, not c.status, is what goes on to explain(), so the row tests the two
    // functions joined as well as the conversion itself.
    const NTSTATUS status = statusOfWin32Error(c.error);
    // Needed besides the sentence check, which would not notice one size status taken for the
    // other. Comparing names makes a failure readable without looking up the number.
    EXPECT_EQ(statusName(status), statusName(c.status)) << c.name << " (Windows error " << c.error << ")";
    // An empty LastAnswer brings no details from a library, so the explanation has to come from
    // the status alone.
    const Explanation explanation = explain(status, LastAnswer{});
    EXPECT_EQ(className(explanation.code), className(c.code)) << c.name;
    // The code alone is too coarse: source empty and destination full are both DeviceError, and
    // only the sentence separates them.
    EXPECT_EQ(explanation.sentence, c.sentence) << c.name;
  }
}

// An error the table does not know is a failure, never taken for a success.
TEST(WindowsRequestErrors, AnUnknownErrorIsUnsuccessful) {
  // Zero is the Win32 code for success, so it is the value most easily passed through as
  // STATUS_SUCCESS; here it must become a failure like the other two.
  for (const std::uint32_t error : {0u, 4u, 999999u}) {
    EXPECT_EQ(statusName(statusOfWin32Error(error)), "STATUS_UNSUCCESSFUL") << "Windows error " << error;
  }
}

}  // namespace
}  // namespace tq::cli
