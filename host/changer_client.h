// SPDX-License-Identifier: Apache-2.0
// A typed C++ API over the changer's I/O control requests: one call per changer
// operation, the same on the host's class driver and on the platform's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/class_driver.h"
#include "host/element_records.h"
#include "host/pool.h"
#include "host/request_front.h"
#include "host/requests.h"

namespace tq {

template <typename T>
struct Result {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  T value{};
  bool ok() const { return NT_SUCCESS(status); }
};

struct ElementStatusList {
  ElementRecords records;  // 100-byte records are widened, the rest zero
  ULONG recordSize = 0;    // what the driver wrote: 100 or 156
};

inline CHANGER_ELEMENT element(ELEMENT_TYPE type, ULONG number) { return CHANGER_ELEMENT{type, number}; }

// Whether the driver drives this product as the model it recognises, with its
// full feature set (the driver's own test, on the product identification).
bool recognisedModel(const CHANGER_PRODUCT_DATA& product);

// The typed changer requests over whoever serves them: the host's class driver
// in this process, or the platform's through a device handle.
class ChangerClient {
 public:
  explicit ChangerClient(ChangerRequests& requests) : requests_(requests) {}
  ChangerClient(const ChangerClient&) = delete;
  ChangerClient& operator=(const ChangerClient&) = delete;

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
  NTSTATUS reinitializeUnit(CHANGER_ELEMENT transport = element(ChangerTransport, 0));
  // Room for one matching element: the count of all and the first of them.
  Result<READ_ELEMENT_ADDRESS_INFO> queryVolumeTags(const CHANGER_SEND_VOLUME_TAG_INFORMATION& query = {});

 private:
  template <typename Record>
  ControlResult send(ULONG code, const Record& input, std::span<std::uint8_t> output = {});
  // A request answered with one fixed record.
  template <typename Answer>
  Result<Answer> ask(ULONG code, std::span<const std::uint8_t> input = {});

  ChangerRequests& requests_;
};

namespace detail {
// What a hosted changer owns, a base of it so that the request front exists
// before the typed API is handed it.
struct HostedUnit {
  HostedUnit(Transport& transport, HostSettings settings);
  Pool pool_;
  ClassDriver driver_;
  Unit unit_;
  RequestFront front_;
};
}  // namespace detail

// The driver loaded into this process on a Transport: the typed API over the
// host's request front, and what only the host has besides (the start, the
// pool, the unit, the self-test, which is no I/O control request).
class Changer : private detail::HostedUnit, public ChangerClient {
 public:
  // Loads the driver, creates the unit on the transport and starts it.
  explicit Changer(Transport& transport, HostSettings settings = {});

  NTSTATUS startStatus() const { return startStatus_; }
  // The commands of the start that failed (the start itself succeeds without them).
  const std::vector<FailedCommand>& startFailures() const { return unit_.startFailures(); }
  // The unit attentions the library answered since the last call (Unit::takeUnitAttentions).
  std::vector<SenseFields> takeUnitAttentions() { return unit_.takeUnitAttentions(); }

  Result<CHANGER_DEVICE_PROBLEM_TYPE> performDiagnostics();
  // The SCSI address of element 0 of a type, as the unit's element address map
  // holds it; nullopt for a type the map does not know an address of.
  std::optional<std::uint16_t> firstAddress(ELEMENT_TYPE type);

  Pool& pool() { return pool_; }
  Unit& unit() { return unit_; }

 private:
  NTSTATUS startStatus_;
};

}  // namespace tq
