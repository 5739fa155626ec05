// SPDX-License-Identifier: Apache-2.0
// The SCSI operation codes the tests send, script a device for and pick out of
// what was sent, one name each: the simulator's, the one spelling in the tree
// that the tests may include. The driver spells its own in driver/cdb.h, so the
// driver's tests check those against these, and the integration tests, where the
// driver talks to the simulator, check the simulator's.
#pragma once

#include "sim/scsi.h"

namespace tq::test {

namespace opcode = sim::opcode;

}  // namespace tq::test
