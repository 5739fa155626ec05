#include "host/changer.h"

#include <cstring>

namespace tq {
namespace {

template <typename Record>
Record outputRecord(const RequestResult& result) {
  Record record{};
  std::memcpy(&record, result.systemBuffer.data(), std::min(sizeof record, result.systemBuffer.size()));
  return record;
}

}  // namespace

Changer::Changer(Transport& transport, HostSettings settings)
    : unit_(driver_, transport, settings), startStatus_(unit_.start()) {}

template <typename Record>
RequestResult Changer::send(Operation operation, const Record& input, ULONG outputLength) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&input);
  return unit_.request(operation, std::span(bytes, sizeof input), outputLength);
}

RequestResult Changer::sendWithoutInput(Operation operation, ULONG outputLength) {
  return unit_.request(operation, {}, outputLength);
}

Result<GET_CHANGER_PARAMETERS> Changer::getParameters() {
  const RequestResult result = sendWithoutInput(Operation::GetParameters, sizeof(GET_CHANGER_PARAMETERS));
  return {result.status, outputRecord<GET_CHANGER_PARAMETERS>(result)};
}

NTSTATUS Changer::getStatus() { return sendWithoutInput(Operation::GetStatus, 0).status; }

Result<CHANGER_PRODUCT_DATA> Changer::getProductData() {
  const RequestResult result = sendWithoutInput(Operation::GetProductData, sizeof(CHANGER_PRODUCT_DATA));
  return {result.status, outputRecord<CHANGER_PRODUCT_DATA>(result)};
}

NTSTATUS Changer::setAccess(CHANGER_ELEMENT target, ULONG control) {
  return send(Operation::SetAccess, CHANGER_SET_ACCESS{target, control}).status;
}

Result<ElementStatusList> Changer::getElementStatus(ELEMENT_TYPE type, ULONG first, ULONG count, bool volumeTags) {
  CHANGER_READ_ELEMENT_STATUS read{};
  read.ElementList.Element = element(type, first);
  read.ElementList.NumberOfElements = count;
  read.VolumeTagInfo = volumeTags ? TRUE : FALSE;
  const std::uint64_t room = std::uint64_t{count} * sizeof(CHANGER_ELEMENT_STATUS_EX);
  if (room > 0xFFFFFFFFu) return {STATUS_INVALID_PARAMETER, {}};

  const RequestResult result = send(Operation::GetElementStatus, read, static_cast<ULONG>(room));
  Result<ElementStatusList> list{result.status, {}};
  if (!list.ok() || count == 0) return list;

  list.value.recordSize = static_cast<ULONG>(result.information / count);
  const std::size_t size = list.value.recordSize;
  if (size != sizeof(CHANGER_ELEMENT_STATUS) && size != sizeof(CHANGER_ELEMENT_STATUS_EX)) return list;
  list.value.records.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&list.value.records[i], result.systemBuffer.data() + i * size, size);
  }
  return list;
}

NTSTATUS Changer::initializeElementStatus(CHANGER_ELEMENT first, ULONG count, bool barCodeScan) {
  CHANGER_INITIALIZE_ELEMENT_STATUS init{};
  init.ElementList.Element = first;
  init.ElementList.NumberOfElements = count;
  init.BarCodeScan = barCodeScan ? TRUE : FALSE;
  return send(Operation::InitializeElementStatus, init).status;
}

NTSTATUS Changer::setPosition(CHANGER_ELEMENT transport, CHANGER_ELEMENT destination, bool flip) {
  CHANGER_SET_POSITION position{};
  position.Transport = transport;
  position.Destination = destination;
  position.Flip = flip ? TRUE : FALSE;
  return send(Operation::SetPosition, position).status;
}

NTSTATUS Changer::exchangeMedium(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT destination1,
                                 CHANGER_ELEMENT destination2, bool flip1, bool flip2) {
  CHANGER_EXCHANGE_MEDIUM exchange{};
  exchange.Transport = transport;
  exchange.Source = source;
  exchange.Destination1 = destination1;
  exchange.Destination2 = destination2;
  exchange.Flip1 = flip1 ? TRUE : FALSE;
  exchange.Flip2 = flip2 ? TRUE : FALSE;
  return send(Operation::ExchangeMedium, exchange).status;
}

NTSTATUS Changer::moveMedium(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT destination,
                             bool flip) {
  CHANGER_MOVE_MEDIUM move{};
  move.Transport = transport;
  move.Source = source;
  move.Destination = destination;
  move.Flip = flip ? TRUE : FALSE;
  return send(Operation::MoveMedium, move).status;
}

NTSTATUS Changer::reinitializeUnit() { return sendWithoutInput(Operation::ReinitializeUnit, 0).status; }
NTSTATUS Changer::queryVolumeTags() { return sendWithoutInput(Operation::QueryVolumeTags, 0).status; }

Result<CHANGER_DEVICE_PROBLEM_TYPE> Changer::performDiagnostics() {
  WMI_CHANGER_PROBLEM_DEVICE_ERROR problem{};
  const NTSTATUS status = unit_.performDiagnostics(problem);
  return {status, problem.ChangerProblemType};
}

}  // namespace tq
