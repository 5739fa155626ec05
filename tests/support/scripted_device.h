// SPDX-License-Identifier: Apache-2.0
// A device for unit tests: it records every command it is sent and answers from
// a table of canned data, status and sense, keyed by operation code.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "scsi/transport.h"

namespace tq::test {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
  Bytes data;  // copied into the command's buffer, as much as fits
  std::uint8_t status = scsi::status::kGood;
  Bytes sense;
  // Bytes the device claims it moved; by default what it copied. May exceed the buffer.
  std::optional<std::uint32_t> bytesTransferred;
  // More was left to send than the buffer held: reported as an overrun however much arrived.
  bool overrun = false;
  TransportError error = TransportError::None;
};

// Fixed-format sense data with the three codes the driver reads.
Bytes fixedSense(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq);
Answer checkCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq);
// Another SCSI status without sense data: BUSY, RESERVATION CONFLICT.
Answer withStatus(std::uint8_t status);
// No SCSI status at all: the transport failed.
Answer noAnswer(TransportError error);
Answer withData(Bytes data);
// The data, with the overrun a class driver may report although the buffer was filled.
Answer withOverrun(Bytes data);

struct RecordedCommand {
  Bytes cdb;
  Direction direction;
  std::uint32_t bufferSize;
  std::uint32_t timeoutSeconds;
  std::uint8_t opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

class ScriptedDevice : public Transport {
 public:
  // The standing answer for every command with this operation code.
  void on(std::uint8_t opcode, Answer answer);
  // One-shot answers, used in order before the standing answer.
  void then(std::uint8_t opcode, Answer answer);
  // Answer from a function of the command, for answers that depend on its fields.
  void on(std::uint8_t opcode, std::function<Answer(const RecordedCommand&)> responder);

  ScsiResult execute(const ScsiCommand& command) override;

  const std::vector<RecordedCommand>& commands() const { return commands_; }
  std::vector<RecordedCommand> commands(std::uint8_t opcode) const;
  void clearCommands() { commands_.clear(); }

 private:
  std::map<std::uint8_t, std::function<Answer(const RecordedCommand&)>> standing_;
  std::map<std::uint8_t, std::deque<Answer>> queued_;
  std::vector<RecordedCommand> commands_;
};

// Canned answers of a small library, for tests that need a started unit.
struct LibraryShape {
  std::uint16_t transportFirst = 0, transportCount = 1;
  std::uint16_t slotFirst = 0x1000, slotCount = 24;
  std::uint16_t ieFirst = 0x10, ieCount = 1;
  std::uint16_t driveFirst = 0x100, driveCount = 2;
};
Bytes elementAddressPage(const LibraryShape& shape);
// Standard INQUIRY data of 96 bytes with the given product identification (16 bytes, space padded).
Bytes inquiryData(const char* vendor, const char* product, const char* revision, std::uint8_t byte55 = 0);
Bytes serialNumberPage(const char* serial);
// Answers for MODE SENSE page 1Dh, INQUIRY and the serial number page.
void scriptLibrary(ScriptedDevice& device, const LibraryShape& shape = {},
                   const char* product = "VOLMARA TQ 60LX ");

}  // namespace tq::test
