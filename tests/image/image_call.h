// SPDX-License-Identifier: Apache-2.0
// Calls from the host into a loaded image, every one through the checked thunk
// (image_call.S): a stdcall routine must return with its arguments popped,
// EBX, ESI, EDI and EBP as it found them and the direction flag clear. A
// violation is reported naming the routine and its image offset; so is a fault
// anywhere while the image runs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "tests/image/pe_image.h"

namespace tq::image {

// A routine of a loaded image.
struct Routine {
  std::string name;  // the routine table slot or slots it was registered in
  std::uintptr_t address;
  std::uint32_t argumentBytes;  // what a stdcall routine pops on return
  const PeImage* image;
};

// Calls the routine with these argument words; returns its EDX:EAX.
std::uint64_t callChecked(const Routine& routine, const std::uint32_t* arguments);

// Host-callable entry points of an image's routines: each a stub that enters
// the checked call with its Routine, callable through a function pointer of
// the host's own convention with the routine's arguments.
class RoutineStubs {
 public:
  RoutineStubs();
  ~RoutineStubs();
  RoutineStubs(const RoutineStubs&) = delete;
  RoutineStubs& operator=(const RoutineStubs&) = delete;

  void* add(Routine routine);

 private:
  std::deque<Routine> routines_;  // stable addresses for the stubs
  std::uint8_t* page_;
  std::size_t used_ = 0;
};

// Where violations go: stderr and abort by default; the tests make them
// failures of the running test.
using ViolationHandler = void (*)(const std::string& message);
void setViolationHandler(ViolationHandler handler);
void reportViolation(const std::string& message);

// Images a fault report may name, and the SIGSEGV/SIGBUS reporter itself.
void registerImage(const PeImage* image);
void unregisterImage(const PeImage* image);
// The newest image still loaded, or null; and how many checked calls were made.
const PeImage* newestImage();
unsigned checkedCalls();
// How an address reads in a report: image offset and section, pool block, or neither.
std::string describeAddress(std::uintptr_t address);

// Pool blocks' own part of a description (guarded_pool.cpp); empty when the address is no pool block's.
std::string describePoolAddress(std::uintptr_t address);

}  // namespace tq::image
