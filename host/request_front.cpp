// SPDX-License-Identifier: Apache-2.0
#include "host/request_front.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "scsi/rows.h"

namespace tq {
namespace {

// Output sizes are the fixed records; element status output (0 here) is checked
// against the number of elements the request asks for.
constexpr ControlEntry kControls[] = {
    {IOCTL_CHANGER_GET_PARAMETERS, Operation::GetParameters, 0, sizeof(GET_CHANGER_PARAMETERS)},
    {IOCTL_CHANGER_GET_STATUS, Operation::GetStatus, 0, 0},
    {IOCTL_CHANGER_GET_PRODUCT_DATA, Operation::GetProductData, 0, sizeof(CHANGER_PRODUCT_DATA)},
    {IOCTL_CHANGER_SET_ACCESS, Operation::SetAccess, sizeof(CHANGER_SET_ACCESS), 0},
    {IOCTL_CHANGER_GET_ELEMENT_STATUS, Operation::GetElementStatus, sizeof(CHANGER_READ_ELEMENT_STATUS), 0},
    {IOCTL_CHANGER_INITIALIZE_ELEMENT_STATUS, Operation::InitializeElementStatus,
     sizeof(CHANGER_INITIALIZE_ELEMENT_STATUS), 0},
    {IOCTL_CHANGER_SET_POSITION, Operation::SetPosition, sizeof(CHANGER_SET_POSITION), 0},
    {IOCTL_CHANGER_EXCHANGE_MEDIUM, Operation::ExchangeMedium, sizeof(CHANGER_EXCHANGE_MEDIUM), 0},
    {IOCTL_CHANGER_MOVE_MEDIUM, Operation::MoveMedium, sizeof(CHANGER_MOVE_MEDIUM), 0},
    // The transport element to reinitialize.
    {IOCTL_CHANGER_REINITIALIZE_TRANSPORT, Operation::ReinitializeUnit, sizeof(CHANGER_ELEMENT), 0},
    {IOCTL_CHANGER_QUERY_VOLUME_TAGS, Operation::QueryVolumeTags, sizeof(CHANGER_SEND_VOLUME_TAG_INFORMATION),
     sizeof(READ_ELEMENT_ADDRESS_INFO)},
};

template <typename Record>
Record readRecord(std::span<const std::uint8_t> input) {
  Record record{};
  std::memcpy(&record, input.data(), sizeof record);
  return record;
}

bool knownType(ELEMENT_TYPE type) { return static_cast<ULONG>(type) < ChangerMaxElement; }

// The element types a request names, which the class driver screens before any
// routine sees them. The input is at least the operation's record.
std::vector<ELEMENT_TYPE> namedTypes(Operation operation, std::span<const std::uint8_t> input) {
  switch (operation) {
    case Operation::SetAccess: return {readRecord<CHANGER_SET_ACCESS>(input).Element.ElementType};
    case Operation::GetElementStatus:
      return {readRecord<CHANGER_READ_ELEMENT_STATUS>(input).ElementList.Element.ElementType};
    case Operation::InitializeElementStatus:
      return {readRecord<CHANGER_INITIALIZE_ELEMENT_STATUS>(input).ElementList.Element.ElementType};
    case Operation::SetPosition: return {readRecord<CHANGER_SET_POSITION>(input).Destination.ElementType};
    case Operation::ExchangeMedium: {
      const auto exchange = readRecord<CHANGER_EXCHANGE_MEDIUM>(input);
      return {exchange.Source.ElementType, exchange.Destination1.ElementType, exchange.Destination2.ElementType};
    }
    case Operation::MoveMedium: {
      const auto move = readRecord<CHANGER_MOVE_MEDIUM>(input);
      return {move.Source.ElementType, move.Destination.ElementType};
    }
    default: return {};
  }
}

}  // namespace

std::span<const ControlEntry> controlEntries() { return kControls; }

const ControlEntry* findControl(ULONG code) {
  return firstMatchingRow(kControls, [code](const ControlEntry& row) { return row.code == code; });
}

const ControlEntry& controlOf(Operation operation) {
  return *firstMatchingRow(kControls, [operation](const ControlEntry& row) { return row.operation == operation; });
}

NTSTATUS RequestFront::validate(const ControlEntry& entry, std::span<const std::uint8_t> input,
                                ULONG outputLength) {
  if (input.size() < entry.inputSize) return STATUS_INFO_LENGTH_MISMATCH;
  if (outputLength < entry.outputSize) return STATUS_BUFFER_TOO_SMALL;
  for (ELEMENT_TYPE type : namedTypes(entry.operation, input)) {
    if (!knownType(type)) return STATUS_INVALID_PARAMETER;
  }
  if (entry.operation == Operation::GetElementStatus) {
    const auto read = readRecord<CHANGER_READ_ELEMENT_STATUS>(input);
    if (read.ElementList.NumberOfElements == 0) return STATUS_INVALID_PARAMETER;
    const std::uint64_t room = std::uint64_t{read.ElementList.NumberOfElements} * sizeof(CHANGER_ELEMENT_STATUS);
    if (outputLength < room) return STATUS_BUFFER_TOO_SMALL;
  }
  return STATUS_SUCCESS;
}

RequestResult RequestFront::deliver(Operation operation, std::span<const std::uint8_t> input, ULONG outputLength) {
  if (const NTSTATUS refusal = validate(controlOf(operation), input, outputLength); !NT_SUCCESS(refusal)) {
    RequestResult result;
    result.status = refusal;
    return result;
  }
  return unit_.requestUnchecked(operation, input, static_cast<ULONG>(input.size()), outputLength);
}

ControlResult RequestFront::control(ULONG code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  const ControlEntry* entry = findControl(code);
  if (entry == nullptr) return {STATUS_INVALID_DEVICE_REQUEST, 0};
  constexpr std::size_t kLargest = std::numeric_limits<ULONG>::max();
  if (input.size() > kLargest || output.size() > kLargest) return {STATUS_INVALID_PARAMETER, 0};
  const auto inputLength = static_cast<ULONG>(input.size());
  const auto outputLength = static_cast<ULONG>(output.size());
  if (const NTSTATUS refusal = validate(*entry, input, outputLength); !NT_SUCCESS(refusal)) return {refusal, 0};

  ControlResult result;
  if (!output.empty() && input.size() <= output.size()) {
    // The caller's room is the system buffer, so that the output is written once,
    // where the caller reads it. The routines fill what their count covers
    // (element status clears the whole room before it decodes), and the caller
    // reads no further, so the room is not cleared here first.
    std::copy(input.begin(), input.end(), output.begin());
    result = unit_.request(entry->operation, output, inputLength, outputLength);
  } else {
    // An input record and less room, or none: the input's own buffer, copied back as far as the room goes.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(input.size(), 1));
    std::copy(input.begin(), input.end(), buffer.begin());
    result = unit_.request(entry->operation, buffer, inputLength, outputLength);
    std::copy_n(buffer.begin(), std::min<std::size_t>(result.information, output.size()), output.begin());
  }
  // As the platform copies the answer back: never more than the room.
  result.information = std::min<ULONG_PTR>(result.information, outputLength);
  return result;
}

}  // namespace tq
