// SPDX-License-Identifier: Apache-2.0
// The decoder over whole reports of a large library, beside a plain copy of the
// same output size as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tests/support/element_data.h"

namespace tq::test {
namespace {

constexpr ULONG RecordSize = sizeof(CHANGER_ELEMENT_STATUS_EX);

// One transport at 0, the drives right after it, then the slots: every address
// fits in 16 bits even at 65535 elements.
struct Library {
  ELEMENT_ADDRESS_MAP map{};
  Bytes report;
  ULONG elements = 0;
};

Library library(ULONG elements) {
  const auto drives = static_cast<std::uint16_t>(elements / 25 > 0 ? elements / 25 : 1);
  const auto slots = static_cast<std::uint16_t>(elements - 1 - drives);
  Library lib;
  lib.elements = elements;
  lib.map.ElementCount[ChangerTransport] = 1;
  lib.map.FirstAddress[ChangerDrive] = 1;
  lib.map.ElementCount[ChangerDrive] = drives;
  lib.map.FirstAddress[ChangerSlot] = static_cast<USHORT>(1 + drives);
  lib.map.ElementCount[ChangerSlot] = slots;
  lib.map.Valid = TRUE;

  PageSpec transport(ChangerTransport, true, TaggedDescriptorLength);
  transport.descriptors.push_back(DescriptorSpec{});

  PageSpec drivePage(ChangerDrive, true, DriveDescriptorLength);
  for (std::uint16_t i = 0; i < drives; ++i) {
    DescriptorSpec d = slot(static_cast<std::uint16_t>(1 + i), "CLN" + std::to_string(i) + "L8");
    d.bus = 0x30;  // bus address and LUN valid
    d.targetId = static_cast<std::uint8_t>(i);
    d.sourceFlags = 0x80;
    d.source = static_cast<std::uint16_t>(1 + drives + i);
    d.identifierLength = 36;
    const std::string id = "VOLMARA TQ-DRIVE 8      DRV" + std::to_string(100000000 + i);
    d.identifier.assign(id.begin(), id.end());
    drivePage.descriptors.push_back(d);
  }

  PageSpec slotPage(ChangerSlot, true, TaggedDescriptorLength);
  for (std::uint16_t i = 0; i < slots; ++i) {
    // Every fourth slot is empty, as the medium is in a drive or was never there.
    DescriptorSpec d = slot(static_cast<std::uint16_t>(1 + drives + i), "TQ" + std::to_string(100000 + i) + "L8");
    if (i % 4 == 3) {
      d.status = element_bit::Access;
      d.tag.clear();
    }
    slotPage.descriptors.push_back(d);
  }
  lib.report = elementStatusData(ReportSpec({transport, drivePage, slotPage}));
  return lib;
}

void setCounters(benchmark::State& state, ULONG elements) {
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * elements * RecordSize);
}

void Decode(benchmark::State& state) {
  const Library lib = library(static_cast<ULONG>(state.range(0)));
  std::vector<std::uint8_t> output(lib.elements * RecordSize);
  for (auto _ : state) {
    const ULONG size = DecodeElementStatus(lib.report.data(), static_cast<ULONG>(lib.report.size()), &lib.map,
                                           lib.elements, TRUE, output.data(), static_cast<ULONG>(output.size()));
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  if (DecodeElementStatus(lib.report.data(), static_cast<ULONG>(lib.report.size()), &lib.map, lib.elements, TRUE,
                          output.data(), static_cast<ULONG>(output.size())) != RecordSize) {
    state.SkipWithError("records of the wrong size");
  }
  setCounters(state, lib.elements);
}

// The floor: copying the output's size once.
void CopyFloor(benchmark::State& state) {
  const auto elements = static_cast<ULONG>(state.range(0));
  std::vector<std::uint8_t> source(elements * RecordSize, 0x5A);
  std::vector<std::uint8_t> output(source.size());
  for (auto _ : state) {
    std::memcpy(output.data(), source.data(), source.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, elements);
}

BENCHMARK(Decode)->Arg(100)->Arg(10000)->Arg(65535);
BENCHMARK(CopyFloor)->Arg(100)->Arg(10000)->Arg(65535);

}  // namespace
}  // namespace tq::test

BENCHMARK_MAIN();
