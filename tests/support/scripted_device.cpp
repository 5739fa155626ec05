// SPDX-License-Identifier: Apache-2.0
#include "tests/support/scripted_device.h"

#include <algorithm>
#include <cstring>

#include "driver/bytes.h"
#include "host/sense.h"
#include "tests/support/opcodes.h"

namespace tq::test {

// Builds canned SCSI answers and plays them back through a device that stands in for the
// transport. The small builders fill an Answer, which tests register per operation code as
// standing or one-shot. Each execute call records the command first, then picks an answer and
// turns it into a ScsiResult. The page builders lay out raw response bytes, and scriptLibrary
// registers them so that a library can be started against the device.
Bytes fixedSense(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
  SenseFields fields;
  fields.key = senseKey;
  fields.asc = asc;
  fields.ascq = ascq;
  return tq::fixedSense(fields);
}

Answer checkCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
  Answer answer;
  answer.status = scsi::status::kCheckCondition;
  answer.sense = fixedSense(senseKey, asc, ascq);
  return answer;
}

Answer withStatus(std::uint8_t status) {
  Answer answer;
  answer.status = status;
  return answer;
}

Answer noAnswer(TransportError error) {
  Answer answer;
  answer.error = error;
  return answer;
}

Answer withData(Bytes data) {
  Answer answer;
  answer.data = std::move(data);
  return answer;
}

Answer withOverrun(Bytes data) {
  Answer answer = withData(std::move(data));
  answer.overrun = true;
  return answer;
}

void ScriptedDevice::on(std::uint8_t opcode, Answer answer) {
  // The lambda keeps its own copy and returns a fresh one per command, so the answer never runs
  // out. Either overload of on replaces the previous standing entry for the opcode.
  standing_[opcode] = [answer](const RecordedCommand&) { return answer; };
}

void ScriptedDevice::then(std::uint8_t opcode, Answer answer) { queued_[opcode].push_back(std::move(answer)); }

void ScriptedDevice::on(std::uint8_t opcode, std::function<Answer(const RecordedCommand&)> responder) {
  standing_[opcode] = std::move(responder);
}

std::vector<RecordedCommand> ScriptedDevice::commands(std::uint8_t opcode) const {
  std::vector<RecordedCommand> matching;
  std::copy_if(commands_.begin(), commands_.end(), std::back_inserter(matching),
               [opcode](const RecordedCommand& c) { return c.opcode() == opcode; });
  return matching;
}

ScsiResult ScriptedDevice::execute(const ScsiCommand& command) {
  RecordedCommand recorded{Bytes(command.cdb.begin(), command.cdb.end()), command.direction,
                           static_cast<std::uint32_t>(command.buffer.size()), command.timeoutSeconds};
  commands_.push_back(recorded);

  Answer answer;
  // Queued answers win over the standing one. With neither, the default Answer stands: GOOD
  // status, no data, no error.
  auto& queue = queued_[recorded.opcode()];
  if (!queue.empty()) {
    answer = std::move(queue.front());
    queue.pop_front();
  } else if (auto it = standing_.find(recorded.opcode()); it != standing_.end()) {
    answer = it->second(recorded);
  }

  ScsiResult result;
  result.error = answer.error;
  result.status = answer.status;
  result.sense = answer.sense;
  result.overrun = answer.overrun;
  // Only a read fills the buffer, and never past its end: 96 bytes of data for a 36-byte buffer
  // copies 36.
  const std::size_t copied = command.direction == Direction::In ? std::min(answer.data.size(), command.buffer.size()) : 0;
  std::copy_n(answer.data.begin(), copied, command.buffer.begin());
  // An explicit count replaces the real one unchecked, so a test can report more or fewer bytes
  // than were copied.
  result.bytesTransferred = answer.bytesTransferred.value_or(static_cast<std::uint32_t>(copied));
  return result;
}

Bytes elementAddressPage(const LibraryShape& shape) {
  Bytes page(24, 0);
  // The length byte does not count itself: 24 - 1 = 23.
  page[0] = 23;
  page[4] = 0x1D;
  // 18 bytes follow this one: eight big-endian 16-bit fields at offsets 6 to 21, then two left
  // zero.
  page[5] = 0x12;
  const std::uint16_t fields[] = {shape.transportFirst, shape.transportCount, shape.slotFirst, shape.slotCount,
                                  shape.ieFirst,        shape.ieCount,        shape.driveFirst, shape.driveCount};
  for (std::size_t i = 0; i < std::size(fields); ++i) PutBe16(page.data() + 6 + 2 * i, fields[i]);
  return page;
}

namespace {
void putPadded(Bytes& bytes, std::size_t offset, std::size_t width, const char* text) {
  const std::size_t length = std::min(std::strlen(text), width);
  // Padding goes in first because the text then overwrites its start; "VOLMARA" in a width of 8
  // keeps one trailing space. Longer text is cut, and no terminator is written.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), width, ' ');
  std::memcpy(bytes.data() + offset, text, length);
}
}  // namespace

Bytes inquiryData(const char* vendor, const char* product, const char* revision, std::uint8_t byte55) {
  Bytes data(96, 0);
  data[0] = 0x08;  // medium changer
  data[2] = 0x05;
  data[3] = 0x02;
  data[4] = 91;  // 96 bytes in all
  putPadded(data, 8, 8, vendor);
  putPadded(data, 16, 16, product);
  putPadded(data, 32, 4, revision);
  data[55] = byte55;
  return data;
}

Bytes serialNumberPage(const char* serial) {
  const std::size_t length = std::strlen(serial);
  Bytes page(4 + length, 0);
  page[0] = 0x08;
  page[1] = 0x80;
  // The length has one byte, so a serial must stay within 255 characters.
  page[3] = static_cast<std::uint8_t>(length);
  std::memcpy(page.data() + 4, serial, length);
  return page;
}

void scriptLibrary(ScriptedDevice& device, const LibraryShape& shape, const char* product) {
  device.on(opcode::kModeSense6, withData(elementAddressPage(shape)));
  // The lambda holds the product pointer, not its text, so the string must outlive the device's
  // use of it.
  device.on(opcode::kInquiry, [product](const RecordedCommand& command) {
    // Bit 0 of CDB byte 1 asks for a vital product data page; the page code is not examined, so
    // any such request gets the serial number.
    const bool serialPage = (command.cdb[1] & 0x01) != 0;
    return withData(serialPage ? serialNumberPage("TQ0001234567") : inquiryData("VOLMARA", product, "0420", 0x01));
  });
}

}  // namespace tq::test
