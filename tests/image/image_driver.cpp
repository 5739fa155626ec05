// SPDX-License-Identifier: Apache-2.0
// The shipped kernel image as the host's driver: every ClassDriver loads a
// fresh copy of tqchgr.sys, binds its imports to the stand-ins below, calls its
// DriverEntry through the checked thunk and then discards INIT, as the kernel
// does. The routines the image registers reach the host as stubs that call
// them through the checked thunk too.
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "driver/library.h"
#include "host/class_driver.h"
#include "tests/image/image_call.h"
#include "tests/image/image_driver.h"

namespace tq {
namespace image {
namespace {

// The image's own conventions: stdcall for the class driver's services and
// RtlCompareMemory, cdecl for memset and memmove. The image keeps only the
// 4-byte stack alignment of its platform; the host's code wants 16.
#define TQ_STAND_IN_STDCALL __attribute__((stdcall, force_align_arg_pointer))
#define TQ_STAND_IN_CDECL __attribute__((cdecl, force_align_arg_pointer))

std::uint32_t word(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The routine table's slots: name, place and the bytes of arguments each routine takes.
struct SLOT {
  const char* name;
  std::size_t offset;
  std::uint32_t argumentBytes;
};
constexpr std::uint32_t commandArguments = 8;  // device object, request
constexpr SLOT slots[] = {
    {"ChangerAdditionalExtensionSize", offsetof(MCD_INIT_DATA, ChangerAdditionalExtensionSize), 0},
    {"ChangerInitialize", offsetof(MCD_INIT_DATA, ChangerInitialize), 4},
    {"ChangerError", offsetof(MCD_INIT_DATA, ChangerError), 16},
    {"ChangerPerformDiagnostics", offsetof(MCD_INIT_DATA, ChangerPerformDiagnostics), 8},
    {"ChangerGetParameters", offsetof(MCD_INIT_DATA, ChangerGetParameters), commandArguments},
    {"ChangerGetStatus", offsetof(MCD_INIT_DATA, ChangerGetStatus), commandArguments},
    {"ChangerGetProductData", offsetof(MCD_INIT_DATA, ChangerGetProductData), commandArguments},
    {"ChangerSetAccess", offsetof(MCD_INIT_DATA, ChangerSetAccess), commandArguments},
    {"ChangerGetElementStatus", offsetof(MCD_INIT_DATA, ChangerGetElementStatus), commandArguments},
    {"ChangerInitializeElementStatus", offsetof(MCD_INIT_DATA, ChangerInitializeElementStatus), commandArguments},
    {"ChangerSetPosition", offsetof(MCD_INIT_DATA, ChangerSetPosition), commandArguments},
    {"ChangerExchangeMedium", offsetof(MCD_INIT_DATA, ChangerExchangeMedium), commandArguments},
    {"ChangerMoveMedium", offsetof(MCD_INIT_DATA, ChangerMoveMedium), commandArguments},
    {"ChangerReinitializeUnit", offsetof(MCD_INIT_DATA, ChangerReinitializeUnit), commandArguments},
    {"ChangerQueryVolumeTags", offsetof(MCD_INIT_DATA, ChangerQueryVolumeTags), commandArguments},
};
static_assert(std::size(slots) * sizeof(void*) + sizeof(ULONG) == sizeof(MCD_INIT_DATA), "every slot named");

constexpr std::uint32_t entryArguments = 8;  // driver object, registry path

class ImageDriver final : public DriverCode {
 public:
  explicit ImageDriver(std::span<const std::uint8_t> file);
  ~ImageDriver() override { unregisterImage(&image_); }

  NTSTATUS enter(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) override;
  // The image's routine table as the host calls it: a stub for each routine.
  MCD_INIT_DATA hostTable(const MCD_INIT_DATA& imageTable);

 private:
  PeImage image_;
  RoutineStubs stubs_;
};

NTSTATUS TQ_STAND_IN_STDCALL classInitialize(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                                             PMCD_INIT_DATA init) {
  if (driverObject == nullptr || init == nullptr) return ChangerClassInitialize(driverObject, registryPath, init);
  MCD_INIT_DATA table = static_cast<ImageDriver*>(driverObject->DriverSection)->hostTable(*init);
  return ChangerClassInitialize(driverObject, registryPath, &table);
}

PVOID TQ_STAND_IN_STDCALL allocatePool(POOL_TYPE poolType, ULONG numberOfBytes) {
  return ChangerClassAllocatePool(poolType, numberOfBytes);
}

VOID TQ_STAND_IN_STDCALL freePool(PVOID block) { ChangerClassFreePool(block); }

NTSTATUS TQ_STAND_IN_STDCALL sendSrbSynchronous(PDEVICE_OBJECT deviceObject, PSCSI_REQUEST_BLOCK srb, PVOID buffer,
                                                ULONG bufferSize, BOOLEAN writeToDevice) {
  return ChangerClassSendSrbSynchronous(deviceObject, srb, buffer, bufferSize, writeToDevice);
}

SIZE_T TQ_STAND_IN_STDCALL compareMemory(const VOID* source1, const VOID* source2, SIZE_T length) {
  return RtlCompareMemory(source1, source2, length);
}

void* TQ_STAND_IN_CDECL setMemory(void* destination, int value, SIZE_T length) {
  return std::memset(destination, value, length);
}

void* TQ_STAND_IN_CDECL moveMemory(void* destination, const void* source, SIZE_T length) {
  return std::memmove(destination, source, length);
}

const ImportBinding bindings[] = {
    {"mcd.sys", "ChangerClassInitialize", reinterpret_cast<const void*>(&classInitialize)},
    {"mcd.sys", "ChangerClassAllocatePool", reinterpret_cast<const void*>(&allocatePool)},
    {"mcd.sys", "ChangerClassFreePool", reinterpret_cast<const void*>(&freePool)},
    {"mcd.sys", "ChangerClassSendSrbSynchronous", reinterpret_cast<const void*>(&sendSrbSynchronous)},
    {"ntoskrnl.exe", "RtlCompareMemory", reinterpret_cast<const void*>(&compareMemory)},
    {"ntoskrnl.exe", "memset", reinterpret_cast<const void*>(&setMemory)},
    {"ntoskrnl.exe", "memmove", reinterpret_cast<const void*>(&moveMemory)},
};

ImageDriver::ImageDriver(std::span<const std::uint8_t> file) : image_(file, bindings) { registerImage(&image_); }

NTSTATUS ImageDriver::enter(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  // As the kernel describes a loaded driver to itself; the stand-in of
  // ChangerClassInitialize finds this object again through DriverSection.
  driverObject->DriverStart = reinterpret_cast<PVOID>(image_.base());
  driverObject->DriverSize = image_.size();
  driverObject->DriverSection = this;
  const Routine entry{"DriverEntry", image_.entryPoint(), entryArguments, &image_};
  if (!image_.inLiveCode(entry.address)) throw LoadRefused("image refused: its entry point lies outside its code");
  const std::uint32_t arguments[] = {word(driverObject), word(registryPath)};
  const auto status = static_cast<NTSTATUS>(callChecked(entry, arguments));
  image_.discard();
  return status;
}

MCD_INIT_DATA ImageDriver::hostTable(const MCD_INIT_DATA& imageTable) {
  // A routine registered in several slots is one stub, so that the host sees
  // the same routine where the image gave the same one.
  std::map<std::uint32_t, std::string> names;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&imageTable);
  auto addressIn = [&](const SLOT& slot) {
    std::uint32_t address;
    std::memcpy(&address, bytes + slot.offset, sizeof address);
    return address;
  };
  for (const SLOT& slot : slots) {
    const std::uint32_t address = addressIn(slot);
    if (address == 0) continue;
    if (!image_.inLiveCode(address)) {
      reportViolation(std::string("routine table slot ") + slot.name + " holds " + hexText(address) +
                      ", outside the image's resident code");
    }
    std::string& name = names[address];
    name += (name.empty() ? "" : "/") + std::string(slot.name);
  }
  MCD_INIT_DATA table{};
  table.InitDataSize = imageTable.InitDataSize;
  std::map<std::uint32_t, void*> stubs;
  auto* hostBytes = reinterpret_cast<std::uint8_t*>(&table);
  for (const SLOT& slot : slots) {
    const std::uint32_t address = addressIn(slot);
    if (address == 0 || !image_.inLiveCode(address)) continue;
    void*& stub = stubs[address];
    if (stub == nullptr) stub = stubs_.add(Routine{names[address], address, slot.argumentBytes, &image_});
    std::memcpy(hostBytes + slot.offset, &stub, sizeof stub);
  }
  return table;
}

std::vector<std::uint8_t> readImage(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadRefused(std::string("no image at ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

const std::vector<std::uint8_t>& shippedImage() {
  static const std::vector<std::uint8_t> file = readImage(TQ_IMAGE_PATH);
  return file;
}

}  // namespace image

std::unique_ptr<DriverCode> loadDriverCode() { return std::make_unique<image::ImageDriver>(image::shippedImage()); }

}  // namespace tq
