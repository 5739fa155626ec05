// SPDX-License-Identifier: Apache-2.0
// The conformance library, built once in tgtd and once in the simulated library,
// so that the two can be asked the same questions.
#pragma once

#include "sim/library.h"
#include "tests/conformance/tgtd.h"

namespace tq::conformance {

inline sim::SimulatedLibrary simulatedLibrary(const LibraryLayout& layout = {}) {
  sim::LibraryConfig config;
  auto range = [](ElementRange r) { return sim::ElementRange{r.first, r.count}; };
  config.elements = {range(layout.transport), range(layout.slots), range(layout.ports), range(layout.drives)};
  sim::SimulatedLibrary library(config);
  for (const auto& [address, barCode] : layout.cartridges) library.loadMedium(address, barCode);
  return library;
}

}  // namespace tq::conformance
