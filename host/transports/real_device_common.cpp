// SPDX-License-Identifier: Apache-2.0
// What opening a real library does in every build: the device that keeps the
// answer to its unit's standard INQUIRY, and the verdict on that answer.
#include <algorithm>
#include <cstdio>

#include "host/sense.h"
#include "host/status_names.h"
#include "host/transports/real_device.h"

namespace tq {
namespace {

// Passes commands to an opened transport and judges from one of the answers whether a medium
// changer is behind it. execute keeps a copy of the latest standard INQUIRY answer, and
// requireMediumChanger later reads that copy without sending anything. The unit must therefore be
// started through this object before the verdict is asked for; with no INQUIRY kept, the verdict
// is NotAChanger.
constexpr std::uint8_t kQualifierConnected = 0;
constexpr std::uint8_t kQualifierNoUnit = 3;  // the target has no logical unit of that number

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
  return text;
}

// "device type 01h (tape)"
std::string deviceTypeText(std::uint8_t type) {
  const DeviceTypeNames* names = deviceTypeNames(type);
  const std::string text = "device type " + hex2(type);
  return names == nullptr ? text : text + " (" + names->shortName + ")";
}

// With EVPD set the answer is a vital product data page, which must not replace the standard data.
// The size test comes first because it guards the indexing.
bool standardInquiry(std::span<const std::uint8_t> cdb) {
  using scsi::cdb_field::kEvpd, scsi::cdb_field::kEvpdByte;
  return cdb.size() >= 6 && cdb[0] == scsi::opcode::kInquiry && (cdb[kEvpdByte] & kEvpd) == 0;
}

}  // namespace

RealDevice::RealDevice(std::string name, std::unique_ptr<Transport> transport)
    : name_(std::move(name)), transport_(std::move(transport)) {}

ScsiResult RealDevice::execute(const ScsiCommand& command) {
  ScsiResult answer = transport_->execute(command);
  if (standardInquiry(command.cdb)) {
    const std::size_t arrived = std::min<std::size_t>(answer.bytesTransferred, command.buffer.size());
    // The bytes are copied because the buffer is the caller's and may be reused. Failed answers
    // are kept too, so the verdict can tell why.
    inquiry_ = Inquiry{answer, {command.buffer.begin(), command.buffer.begin() + static_cast<std::ptrdiff_t>(arrived)}};
  }
  return answer;
}

void RealDevice::requireMediumChanger() const {
  if (!inquiry_) throw DeviceOpenError(OpenFailure::NotAChanger, name_ + ": the unit's start sent no INQUIRY");
  const ScsiResult& answer = inquiry_->answer;
  if (answer.error != TransportError::None) {
    throw DeviceOpenError(OpenFailure::Unreachable,
                          name_ + " did not answer INQUIRY (" + toString(answer.error) + "): " + answer.detail);
  }
  const std::optional<SenseFields> sense = readSense(answer.sense);
  // Tested ahead of the general status check, which would call a missing unit NotAChanger.
  const bool unitUnknown = answer.status == scsi::status::kCheckCondition && sense &&
                           sense->key == scsi::sense_key::kIllegalRequest &&
                           sense->asc == scsi::asc::kLogicalUnitNotSupported.asc;
  if (unitUnknown) throw DeviceOpenError(OpenFailure::NoSuchUnit, name_ + ": no such logical unit");
  if (answer.status != scsi::status::kGood) {
    throw DeviceOpenError(OpenFailure::NotAChanger, name_ + ": INQUIRY failed with status " + hex2(answer.status));
  }
  if (inquiry_->data.empty()) throw DeviceOpenError(OpenFailure::NotAChanger, name_ + " returned no INQUIRY data");
  // Byte 0 packs the qualifier in its top three bits and the type in the low five: 08h is a
  // connected changer, 01h a connected tape drive, and 7Fh gives qualifier 3, no such unit.
  const std::uint8_t qualifier = inquiry_->data[0] >> scsi::device_type::kQualifierShift;
  const std::uint8_t type = inquiry_->data[0] & scsi::device_type::kMask;
  if (qualifier == kQualifierNoUnit) throw DeviceOpenError(OpenFailure::NoSuchUnit, name_ + ": no such logical unit");
  // The type is judged only past this point, once a unit is known to be connected.
  if (qualifier != kQualifierConnected) {
    throw DeviceOpenError(OpenFailure::NoSuchUnit, name_ + ": no logical unit is connected there");
  }
  if (type != scsi::device_type::kMediumChanger) {
    throw DeviceOpenError(OpenFailure::NotAChanger, name_ + ": " + deviceTypeText(type) + " is not a medium changer");
  }
}

}  // namespace tq
