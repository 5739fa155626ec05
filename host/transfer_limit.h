// SPDX-License-Identifier: Apache-2.0
// Element status through a path that refuses large transfers: a host adapter
// that maps no more than so many bytes (SG_IO's EINVAL or ENOMEM), a limit the
// user sets, or the simulated library's. The report of a type is then read in
// ranges of elements that fit, each one request through the driver's element
// status routine, and put together in order as one read gives it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "host/changer_client.h"
#include "scsi/transport.h"

namespace tq {

// What the path to the library carries, as one command learns it: the
// largest transfer to ask for (0 while none is known), and for each element
// type the report bytes an element takes, once a refusal has shown them.
struct TransferLimit {
  std::uint32_t bytes = 0;
  std::array<std::uint32_t, 7> elementBytes{};  // by ELEMENT_TYPE
};

// Told how a type is read when it turns to ranges, as one line for --trace.
using RangeNote = std::function<void(const std::string&)>;

// The status of `count` elements of `type` from element number `first`. One
// request while the path carries it, which is the whole read on a path without
// a limit: no other command is sent. When the path refuses a transfer for its
// size, the elements are read in ranges whose reports fit the limit it names,
// or, when it names none, half the transfer it refused, and so on; the limit
// that worked stays in `limit` for the rest of the command. A range of one
// element that is still refused ends the read with that failure.
Result<ElementStatusList> getElementStatusInRanges(Changer& changer, TransferLimit& limit, ELEMENT_TYPE type,
                                                   ULONG first, ULONG count, bool volumeTags,
                                                   const RangeNote& note = {});

// A transport that carries no data transfer above `bytes`, refusing it for its
// size as an adapter with that limit would, before it reaches the device.
class TransferCap final : public Transport {
 public:
  TransferCap(Transport& inner, std::uint32_t bytes) : inner_(inner), bytes_(bytes) {}
  ScsiResult execute(const ScsiCommand& command) override;

 private:
  Transport& inner_;
  std::uint32_t bytes_;
};

}  // namespace tq
