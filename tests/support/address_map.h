// SPDX-License-Identifier: Apache-2.0
// The driver's element address map of a library of some shape, for tests that
// hand the driver a map or hold the one it filled to what it should be.
#pragma once

#include "driver/library.h"
#include "tests/support/scripted_device.h"

namespace tq::test {

// The map as the driver fills it from the element address assignment page of
// that shape, with allElements the entry for AllElements (the lowest first
// address but the drives', or whatever the map held before).
inline ELEMENT_ADDRESS_MAP addressMap(const LibraryShape& shape, USHORT allElements = 0) {
  ELEMENT_ADDRESS_MAP map{};
  map.FirstAddress[AllElements] = allElements;
  map.FirstAddress[ChangerTransport] = shape.transportFirst;
  map.ElementCount[ChangerTransport] = shape.transportCount;
  map.FirstAddress[ChangerSlot] = shape.slotFirst;
  map.ElementCount[ChangerSlot] = shape.slotCount;
  map.FirstAddress[ChangerIEPort] = shape.ieFirst;
  map.ElementCount[ChangerIEPort] = shape.ieCount;
  map.FirstAddress[ChangerDrive] = shape.driveFirst;
  map.ElementCount[ChangerDrive] = shape.driveCount;
  map.Valid = TRUE;
  return map;
}

}  // namespace tq::test
