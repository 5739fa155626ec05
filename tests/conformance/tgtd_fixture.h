// SPDX-License-Identifier: Apache-2.0
// Each test gets its own tgtd, or is skipped when tgtd is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "host/transports/real_device.h"
#include "tests/conformance/tgtd.h"

namespace tq::conformance {

class TgtdTest : public ::testing::Test {
 protected:
  virtual LibraryLayout layout() const { return {}; }

  void SetUp() override {
    if (!Tgtd::installed()) GTEST_SKIP() << "tgtd is not installed";
    tgtd = std::make_unique<Tgtd>(layout());
  }

  // A failing test shows what tgtd said about it.
  void TearDown() override {
    if (HasFailure() && tgtd) {
      std::printf("-- tgtd log, pid %d (%s):\n%s\n", static_cast<int>(tgtd->pid()),
                  tgtd->running() ? "running" : "gone", tgtd->log().c_str());
    }
  }

  std::unique_ptr<Transport> open(const std::string& deviceName, const RealDeviceOptions& options = {}) {
    return openRealDevice(deviceName, options);
  }

  std::unique_ptr<Tgtd> tgtd;
};

}  // namespace tq::conformance
