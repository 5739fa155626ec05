/*
 * Turns typed changer calls into I/O control requests and the answers back into typed values. Each
 * call fills a record with its arguments, passes its bytes to the shared request object through
 * send or sendWithoutInput, and returns a status, together with a record copied from the output
 * where one is expected. Element status varies in length, so it is unpacked separately, with the
 * record size worked out from the byte count. Changer builds the hosted unit first, then the
 * client over its front, and starts the unit last.
 */
#include "host/changer.h"

#include <algorithm>
#include <cstring>

#include "library.h"

namespace tq {
namespace {

// The record a request wrote: only the bytes it says it wrote count, the rest stays zero.
template <typename Record>
Record outputRecord(const ControlResult& result) {
  Record record{};
  // Two limits apply: the reported count may exceed what output holds, and output may be larger
  // than Record. A count of 40 with 24 bytes of output copies at most 24.
  const std::size_t written = std::min<std::size_t>(result.information, result.output.size());
  std::memcpy(&record, result.output.data(), std::min(sizeof record, written));
  return record;
}

}  // namespace

bool recognisedModel(const CHANGER_PRODUCT_DATA& product) {
  // Keeps the comparison below inside ProductId should either length change.
  static_assert(sizeof product.ProductId >= MODEL_IDENTIFICATION_LENGTH);
  // Compares a prefix of fixed length, so whatever follows it in ProductId does not affect the
  // match.
  return std::memcmp(product.ProductId, MODEL_IDENTIFICATION, MODEL_IDENTIFICATION_LENGTH) == 0;
}

template <typename Record>
ControlResult ChangerClient::send(ULONG code, const Record& input, ULONG outputLength) {
  // The span views the caller's record in place, so the request carries its exact memory layout,
  // padding included.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&input);
  return requests_.control(code, std::span(bytes, sizeof input), outputLength);
}

ControlResult ChangerClient::sendWithoutInput(ULONG code, ULONG outputLength) {
  return requests_.control(code, {}, outputLength);
}

Result<GET_CHANGER_PARAMETERS> ChangerClient::getParameters() {
  const ControlResult result = sendWithoutInput(IOCTL_CHANGER_GET_PARAMETERS, sizeof(GET_CHANGER_PARAMETERS));
  // The status travels beside the record instead of replacing it; after a failure the record holds
  // only what the request reported, so check ok() first.
  return {result.status, outputRecord<GET_CHANGER_PARAMETERS>(result)};
}

NTSTATUS ChangerClient::getStatus() { return sendWithoutInput(IOCTL_CHANGER_GET_STATUS, 0).status; }

Result<CHANGER_PRODUCT_DATA> ChangerClient::getProductData() {
  const ControlResult result = sendWithoutInput(IOCTL_CHANGER_GET_PRODUCT_DATA, sizeof(CHANGER_PRODUCT_DATA));
  return {result.status, outputRecord<CHANGER_PRODUCT_DATA>(result)};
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
  // Room is reserved for the long record whichever size comes back. The product is taken in 64
  // bits so that it cannot wrap: at 156 bytes each, 27,531,841 elements still fit a ULONG and one
  // more is refused.
  const std::uint64_t room = std::uint64_t{count} * sizeof(CHANGER_ELEMENT_STATUS_EX);
  if (room > 0xFFFFFFFFu) return {STATUS_INVALID_PARAMETER, {}};

  const ControlResult result = send(IOCTL_CHANGER_GET_ELEMENT_STATUS, read, static_cast<ULONG>(room));
  Result<ElementStatusList> list{result.status, {}};
  // A count of zero is still sent as a request, but must leave here, before it becomes a divisor.
  if (!list.ok() || count == 0) return list;

  // The record size is inferred from the total: for 10 elements, 1000 bytes mean 100-byte records
  // and 1560 mean 156-byte ones.
  list.value.recordSize = static_cast<ULONG>(result.information / count);
  const std::size_t size = list.value.recordSize;
  // Any other quotient, zero included, leaves records empty while the status stays successful;
  // recordSize then shows the odd size.
  if (size != sizeof(CHANGER_ELEMENT_STATUS) && size != sizeof(CHANGER_ELEMENT_STATUS_EX)) return list;
  // A count past the output room would read what nothing wrote.
  if (count * size > result.output.size()) return list;
  list.value.records.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Records are packed size bytes apart in the output but each gets a full-size slot here.
    // Copying only size bytes leaves the tail of a widened record at the zeros resize put there.
    std::memcpy(&list.value.records[i], result.output.data() + i * size, size);
  }
  return list;
}

NTSTATUS ChangerClient::initializeElementStatus(CHANGER_ELEMENT first, ULONG count, bool barCodeScan) {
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

NTSTATUS ChangerClient::reinitializeUnit(CHANGER_ELEMENT transport) {
  return send(IOCTL_CHANGER_REINITIALIZE_TRANSPORT, transport).status;
}

Result<READ_ELEMENT_ADDRESS_INFO> ChangerClient::queryVolumeTags(const CHANGER_SEND_VOLUME_TAG_INFORMATION& query) {
  const ControlResult result = send(IOCTL_CHANGER_QUERY_VOLUME_TAGS, query, sizeof(READ_ELEMENT_ADDRESS_INFO));
  return {result.status, outputRecord<READ_ELEMENT_ADDRESS_INFO>(result)};
}

detail::HostedUnit::HostedUnit(Transport& transport, HostSettings settings)
    : unit_(driver_, transport, settings), front_(unit_) {}

// Bases are built in declaration order, so front_ exists before ChangerClient refers to it, and
// the unit starts only once both are ready. A failed start does not throw; it is kept in
// startStatus_.
Changer::Changer(Transport& transport, HostSettings settings)
    : HostedUnit(transport, settings), ChangerClient(front_), startStatus_(unit_.start()) {}

Result<CHANGER_DEVICE_PROBLEM_TYPE> Changer::performDiagnostics() {
  // Zeroed first because the problem type is returned even when the routine fails without filling
  // it.
  WMI_CHANGER_PROBLEM_DEVICE_ERROR problem{};
  const NTSTATUS status = unit_.performDiagnostics(problem);
  return {status, problem.ChangerProblemType};
}

}  // namespace tq
