// SPDX-License-Identifier: Apache-2.0
// Drives the simulated library the way an initiator would: CDB bytes in,
// status, sense and data out.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scsi/transport.h"
#include "sim/bytes.h"
#include "sim/scsi.h"
#include "tests/support/opcodes.h"

namespace tq::sim::test {

using Bytes = std::vector<std::uint8_t>;
// The tests' spelling of the operation codes, not the simulator's own.
namespace opcode = ::tq::test::opcode;

// Built by run, which trims data to what the device reported. result.bytesTransferred keeps the
// reported count, so it can exceed data.size() when the buffer was the shorter.
struct Answer {
  ScsiResult result;
  Bytes data;  // what landed in the buffer: the first bytesTransferred bytes, at most the buffer

  // Both halves are needed: the transport must have delivered an answer, and that answer must be
  // GOOD.
  bool good() const { return result.error == TransportError::None && result.status == scsi::status::kGood; }
  // Reads fixed-format sense, where the key is the low four bits of byte 2. Missing sense gives
  // 0xFF, which no four-bit key can equal.
  std::uint8_t senseKey() const { return result.sense.size() > 2 ? result.sense[2] & 0x0F : 0xFF; }
  // Bytes 12 and 13 are both read, so at least 14 bytes must be there; shorter sense gives
  // FFh/FFh.
  AdditionalSense code() const {
    return result.sense.size() > 13 ? AdditionalSense{result.sense[12], result.sense[13]} : AdditionalSense{0xFF, 0xFF};
  }
  // The CDB byte named by the sense-key specific field pointer, if any.
  std::optional<std::uint16_t> fieldPointer() const {
    // The pointer fills bytes 16 and 17, hence the 18 bytes, and it counts only when the top bit
    // of byte 15 marks the field as valid.
    if (result.sense.size() < 18 || (result.sense[15] & 0x80) == 0) return std::nullopt;
    return be16(result.sense, 16);
  }
};

// Sends one CDB and waits for its result. With no buffer and the default direction the command has
// no data phase; an explicit Out stays Out even when the buffer is empty.
inline Answer run(Transport& device, const Bytes& cdb, std::size_t buffer = 0, Direction direction = Direction::In,
                  std::uint32_t timeoutSeconds = 10) {
  Answer answer;
  // The fill makes bytes the device counted but never wrote show up as EEh instead of passing for
  // zeros.
  answer.data.assign(buffer, 0xEE);
  ScsiCommand command;
  command.cdb = cdb;
  command.direction = buffer == 0 && direction == Direction::In ? Direction::None : direction;
  // The device writes straight into answer.data, so the vector must not be resized before execute
  // returns.
  command.buffer = answer.data;
  command.timeoutSeconds = timeoutSeconds;
  answer.result = device.execute(command);
  // The cap matters when more is reported than fits: 96 bytes reported for a buffer of 64 leaves
  // 64, where a plain resize would append 32 zeros.
  answer.data.resize(std::min<std::size_t>(answer.result.bytesTransferred, buffer));
  return answer;
}

// CDBs, each laid out as the standard gives it.
inline Bytes testUnitReadyCdb() { return {opcode::kTestUnitReady, 0, 0, 0, 0, 0}; }
// The default of 18 bytes reaches the additional codes at 12 and 13 and the field pointer at 16
// and 17.
inline Bytes requestSenseCdb(std::uint8_t allocation = 18) { return {opcode::kRequestSense, 0, 0, 0, allocation, 0}; }
inline Bytes inquiryCdb(bool evpd, std::uint8_t page, std::uint16_t allocation) {
  return {opcode::kInquiry, static_cast<std::uint8_t>(evpd ? 1 : 0), page, static_cast<std::uint8_t>(allocation >> 8),
          static_cast<std::uint8_t>(allocation), 0};
}
// The page control goes in the top two bits of byte 2 and the page code below it: control 2 with
// page 1Dh gives 9Dh. A page above 3Fh would spill into the control bits.
inline Bytes modeSenseCdb(std::uint8_t page, bool dbd, std::uint8_t allocation, std::uint8_t control = 0) {
  return {opcode::kModeSense6, static_cast<std::uint8_t>(dbd ? 0x08 : 0),
          static_cast<std::uint8_t>(control << 6 | page), 0, allocation, 0};
}
// Type and VOLTAG share byte 1, so type 2 with tags is 12h. The allocation length has three bytes,
// and anything above FFFFFFh loses its top byte.
inline Bytes readElementStatusCdb(std::uint8_t type, std::uint16_t start, std::uint16_t count, std::uint32_t allocation,
                                  bool voltag = false, bool dvcid = false) {
  return {opcode::kReadElementStatus,
          static_cast<std::uint8_t>((voltag ? 0x10 : 0) | type),
          static_cast<std::uint8_t>(start >> 8),
          static_cast<std::uint8_t>(start),
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count),
          static_cast<std::uint8_t>(dvcid ? 1 : 0),
          static_cast<std::uint8_t>(allocation >> 16),
          static_cast<std::uint8_t>(allocation >> 8),
          static_cast<std::uint8_t>(allocation),
          0,
          0};
}
// Addresses go high byte first: moving from 1000h to 0100h puts 10 00 in bytes 4 and 5 and 01 00
// in bytes 6 and 7. A field pointer of 4 therefore names the source.
inline Bytes moveCdb(std::uint16_t transport, std::uint16_t source, std::uint16_t destination, bool invert = false) {
  return {opcode::kMoveMedium,
          0,
          static_cast<std::uint8_t>(transport >> 8),
          static_cast<std::uint8_t>(transport),
          static_cast<std::uint8_t>(source >> 8),
          static_cast<std::uint8_t>(source),
          static_cast<std::uint8_t>(destination >> 8),
          static_cast<std::uint8_t>(destination),
          0,
          0,
          static_cast<std::uint8_t>(invert ? 1 : 0),
          0};
}
// The first destination starts at byte 6 and the second at byte 8. invertBits is passed through
// whole, so a caller sets the bit for each destination itself.
inline Bytes exchangeCdb(std::uint16_t transport, std::uint16_t source, std::uint16_t first, std::uint16_t second,
                         std::uint8_t invertBits = 0) {
  return {opcode::kExchangeMedium,
          0,
          static_cast<std::uint8_t>(transport >> 8),
          static_cast<std::uint8_t>(transport),
          static_cast<std::uint8_t>(source >> 8),
          static_cast<std::uint8_t>(source),
          static_cast<std::uint8_t>(first >> 8),
          static_cast<std::uint8_t>(first),
          static_cast<std::uint8_t>(second >> 8),
          static_cast<std::uint8_t>(second),
          invertBits,
          0};
}
// Ten bytes long, unlike the twelve of a move, with the destination at byte 4 where a move has its
// source.
inline Bytes positionCdb(std::uint16_t transport, std::uint16_t destination, bool invert = false) {
  return {opcode::kPositionToElement,
          0,
          static_cast<std::uint8_t>(transport >> 8),
          static_cast<std::uint8_t>(transport),
          static_cast<std::uint8_t>(destination >> 8),
          static_cast<std::uint8_t>(destination),
          0,
          0,
          static_cast<std::uint8_t>(invert ? 1 : 0),
          0};
}
inline Bytes preventCdb(bool prevent) {
  return {opcode::kPreventAllowMediumRemoval, 0, 0, 0, static_cast<std::uint8_t>(prevent ? 1 : 0), 0};
}
// The action lands in byte 4 unchecked, so a test can also send values the device should refuse.
inline Bytes openCloseCdb(std::uint16_t address, std::uint8_t action) {
  return {opcode::kOpenCloseImportExport, 0, static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address), action, 0};
}
inline Bytes sendDiagnosticCdb(bool selfTest = true) {
  return {opcode::kSendDiagnostic, static_cast<std::uint8_t>(selfTest ? 0x04 : 0), 0, 0, 0, 0};
}
inline Bytes initializeElementStatusCdb() { return {opcode::kInitializeElementStatus, 0, 0, 0, 0, 0}; }
// The count sits at bytes 6 and 7, not next to the start address: start 1000h and count 4 give 10
// 00 in bytes 2 and 3 and 00 04 in bytes 6 and 7.
inline Bytes initializeRangeCdb(std::uint16_t start, std::uint16_t count, bool range = true) {
  return {opcode::kInitializeElementStatusWithRange,
          static_cast<std::uint8_t>(range ? 1 : 0),
          static_cast<std::uint8_t>(start >> 8),
          static_cast<std::uint8_t>(start),
          0,
          0,
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count),
          0,
          0x80};
}

// The message of the E that `action` throws, or "no error".
template <typename E, typename Action>
std::string errorOf(Action action) {
  // An exception of a type other than E is not caught here and reaches the test framework, so a
  // wrong type cannot pass for the expected message.
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  return "no error";
}

// Nothing is checked here: at + length must not exceed data.size().
inline std::string text(const Bytes& data, std::size_t at, std::size_t length) {
  return std::string(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// An element status report, read as an initiator reads it: every length from
// the data itself, and every read checked against the bytes that arrived.
struct ReportPage {
  std::uint8_t type = 0;
  bool pvoltag = false;
  std::size_t descriptorLength = 0;
  std::size_t byteCount = 0;
  std::vector<Bytes> descriptors;
};
struct Report {
  std::uint16_t firstAddress = 0;
  std::uint16_t available = 0;
  std::uint32_t byteCount = 0;
  std::vector<ReportPage> pages;
  // Counts the descriptors actually parsed, which can differ from the available count the header
  // claims.
  std::size_t descriptorCount() const {
    std::size_t n = 0;
    for (const ReportPage& page : pages) n += page.descriptors.size();
    return n;
  }
};
// Throws std::out_of_range when the report runs past its data.
inline Report parseReport(const Bytes& data) {
  if (data.size() < 8) throw std::out_of_range("no report header");
  Report report;
  report.firstAddress = be16(data, 0);
  report.available = be16(data, 2);
  // Kept for tests to compare. The walk below is bounded by the bytes that arrived, not by this
  // count.
  report.byteCount = be24(data, 5);
  std::size_t at = 8;
  while (at < data.size()) {
    if (at + 8 > data.size()) throw std::out_of_range("page header past the data");
    ReportPage page;
    page.type = data.at(at);
    page.pvoltag = (data.at(at + 1) & 0x80) != 0;
    page.descriptorLength = be16(data, at + 2);
    page.byteCount = be24(std::span(data).subspan(at, 8), 5);
    at += 8;
    // The page's own lengths set the count: 104 bytes of descriptors at 52 each give two.
    // Afterwards at stands on the next page header, or at the end of the data.
    for (std::size_t n = 0; n < page.byteCount / page.descriptorLength; ++n) {
      if (at + page.descriptorLength > data.size()) throw std::out_of_range("descriptor past the data");
      page.descriptors.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                                    data.begin() + static_cast<std::ptrdiff_t>(at + page.descriptorLength));
      at += page.descriptorLength;
    }
    report.pages.push_back(std::move(page));
  }
  return report;
}

}  // namespace tq::sim::test
