// A typed C++ API over the host: one call per changer operation, each reaching
// the driver's routine through the class driver's request path.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/class_driver.h"
#include "host/pool.h"

namespace tq {

template <typename T>
struct Result {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  T value{};
  bool ok() const { return NT_SUCCESS(status); }
};

struct ElementStatusList {
  std::vector<CHANGER_ELEMENT_STATUS_EX> records;  // 100-byte records are widened, the rest zero
  ULONG recordSize = 0;                            // what the driver wrote: 100 or 156
};

inline CHANGER_ELEMENT element(ELEMENT_TYPE type, ULONG number) { return CHANGER_ELEMENT{type, number}; }

class Changer {
 public:
  // Loads the driver, creates the unit on the transport and starts it.
  explicit Changer(Transport& transport, HostSettings settings = {});

  NTSTATUS startStatus() const { return startStatus_; }
  // The commands of the start that failed (the start itself succeeds without them).
  const std::vector<FailedCommand>& startFailures() const { return unit_.startFailures(); }

  Result<GET_CHANGER_PARAMETERS> getParameters();
  NTSTATUS getStatus();
  Result<CHANGER_PRODUCT_DATA> getProductData();
  NTSTATUS setAccess(CHANGER_ELEMENT target, ULONG control);
  Result<ElementStatusList> getElementStatus(ELEMENT_TYPE type, ULONG first, ULONG count, bool volumeTags);
  NTSTATUS initializeElementStatus(CHANGER_ELEMENT first, ULONG count, bool barCodeScan);
  NTSTATUS setPosition(CHANGER_ELEMENT transport, CHANGER_ELEMENT destination, bool flip);
  NTSTATUS exchangeMedium(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT destination1,
                          CHANGER_ELEMENT destination2, bool flip1, bool flip2);
  NTSTATUS moveMedium(CHANGER_ELEMENT transport, CHANGER_ELEMENT source, CHANGER_ELEMENT destination, bool flip);
  NTSTATUS reinitializeUnit();
  NTSTATUS queryVolumeTags();
  Result<CHANGER_DEVICE_PROBLEM_TYPE> performDiagnostics();

  Pool& pool() { return pool_; }
  Unit& unit() { return unit_; }

 private:
  template <typename Record>
  RequestResult send(Operation operation, const Record& input, ULONG outputLength = 0);
  RequestResult sendWithoutInput(Operation operation, ULONG outputLength);

  Pool pool_;
  ClassDriver driver_;
  Unit unit_;
  NTSTATUS startStatus_;
};

}  // namespace tq
