// SPDX-License-Identifier: Apache-2.0
// The unit serial number page (INQUIRY of vital product data page 80h) beside
// the driver. The driver reads 36 bytes of the page when it starts a unit and
// keeps at most 32 bytes of serial number, as it must; a serial number that the
// unit right-aligns in a wider field, as the standard writes it, arrives there
// with its end cut off. A program that shows the unit's identity reads it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scsi/transport.h"

namespace tq {

// Passes every command on and keeps what the last answer to an INQUIRY of the
// serial number page said: how long the page is, and how many bytes of its
// serial number arrived.
class SerialNumberWatch final : public Transport {
 public:
  explicit SerialNumberWatch(Transport& inner) : inner_(inner) {}
  ScsiResult execute(const ScsiCommand& command) override;

  // Whether the page holds more serial number than the last read of it
  // delivered, or than the 32 bytes the driver keeps of it.
  bool cut() const;

 private:
  Transport& inner_;
  std::optional<std::uint8_t> pageLength_;
  std::size_t arrived_ = 0;  // bytes of serial number the answer delivered
};

// Reads the serial number page whole (up to the 251 bytes of serial number
// that an allocation length of one byte has room for): one INQUIRY. The serial
// number field as far as it arrived, padding and all; nullopt when the unit
// does not answer with the page.
std::optional<std::string> readSerialNumber(Transport& transport);

}  // namespace tq
