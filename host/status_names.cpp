#include "host/status_names.h"

#include <cstdio>

namespace tq {
namespace {

struct STATUS_NAME {
  NTSTATUS status;
  const char* name;
};

#define TQ_NAME(code) {code, #code}
constexpr STATUS_NAME statusNames[] = {
    TQ_NAME(STATUS_SUCCESS),
    TQ_NAME(STATUS_DEVICE_OFF_LINE),
    TQ_NAME(STATUS_DEVICE_BUSY),
    TQ_NAME(STATUS_VERIFY_REQUIRED),
    TQ_NAME(STATUS_MEDIA_CHANGED),
    TQ_NAME(STATUS_DEVICE_DOOR_OPEN),
    TQ_NAME(STATUS_UNSUCCESSFUL),
    TQ_NAME(STATUS_NOT_IMPLEMENTED),
    TQ_NAME(STATUS_INFO_LENGTH_MISMATCH),
    TQ_NAME(STATUS_INVALID_PARAMETER),
    TQ_NAME(STATUS_INVALID_DEVICE_REQUEST),
    TQ_NAME(STATUS_BUFFER_TOO_SMALL),
    TQ_NAME(STATUS_DATA_OVERRUN),
    TQ_NAME(STATUS_REVISION_MISMATCH),
    TQ_NAME(STATUS_INSUFFICIENT_RESOURCES),
    TQ_NAME(STATUS_DEVICE_DATA_ERROR),
    TQ_NAME(STATUS_DEVICE_NOT_CONNECTED),
    TQ_NAME(STATUS_MEDIA_WRITE_PROTECTED),
    TQ_NAME(STATUS_DEVICE_NOT_READY),
    TQ_NAME(STATUS_IO_TIMEOUT),
    TQ_NAME(STATUS_UNABLE_TO_UNLOAD_MEDIA),
    TQ_NAME(STATUS_IO_DEVICE_ERROR),
    TQ_NAME(STATUS_ILLEGAL_ELEMENT_ADDRESS),
};
#undef TQ_NAME

}  // namespace

std::string statusHex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

std::string statusName(NTSTATUS status) {
  for (const auto& row : statusNames) {
    if (row.status == status) return row.name;
  }
  return statusHex(status);
}

}  // namespace tq
