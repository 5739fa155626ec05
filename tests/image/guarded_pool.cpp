// SPDX-License-Identifier: Apache-2.0
// Pool blocks for the image tests: each block ends where an inaccessible page
// begins, so that the first byte read or written past it faults, and a freed
// block becomes inaccessible as a whole, so that any later use faults too.
#include <sys/mman.h>

#include <cstdio>
#include <algorithm>
#include <deque>
#include <new>

#include "host/pool.h"
#include "tests/image/image_call.h"

namespace tq {
namespace {

constexpr std::uintptr_t pageSize = 0x1000;
// Freed blocks stay reserved, and so unused, until this many newer ones are freed.
constexpr std::size_t quarantine = 4096;

struct Block {
  std::uintptr_t mapping;  // the block's pages and the guard page after them
  std::uintptr_t start;
  std::uint32_t size;
  std::uint32_t pages;
  bool freed;
};

std::deque<Block> blocks;  // live and quarantined blocks, oldest first
std::size_t quarantined = 0;

Block* blockAt(std::uintptr_t address) {
  for (Block& block : blocks) {
    if (address - block.mapping < (block.pages + 1) * pageSize) return &block;
  }
  return nullptr;
}

std::uint32_t pagesFor(std::uint32_t size) { return static_cast<std::uint32_t>((size + pageSize - 1) / pageSize); }

}  // namespace

void* obtainPoolBlock(std::uint32_t size) {
  const std::uint32_t pages = pagesFor(size);
  void* mapping = mmap(nullptr, (pages + 1) * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(mapping);
  mprotect(reinterpret_cast<void*>(base + pages * pageSize), pageSize, PROT_NONE);
  const std::uintptr_t start = base + pages * pageSize - size;
  blocks.push_back({base, start, size, pages, false});
  return reinterpret_cast<void*>(start);
}

void releasePoolBlock(void* memory, std::uint32_t) {
  Block* block = blockAt(reinterpret_cast<std::uintptr_t>(memory));
  if (block == nullptr || block->freed) return;  // the pool itself reports frees it did not hand out
  mprotect(reinterpret_cast<void*>(block->mapping), (block->pages + 1) * pageSize, PROT_NONE);
  block->freed = true;
  if (++quarantined <= quarantine) return;
  auto oldest = std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.freed; });
  munmap(reinterpret_cast<void*>(oldest->mapping), (oldest->pages + 1) * pageSize);
  blocks.erase(oldest);
  --quarantined;
}

namespace image {

std::string describePoolAddress(std::uintptr_t address) {
  const Block* block = blockAt(address);
  if (block == nullptr) return {};
  char text[128];
  const long offset = static_cast<long>(address - block->start);
  std::snprintf(text, sizeof text, "%s pool block of %u bytes at %#lx, byte %ld%s", block->freed ? "freed" : "live",
                static_cast<unsigned>(block->size), static_cast<unsigned long>(block->start), offset,
                offset >= static_cast<long>(block->size) ? ", past its end" : offset < 0 ? ", before its start" : "");
  return text;
}

}  // namespace image
}  // namespace tq
