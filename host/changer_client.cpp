// SPDX-License-Identifier: Apache-2.0
#include "host/changer_client.h"

#include <algorithm>
#include <cstring>

#include "driver/model.h"

namespace tq {
namespace {

// A view and not a copy: the record must outlive the request it is passed to. Its bytes go out as
// they lie in memory, so it has to be a plain structure without pointers to follow.
template <typename Record>
std::span<const std::uint8_t> bytesOf(const Record& record) {
  return {reinterpret_cast<const std::uint8_t*>(&record), sizeof record};
}

// 100-byte records lie packed at the start of the room: each moves to its own
// place, the last first so that none is overwritten before it has moved, and
// the fields the short record lacks turn zero.
void widenInPlace(ElementRecords& records) {
  constexpr std::size_t kShort = sizeof(CHANGER_ELEMENT_STATUS);
  constexpr std::size_t kLong = sizeof(CHANGER_ELEMENT_STATUS_EX);
  auto* bytes = reinterpret_cast<std::uint8_t*>(records.data());
  for (std::size_t i = records.size(); i-- > 0;) {
    // With sizes 100 and 156, record 2 moves from byte 200 to 312 and record 1 from 100 to 156,
    // while record 0 stays put. Source and target of record 1 overlap (100 to 199, 156 to 255),
    // hence memmove.
    std::memmove(bytes + i * kLong, bytes + i * kShort, kShort);
    std::memset(bytes + i * kLong + kShort, 0, kLong - kShort);
  }
}

}  // namespace

// Compares only the leading MODEL_IDENTIFICATION_LENGTH bytes, so whatever follows them in the
// product identification does not matter. The assertion keeps the comparison inside the field,
// which need not be terminated.
bool recognisedModel(const CHANGER_PRODUCT_DATA& product) {
  static_assert(sizeof product.ProductId >= MODEL_IDENTIFICATION_LENGTH);
  return std::memcmp(product.ProductId, MODEL_IDENTIFICATION, MODEL_IDENTIFICATION_LENGTH) == 0;
}

// Defined in this source file because only the members below instantiate it. Without an output
// argument the request has no room for an answer, and its status is all that comes back.
template <typename Record>
ControlResult ChangerClient::send(ULONG code, const Record& input, std::span<std::uint8_t> output) {
  return requests_.control(code, bytesOf(input), output);
}

// Only the bytes the request says it wrote count; the rest of the record is
// zero, whatever the request left there.
template <typename Answer>
Result<Answer> ChangerClient::ask(ULONG code, std::span<const std::uint8_t> input) {
  Result<Answer> answer;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&answer.value);
  const ControlResult result = requests_.control(code, input, std::span(bytes, sizeof(Answer)));
  answer.status = result.status;
  // The reported count may be larger than the record; capped, it keeps the subtraction below from
  // wrapping. For a 100-byte record, a count of 40 clears the last 60 bytes and a count of 120
  // clears none.
  const std::size_t written = std::min<std::size_t>(result.information, sizeof(Answer));
  std::memset(bytes + written, 0, sizeof(Answer) - written);
  return answer;
}

Result<GET_CHANGER_PARAMETERS> ChangerClient::getParameters() {
  return ask<GET_CHANGER_PARAMETERS>(IOCTL_CHANGER_GET_PARAMETERS);
}

NTSTATUS ChangerClient::getStatus() { return requests_.control(IOCTL_CHANGER_GET_STATUS, {}, {}).status; }

Result<CHANGER_PRODUCT_DATA> ChangerClient::getProductData() {
  return ask<CHANGER_PRODUCT_DATA>(IOCTL_CHANGER_GET_PRODUCT_DATA);
}

NTSTATUS ChangerClient::setAccess(CHANGER_ELEMENT target, ULONG control) {
  return send(IOCTL_CHANGER_SET_ACCESS, CHANGER_SET_ACCESS{target, control}).status;
}

Result<ElementStatusList> ChangerClient::getElementStatus(ELEMENT_TYPE type, ULONG first, ULONG count,
                                                          bool volumeTags) {
  CHANGER_READ_ELEMENT_STATUS read{};
  read.ElementList.Element = element(type, first);
  read.ElementList.NumberOfElements = count;
  read.VolumeTagInfo = volumeTags ? TRUE : FALSE;
  // Multiplied in 64 bits because the room's length must fit a 32-bit request field. With 156-byte
  // records the largest count that passes is 27,531,841; a larger one is refused before anything
  // is allocated or sent.
  if (std::uint64_t{count} * sizeof(CHANGER_ELEMENT_STATUS_EX) > 0xFFFFFFFFu) return {STATUS_INVALID_PARAMETER, {}};

  // The room is the records: the request writes them where they are kept.
  ElementRecords records(count);
  auto* bytes = reinterpret_cast<std::uint8_t*>(records.data());
  const std::span room(bytes, records.size() * sizeof(CHANGER_ELEMENT_STATUS_EX));
  const ControlResult result = send(IOCTL_CHANGER_GET_ELEMENT_STATUS, read, room);
  Result<ElementStatusList> list{result.status, {}};
  // A count of zero is still sent, with an empty room, and has to leave here: the division below
  // would otherwise divide by zero. A failed request returns no records either.
  if (!list.ok() || count == 0) return list;

  // The count covers N records of one size, and no record past it is read;
  // one of neither size leaves none.
  list.value.recordSize = static_cast<ULONG>(result.information / count);
  const std::size_t size = list.value.recordSize;
  // For 3 elements, 300 bytes written give size 100 and the records are widened; 468 give 156 and
  // they already lie in place. Any other quotient returns the request's success with an empty
  // list, and recordSize shows what came.
  if (size != sizeof(CHANGER_ELEMENT_STATUS) && size != sizeof(CHANGER_ELEMENT_STATUS_EX)) return list;
  if (size == sizeof(CHANGER_ELEMENT_STATUS)) widenInPlace(records);
  list.value.records = std::move(records);
  return list;
}

NTSTATUS ChangerClient::initializeElementStatus(CHANGER_ELEMENT first, ULONG count, bool barCodeScan) {
  // Value-initialised, as are the other input records here, so that a field not set below goes out
  // as zero.
  CHANGER_INITIALIZE_ELEMENT_STATUS init{};
  init.ElementList.Element = first;
  init.ElementList.NumberOfElements = count;
  init.BarCodeScan = barCodeScan ? TRUE : FALSE;
  return send(IOCTL_CHANGER_INITIALIZE_ELEMENT_STATUS, init).status;
}

NTSTATUS ChangerClient::setPosition(CHANGER_ELEMENT transport, CHANGER_ELEMENT destination, bool flip) {
  CHANGER_SET_POSITION position{};
  position.Transport = transport;
  position.Destination = destination;
  position.Flip = flip ? TRUE : FALSE;
  return send(IOCTL_CHANGER_SET_POSITION, position).status;
}

// The medium in Source goes to Destination1, and the one found there goes on to Destination2.
// Flip1 and Flip2 belong to these two moves in that order.
NTSTATUS ChangerClient::exchangeMedium(CHANGER_ELEMENT transport, CHANGER_ELEMENT source,
                                       CHANGER_ELEMENT destination1, CHANGER_ELEMENT destination2, bool flip1,
                                       bool flip2) {
  CHANGER_EXCHANGE_MEDIUM exchange{};
  exchange.Transport = transport;
  exchange.Source = source;
  exchange.Destination1 = destination1;
  exchange.Destination2 = destination2;
  exchange.Flip1 = flip1 ? TRUE : FALSE;
  exchange.Flip2 = flip2 ? TRUE : FALSE;
  return send(IOCTL_CHANGER_EXCHANGE_MEDIUM, exchange).status;
}

NTSTATUS ChangerClient::moveMedium(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT destination,
                                   bool flip) {
  CHANGER_MOVE_MEDIUM move{};
  move.Transport = transport;
  move.Source = source;
  move.Destination = destination;
  move.Flip = flip ? TRUE : FALSE;
  return send(IOCTL_CHANGER_MOVE_MEDIUM, move).status;
}

// The input record is the bare transport element, with no structure around it.
NTSTATUS ChangerClient::reinitializeUnit(CHANGER_ELEMENT transport) {
  return send(IOCTL_CHANGER_REINITIALIZE_TRANSPORT, transport).status;
}

// The one caller of ask that passes input. The span points into the caller's query, which lives
// until the request returns.
Result<READ_ELEMENT_ADDRESS_INFO> ChangerClient::queryVolumeTags(const CHANGER_SEND_VOLUME_TAG_INFORMATION& query) {
  return ask<READ_ELEMENT_ADDRESS_INFO>(IOCTL_CHANGER_QUERY_VOLUME_TAGS, bytesOf(query));
}

}  // namespace tq
