// A medium changer on a Linux SCSI generic node (/dev/sgN), driven with SG_IO.
#pragma once

#include <functional>
#include <string>

#include "host/transport.h"

namespace tq {

// The one system call the transport makes on an open node; tests put a fake device behind it.
using SgIoctl = std::function<int(int fd, unsigned long request, void* argument)>;
SgIoctl systemIoctl();

class SgTransport : public Transport {
 public:
  // Opens the node for reading and writing and checks that it speaks SG_IO;
  // throws DeviceOpenError(CannotOpen).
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

}  // namespace tq
