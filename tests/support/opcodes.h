// SPDX-License-Identifier: Apache-2.0
// The SCSI operation codes the tests send, script a device for and pick out of
// what was sent, one name each: the shared vocabulary's (scsi/codes.h), which
// the host, the simulator and the tool speak. The driver spells its own in
// driver/cdb.h, which tests/driver/vocabulary_test.cpp holds to these, and the
// driver's tests script the device by these, so a driver that sent another
// code would find no answer.
#pragma once

#include "scsi/codes.h"

namespace tq::test {

namespace opcode = scsi::opcode;

}  // namespace tq::test
