// SPDX-License-Identifier: Apache-2.0
// Pool blocks from the C library. The image tests link blocks that end at an
// inaccessible page in their place.
#include <cstdlib>

#include "host/pool.h"

namespace tq {

// Never a zero-sized block: a routine that writes through it must still be caught.
void* obtainPoolBlock(std::uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void releasePoolBlock(void* block, std::uint32_t) { std::free(block); }

}  // namespace tq
