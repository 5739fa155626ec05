// The driver linked into this program, called directly.
#include "host/class_driver.h"
#include "library.h"

namespace tq {
namespace {

class LinkedDriver final : public DriverCode {
 public:
  NTSTATUS enter(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) override {
    return DriverEntry(driverObject, registryPath);
  }
};

}  // namespace

std::unique_ptr<DriverCode> loadDriverCode() { return std::make_unique<LinkedDriver>(); }

}  // namespace tq
