// SPDX-License-Identifier: Apache-2.0
#include "host/transfer_limit.h"

#include <algorithm>

namespace tq {
namespace {

// The data header and one page header before a type's descriptors.
constexpr std::uint32_t kReportHeaders = 16;

struct Refusal {
  std::uint32_t transferLength;  // of the command refused
  std::uint32_t maxTransfer;     // what the path says it carries, 0 when it does not say
  std::string detail;
};

// The request's last command was refused for its size: the full read, whose
// length is the whole report the probe announced.
std::optional<Refusal> refusalOf(const Unit& unit) {
  const ScsiResult& answer = unit.lastAnswer();
  if (answer.error != TransportError::Refused || !answer.tooLarge) return std::nullopt;
  return Refusal{unit.lastTransferLength(), answer.maxTransfer, answer.detail};
}

// The entry of a type; the tool names no type past the platform's seven.
std::uint32_t& elementBytes(TransferLimit& limit, ELEMENT_TYPE type) {
  return limit.elementBytes[std::min<std::size_t>(type, limit.elementBytes.size() - 1)];
}

// Elements per range under the limit, at least one; 0 while the limit or the
// type's element size is not known, for the whole read.
ULONG rangeFor(TransferLimit& limit, ELEMENT_TYPE type) {
  const std::uint32_t each = elementBytes(limit, type);
  if (limit.bytes == 0 || each == 0) return 0;
  return std::max<ULONG>(1, limit.bytes > kReportHeaders ? (limit.bytes - kReportHeaders) / each : 1);
}

// Learns from the refusal of a read of `asked` elements the bytes an element
// takes, and a limit below the transfer refused: the one the path names, or
// half the transfer. A limit that the refused range kept to already was not
// the path's, and gives way to half the transfer too.
void learn(TransferLimit& limit, ELEMENT_TYPE type, const Refusal& refused, ULONG asked) {
  const std::uint32_t descriptors = refused.transferLength - std::min(refused.transferLength, kReportHeaders);
  elementBytes(limit, type) = std::max<std::uint32_t>(1, (descriptors + asked - 1) / asked);
  const bool named = refused.maxTransfer != 0 && refused.maxTransfer < refused.transferLength;
  const std::uint32_t below = named ? refused.maxTransfer : refused.transferLength / 2;
  limit.bytes = limit.bytes == 0 ? below : std::min(limit.bytes, below);
  if (rangeFor(limit, type) >= asked) limit.bytes = std::max<std::uint32_t>(1, refused.transferLength / 2);
}

}  // namespace

Result<ElementStatusList> getElementStatusInRanges(Changer& changer, TransferLimit& limit, ELEMENT_TYPE type,
                                                   ULONG first, ULONG count, bool volumeTags, const RangeNote& note) {
  Result<ElementStatusList> all{STATUS_SUCCESS, {}};
  ULONG done = 0;
  while (done < count) {
    const ULONG range = rangeFor(limit, type);
    const ULONG asked = range == 0 ? count - done : std::min(range, count - done);
    auto part = changer.getElementStatus(type, first + done, asked, volumeTags);
    if (!part.ok()) {
      const std::optional<Refusal> refused = refusalOf(changer.unit());
      if (!refused || asked == 1) return {part.status, {}};
      learn(limit, type, *refused, asked);
      if (note) {
        note("a transfer of " + std::to_string(refused->transferLength) + " bytes was refused for its size (" +
             refused->detail + "): reading " + std::to_string(count - done) + " elements in ranges of " +
             std::to_string(rangeFor(limit, type)) + ", at most " + std::to_string(limit.bytes) + " bytes each");
      }
      continue;
    }
    if (done == 0 && asked == count) return part;  // the whole read at once
    all.value.recordSize = part.value.recordSize;
    ElementRecords& records = all.value.records;
    records.insert(records.end(), part.value.records.begin(), part.value.records.end());
    done += asked;
  }
  return all;
}

ScsiResult TransferCap::execute(const ScsiCommand& command) {
  if (command.direction != Direction::None && command.buffer.size() > bytes_) {
    return transferTooLarge(bytes_, "a transfer of " + std::to_string(command.buffer.size()) +
                                        " bytes is more than the " + std::to_string(bytes_) + " it is capped at");
  }
  return inner_.execute(command);
}

}  // namespace tq
