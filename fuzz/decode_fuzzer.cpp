// SPDX-License-Identifier: Apache-2.0
// DecodeElementStatus on arbitrary element status data, address map, element
// count, tag request and output room. The data and the output buffer are
// allocated to their exact sizes so that any access past them is caught.
#include <cstdlib>
#include <vector>

#include "driver/library.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tq::fuzz::FuzzInput input(data, size);

  ELEMENT_ADDRESS_MAP map{};
  for (USHORT& first : map.FirstAddress) first = input.u16();
  for (USHORT& count : map.ElementCount) count = input.u16();
  map.Valid = TRUE;

  const ULONG numberOfElements = input.upTo(4096);
  const BOOLEAN volumeTags = input.flag() ? TRUE : FALSE;
  const ULONG outputLength = input.upTo(256 * 1024);
  const std::vector<std::uint8_t> report = input.rest();

  std::vector<std::uint8_t> output(outputLength);
  const ULONG recordSize = DecodeElementStatus(report.data(), static_cast<ULONG>(report.size()), &map,
                                               numberOfElements, volumeTags, output.data(), outputLength);
  if (recordSize != sizeof(CHANGER_ELEMENT_STATUS) && recordSize != sizeof(CHANGER_ELEMENT_STATUS_EX)) std::abort();
  return 0;
}
