// SPDX-License-Identifier: Apache-2.0
// What every command handler of the simulated library shares: the CDB it
// reads and the reply it gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bytes.h"
#include "sim/library.h"
#include "sim/sense.h"

namespace tq::sim {

class Cdb {
 public:
  explicit Cdb(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t operator[](std::size_t at) const { return bytes_[at]; }
  std::uint16_t be16(std::size_t at) const { return sim::be16(bytes_, at); }
  std::uint32_t be24(std::size_t at) const { return sim::be24(bytes_, at); }
  bool bit(std::size_t at, unsigned bit) const { return bitSet(bytes_[at], bit); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The whole answer of a command: the allocation length and the transport
// decide how much of `data` reaches the initiator.
struct Reply {
  std::optional<Sense> check;  // CHECK CONDITION with this sense data
  std::vector<std::uint8_t> data;
  // The robot's work the command took, and for an inventory how many elements it scanned.
  std::optional<RobotWork> work;
  std::size_t workUnits = 1;

  static Reply good() { return {}; }
  static Reply fail(Sense sense) { return {std::move(sense), {}, std::nullopt, 1}; }
  static Reply withData(std::vector<std::uint8_t> bytes) { return {std::nullopt, std::move(bytes), std::nullopt, 1}; }
  // GOOD, or the given answer, after the robot did that work.
  static Reply worked(RobotWork work, std::size_t units = 1, std::optional<Sense> check = std::nullopt) {
    return {std::move(check), {}, work, units};
  }
};

using Handler = Reply (*)(LibraryState& state, const Cdb& cdb);

Reply inquiry(LibraryState& state, const Cdb& cdb);
Reply modeSense6(LibraryState& state, const Cdb& cdb);
Reply readElementStatus(LibraryState& state, const Cdb& cdb);
Reply initializeElementStatus(LibraryState& state, const Cdb& cdb);
Reply initializeElementStatusWithRange(LibraryState& state, const Cdb& cdb);
Reply moveMedium(LibraryState& state, const Cdb& cdb);
Reply exchangeMedium(LibraryState& state, const Cdb& cdb);
Reply positionToElement(LibraryState& state, const Cdb& cdb);
Reply preventAllowMediumRemoval(LibraryState& state, const Cdb& cdb);
Reply openCloseImportExport(LibraryState& state, const Cdb& cdb);

}  // namespace tq::sim
