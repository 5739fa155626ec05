// SPDX-License-Identifier: Apache-2.0
// The media changer's element types, and the SCSI vocabulary (scsi/codes.h)
// by the names the simulator uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "scsi/codes.h"

namespace tq::sim {

// Element type codes of the element status data and of READ ELEMENT STATUS.
enum class ElementType : std::uint8_t {
  All = 0,
  Transport = 1,
  Storage = 2,
  ImportExport = 3,
  DataTransfer = 4,
};

// The order in which element status is reported and elements are listed.
inline constexpr std::array<ElementType, 4> kElementTypes = {
    ElementType::Transport, ElementType::Storage, ElementType::ImportExport, ElementType::DataTransfer};

// Index 0..3 of a concrete type in kElementTypes (and in every per-type array).
constexpr std::size_t typeIndex(ElementType type) { return static_cast<std::size_t>(type) - 1; }

// "transport", "storage", "import-export", "data-transfer" (also the state file's keys).
const char* toString(ElementType type);
std::optional<ElementType> elementTypeFromString(std::string_view name);

// The shared vocabulary, by the names the simulator's units use.
namespace opcode = scsi::opcode;
namespace sense_key = scsi::sense_key;
namespace asc = scsi::asc;
namespace mode_page = scsi::mode_page;
namespace vpd_page = scsi::vpd_page;
using scsi::AdditionalSense;

}  // namespace tq::sim
