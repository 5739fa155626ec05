// SPDX-License-Identifier: Apache-2.0
// A transport that reports every command and its outcome before passing the answer on.
#pragma once

#include <cstdio>

#include "scsi/transport.h"

namespace tq {

class TracingTransport : public Transport {
 public:
  TracingTransport(Transport& inner, std::FILE* out) : inner_(inner), out_(out) {}
  ScsiResult execute(const ScsiCommand& command) override;

 private:
  Transport& inner_;
  std::FILE* out_;
};

}  // namespace tq
