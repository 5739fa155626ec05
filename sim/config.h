// SPDX-License-Identifier: Apache-2.0
// What the simulated library is: its elements, identity and capabilities.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/scsi.h"

namespace tq::sim {

// A run of consecutive element addresses of one type.
struct ElementRange {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
  bool operator==(const ElementRange&) const = default;
};

// INQUIRY identity. Fields shorter than their INQUIRY width are padded with spaces.
struct Identity {
  std::string vendor = "VOLMARA ";           // 8 bytes
  std::string product = "VOLMARA TQ 60LX ";  // 16 bytes
  std::string revision = "0100";             // 4 bytes
  std::string serial = "TQSIM0000001";       // unit serial number page, up to 32 bytes
  // Width of the page's serial number field: the number right-aligned in it
  // after leading spaces, as a library with a fixed-width field sends it. 0: the number alone.
  std::uint8_t serialWidth = 0;
  bool operator==(const Identity&) const = default;
};

// What a data transfer element reports as its device identifier (DVCID):
// vendor (8) + product (16) + serial, so a 12-byte serial gives length 36.
struct DriveIdentity {
  std::string vendor = "VOLMARA ";
  std::string product = "TQ DRIVE";
  std::string serial;
  std::optional<std::uint8_t> busAddress;  // reported with ID VALID
  std::optional<std::uint8_t> lun;         // reported with LU VALID
  bool operator==(const DriveIdentity&) const = default;
};

// Bits of the capability bytes, one per element type at the other end
// (bit 0 transport, 1 storage, 2 import/export, 3 data transfer).
constexpr std::uint8_t typeBit(ElementType type) { return static_cast<std::uint8_t>(1u << typeIndex(type)); }
inline constexpr std::uint8_t kAllTypeBits = 0x0F;

struct Capabilities {
  std::uint8_t storage = 0x0E;  // which types may hold media (StorMT, StorST, StorI/E, StorDT)
  // Per source type (index typeIndex), the destination types a move or exchange may reach.
  std::array<std::uint8_t, 4> moves = {0x0E, 0x0E, 0x0E, 0x0E};
  std::array<std::uint8_t, 4> exchanges = {0x00, 0x0E, 0x0E, 0x0E};
  bool rotate = false;  // the transport can invert media
  bool operator==(const Capabilities&) const = default;
};

// The robot's work that takes time, and its name in the configuration and in faults.
enum class RobotWork : std::uint8_t { Move, Exchange, Position, Inventory, OpenClose };
struct RobotWorkInfo {
  RobotWork work;
  const char* name;  // "move", "exchange", "position", "inventory" (per element scanned), "open-close"
};
inline constexpr std::array<RobotWorkInfo, 5> kRobotWorks = {{
    {RobotWork::Move, "move"},
    {RobotWork::Exchange, "exchange"},
    {RobotWork::Position, "position"},
    {RobotWork::Inventory, "inventory"},
    {RobotWork::OpenClose, "open-close"},
}};
std::optional<RobotWork> robotWorkFromString(std::string_view name);

// Longer than any library takes for anything, and than any time-out.
inline constexpr double kMaxSeconds = 1e6;

// How long the robot's work takes, in seconds of the library's time, and how
// fast that time runs: at speed 10 a move of 30 s takes 3 s of wall time, and
// so do the tool's own waits for this library (a faster library for tests and
// demonstrations).
struct Timing {
  std::array<double, kRobotWorks.size()> seconds{};  // by RobotWork; inventory per element scanned
  double speed = 1;
  double of(RobotWork work) const { return seconds[static_cast<std::size_t>(work)]; }
  bool operator==(const Timing&) const = default;
};

inline constexpr std::size_t kMaxElements = 65535;
// MODE SENSE(6) carries at most 255 bytes after its length byte; the
// transport geometry page grows by 2 bytes per transport.
inline constexpr std::size_t kMaxTransports = 100;
inline constexpr std::size_t kMaxVolumeTagLength = 32;
inline constexpr std::size_t kMaxSerialLength = 32;

// A default-constructed configuration is the default library: 1 transport at 0,
// 24 storage elements from 1000h, 1 import/export element at 10h, 2 drives from 100h.
struct LibraryConfig {
  std::array<ElementRange, 4> elements = {{{0x0000, 1}, {0x1000, 24}, {0x0010, 1}, {0x0100, 2}}};  // by typeIndex
  Identity identity;
  bool barcodeReader = true;      // INQUIRY byte 55 bit 0; volume tags are reported only with it
  // Without a reader, VOLTAG is refused as invalid; a library that ignores it
  // instead answers as if it were clear, as many in the field do.
  bool ignoresVoltag = false;
  bool deviceIdentifiers = true;  // whether READ ELEMENT STATUS accepts DVCID
  // Sense data in descriptor format (the control page's D_SENSE) instead of fixed format.
  bool descriptorSense = false;
  Capabilities capabilities;
  // Identities of the first drives; drives beyond the list get defaultDriveIdentity().
  std::vector<DriveIdentity> drives;
  // Runs of addresses of each type after the first one (elements), each above
  // the one before: a library that numbers a type with gaps. The element
  // address assignment page declares the type from its first address with the
  // elements of every run.
  std::array<std::vector<ElementRange>, 4> moreRanges;
  // The largest data-in transfer the path to the library carries, as a host
  // adapter limits it: a larger one is refused for its size before the library
  // sees it, without naming the limit (as SG_IO's EINVAL does not). 0: none.
  std::uint32_t transferLimit = 0;
  // The element descriptor length the status pages state is this many bytes
  // off the length of the descriptors sent, as a faulty firmware's is.
  std::int8_t descriptorLengthError = 0;
  Timing timing;

  // The first run of a type's addresses.
  ElementRange& range(ElementType type) { return elements[typeIndex(type)]; }
  const ElementRange& range(ElementType type) const { return elements[typeIndex(type)]; }
  // Every run of a type's addresses, the first one first.
  std::vector<ElementRange> ranges(ElementType type) const;
  // The elements of a type, in all its runs: what the library declares.
  std::uint32_t count(ElementType type) const;
  DriveIdentity drive(std::size_t index) const;
  bool operator==(const LibraryConfig&) const = default;
};

DriveIdentity defaultDriveIdentity(std::size_t index);

// Throws ConfigError listing every problem of the configuration.
void validate(const LibraryConfig& config);

// Keys that are missing take the default; unknown keys and out-of-range
// values are refused with a ConfigError naming the key.
void to_json(nlohmann::json& json, const LibraryConfig& config);
void from_json(const nlohmann::json& json, LibraryConfig& config);

// Volume tags: 1 to 32 printable characters without spaces (the field is space padded).
bool validVolumeTag(const std::string& tag);

}  // namespace tq::sim
