// SPDX-License-Identifier: Apache-2.0
// A medium changer on a Linux SCSI generic node (/dev/sgN, or any path that
// leads to one), driven with SG_IO.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/transports/real_device.h"
#include "scsi/transport.h"

namespace tq {

SgIoctl systemIoctl();

class SgTransport : public Transport {
 public:
  // Follows the links of the path, checks that it leads to a character device,
  // opens that for reading and writing and checks that it speaks SG_IO; throws
  // DeviceOpenError(CannotOpen) naming what it found instead.
  explicit SgTransport(const std::string& path, SgIoctl ioctl = systemIoctl());
  ~SgTransport() override;
  SgTransport(const SgTransport&) = delete;
  SgTransport& operator=(const SgTransport&) = delete;

  ScsiResult execute(const ScsiCommand& command) override;

 private:
  std::string path_;
  SgIoctl ioctl_;
  int fd_ = -1;
};

// The SCSI generic nodes in a directory: every sgN, in the order of N.
std::vector<std::string> scsiGenericNodes(const std::filesystem::path& directory);

}  // namespace tq
