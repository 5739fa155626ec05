// SPDX-License-Identifier: Apache-2.0
#include "host/serial_number.h"

#include <algorithm>
#include <vector>

#include "driver/cdb.h"
#include "driver/library.h"

namespace tq {
namespace {

// Reads the unit serial number page and notices when somebody else's read of it came back short.
// SerialNumberWatch forwards each command and afterwards records the page's stated length and the
// serial bytes that arrived, which cut() compares. readSerialNumber sends its own INQUIRY with the
// longest one-byte allocation length.
constexpr std::size_t kPageLengthByte = 3;
constexpr std::size_t kSerialAt = 4;  // the page header's length
constexpr std::uint8_t kLongestAsk = 0xFF;
// The size test comes first because the later tests index into the CDB.
bool serialNumberInquiry(std::span<const std::uint8_t> cdb) {
  using namespace scsi::cdb_field;
  return cdb.size() >= 6 && cdb[0] == scsi::opcode::kInquiry && (cdb[kEvpdByte] & kEvpd) != 0 &&
         cdb[kPageCodeByte] == scsi::vpd_page::kUnitSerialNumber;
}

// The bytes of the answer that arrived, never more than the buffer holds.
std::size_t arrivedOf(const ScsiCommand& command, const ScsiResult& answer) {
  return std::min<std::size_t>(answer.bytesTransferred, command.buffer.size());
}

bool answeredWithData(const ScsiResult& answer) {
  return answer.error == TransportError::None && answer.status == scsi::status::kGood;
}

}  // namespace

ScsiResult SerialNumberWatch::execute(const ScsiCommand& command) {
  ScsiResult answer = inner_.execute(command);
  // Other commands and failed inquiries leave the recorded values of the last good answer in
  // place.
  if (!serialNumberInquiry(command.cdb) || !answeredWithData(answer)) return answer;
  const std::size_t arrived = arrivedOf(command, answer);
  if (arrived > kPageLengthByte) {
    pageLength_ = command.buffer[kPageLengthByte];
    arrived_ = arrived - std::min(arrived, kSerialAt);
  }
  return answer;
}

bool SerialNumberWatch::cut() const {
  // False until a page has been seen. A page length of 40 is cut even if all 40 bytes arrived,
  // since min(40, 32) = 32; a length of 20 fully delivered is not.
  return pageLength_ && *pageLength_ > std::min<std::size_t>(arrived_, SERIAL_NUMBER_SIZE);
}

std::optional<std::string> readSerialNumber(Transport& transport) {
  const CDB_BYTES cdb = InquiryCdb(VITAL_PRODUCT_DATA, scsi::vpd_page::kUnitSerialNumber, kLongestAsk);
  std::vector<std::uint8_t> page(kLongestAsk);
  const ScsiCommand command{std::span(cdb.Bytes, cdb.Length), Direction::In, page, TIMEOUT_INQUIRY};
  const ScsiResult answer = transport.execute(command);
  const std::size_t arrived = arrivedOf(command, answer);
  // The page code in the answer is checked too, so that data of another kind is not taken for a
  // serial number.
  if (!answeredWithData(answer) || arrived <= kPageLengthByte || page[1] != scsi::vpd_page::kUnitSerialNumber) {
    return std::nullopt;
  }
  // A page that states 20 bytes with 14 arrived gives min(20, 14 - 4) = 10. A header alone gives
  // an empty string, not nullopt.
  const std::size_t length = std::min<std::size_t>(page[kPageLengthByte], arrived - std::min(arrived, kSerialAt));
  return std::string(page.begin() + kSerialAt, page.begin() + static_cast<std::ptrdiff_t>(kSerialAt + length));
}

}  // namespace tq
