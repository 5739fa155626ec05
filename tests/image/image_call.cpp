// SPDX-License-Identifier: Apache-2.0
#include "tests/image/image_call.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tq::image {

// The record image_call.S fills; the offsets there follow this layout.
struct ImageCall {
  std::uint32_t target;
  const std::uint32_t* arguments;
  std::uint32_t argumentBytes;
  // checkCall compares expectedEsp with the stack pointer the routine left, to see whether it
  // popped its arguments.
  std::uint32_t hostEsp, expectedEsp;
  std::uint32_t eax, edx, esp, ebx, esi, edi, ebp, eflags;
  // Past what the thunk touches.
  const Routine* routine;
};
// Twelve four-byte fields come before eflags, 12 * 4 = 48. That holds only where pointers have
// four bytes, so a 64-bit build stops here too.
static_assert(offsetof(ImageCall, eflags) == 48, "image_call.S reads these offsets");

}  // namespace tq::image

extern "C" {
void tq_image_call(tq::image::ImageCall* call);
void tq_image_stub_entry();
// The innermost call in progress, or null. callChecked puts the outer value back after each call,
// and reportFault reads it to name the routine that crashed.
extern tq::image::ImageCall* tq_image_active_call;
std::uint64_t tq_image_dispatch(const tq::image::Routine* routine, const std::uint32_t* arguments);
}

namespace tq::image {
namespace {

// Values the routine must hand back unchanged, since its calling convention makes it preserve
// these four registers.
constexpr std::uint32_t canaryEbx = 0xB0B0B0B0, canaryEsi = 0x5151E5E5, canaryEdi = 0xD1D1ED1E,
                        canaryEbp = 0xEB0EB0EB;
constexpr std::uint32_t directionFlag = 0x400;
constexpr std::size_t stubPage = 0x1000;
// One opcode byte and four operand bytes for each of the two instructions. A page of 4096 bytes
// therefore has room for 409 stubs.
constexpr std::size_t stubSize = 10;  // mov eax, imm32; jmp rel32

ViolationHandler violationHandler = nullptr;
unsigned callCount = 0;
std::vector<const PeImage*> liveImages;

// An offset from the image's base is the same wherever the image was loaded. A routine that
// belongs to no image has only its absolute address.
std::string where(const Routine& routine) {
  if (routine.image == nullptr) return routine.name + " (at " + hexText(routine.address) + ")";
  return routine.name + " (image offset " + hexText(routine.address - routine.image->base()) + ")";
}

void checkCall(const ImageCall& call) {
  const Routine& routine = *call.routine;
  if (call.esp != call.expectedEsp) {
    // The expected value assumes that all arguments were popped. If a routine with 12 bytes of
    // arguments pops 8, ESP is 4 too low, and -4 + 12 gives the 8 reported. The casts to a signed
    // type allow for the negative difference.
    const long popped = static_cast<long>(call.esp) - static_cast<long>(call.expectedEsp) +
                        static_cast<long>(call.argumentBytes);
    reportViolation(where(routine) + " popped " + std::to_string(popped) + " bytes of arguments; a stdcall routine of " +
                    std::to_string(call.argumentBytes) + " bytes pops them all");
  }
  const struct {
    const char* name;
    std::uint32_t left, expected;
  } registers[] = {{"EBX", call.ebx, canaryEbx}, {"ESI", call.esi, canaryEsi},
                   {"EDI", call.edi, canaryEdi}, {"EBP", call.ebp, canaryEbp}};
  // An installed handler may return, so one call can report several registers.
  for (const auto& reg : registers) {
    if (reg.left != reg.expected) {
      reportViolation(where(routine) + " returned with " + reg.name + " " + hexText(reg.left) + " instead of " +
                      hexText(reg.expected));
    }
  }
  if (call.eflags & directionFlag) reportViolation(where(routine) + " returned with the direction flag set");
}

// ---- fault reports ------------------------------------------------------------

void writeText(const std::string& text) {
  // write may take only part of the text, so the rest is sent again from where it stopped. An
  // error ends the attempt, as there is nowhere left to report it.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

void reportFault(int signal, siginfo_t* info, void* context) {
  const auto* machine = static_cast<ucontext_t*>(context);
  const auto eip = static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_EIP]);
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  std::string report = std::string("image test: ") + (signal == SIGSEGV ? "SIGSEGV" : "SIGBUS") + " at " +
                       hexText(eip) + " [" + describeAddress(eip) + "] touching " + hexText(address) + " [" +
                       describeAddress(address) + "]";
  if (tq_image_active_call != nullptr && tq_image_active_call->routine != nullptr) {
    report += " in " + where(*tq_image_active_call->routine);
  }
  writeText(report + "\n");
  // Die of the signal itself, as the test run expects of a crash.
  std::signal(signal, SIG_DFL);
  // The signal is blocked while its handler runs, so it takes effect once this function returns,
  // now with the default action.
  raise(signal);
}

void installFaultReporter() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Its own stack, so that an image that runs off its stack is still reported.
  static std::uint8_t alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_sigaction = reportFault;
  // SA_SIGINFO supplies the fault address and the registers used in the report, and SA_ONSTACK
  // moves the handler to the alternate stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

std::uint64_t callChecked(const Routine& routine, const std::uint32_t* arguments) {
  ImageCall call{};
  call.target = static_cast<std::uint32_t>(routine.address);
  call.arguments = arguments;
  call.argumentBytes = routine.argumentBytes;
  call.routine = &routine;
  // Counted before the call, so nested calls and those that never return are included.
  ++callCount;
  // A routine may reach the host, which may call the image again: calls nest.
  ImageCall* const outer = tq_image_active_call;
  tq_image_call(&call);
  // Restored before the check, so that a fault from here on is not blamed on the routine that has
  // already returned.
  tq_image_active_call = outer;
  checkCall(call);
  // Joins the register pair that carries a 64-bit result. For a routine that returns 32 bits or
  // less, the upper half is whatever EDX held.
  return (std::uint64_t{call.edx} << 32) | call.eax;
}

RoutineStubs::RoutineStubs() {
  void* page = mmap(nullptr, stubPage, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::runtime_error("no room for routine stubs");
  page_ = static_cast<std::uint8_t*>(page);
}

RoutineStubs::~RoutineStubs() { munmap(page_, stubPage); }

void* RoutineStubs::add(Routine routine) {
  if (used_ + stubSize > stubPage) throw std::runtime_error("too many routine stubs");
  // The address of this record is written into the stub, so it has to stay put while further
  // routines are added.
  const Routine* record = &routines_.emplace_back(std::move(routine));
  std::uint8_t* stub = page_ + used_;
  used_ += stubSize;
  const auto recordAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record));
  // A jmp counts from the end of its own instruction, which is the end of the stub. With the stub
  // at 1000h and the entry at 2000h the operand is 2000h - 100Ah = FF6h; a backward distance wraps
  // round in 32 bits and still works.
  const auto jump = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&tq_image_stub_entry) -
                                               reinterpret_cast<std::uintptr_t>(stub + stubSize));
  // The page is writable or executable, not both at once, so no stub on it may run while another
  // is being added.
  mprotect(page_, stubPage, PROT_READ | PROT_WRITE);
  stub[0] = 0xB8;  // mov eax, imm32
  std::memcpy(stub + 1, &recordAddress, 4);
  stub[5] = 0xE9;  // jmp rel32
  std::memcpy(stub + 6, &jump, 4);
  mprotect(page_, stubPage, PROT_READ | PROT_EXEC);
  return stub;
}

void setViolationHandler(ViolationHandler handler) { violationHandler = handler; }

void reportViolation(const std::string& message) {
  // With a handler, control returns to the caller and the test goes on; without one the process
  // ends below.
  if (violationHandler != nullptr) return violationHandler(message);
  writeText("image test: " + message + "\n");
  std::abort();
}

// The pointer is kept without ownership, so an image must be unregistered before it is destroyed.
void registerImage(const PeImage* image) {
  installFaultReporter();
  liveImages.push_back(image);
}

void unregisterImage(const PeImage* image) { std::erase(liveImages, image); }

const PeImage* newestImage() { return liveImages.empty() ? nullptr : liveImages.back(); }

unsigned checkedCalls() { return callCount; }

// Images are searched first, then the pool. The result is never empty, so reports can use it as it
// is.
std::string describeAddress(std::uintptr_t address) {
  for (const PeImage* image : liveImages) {
    if (!image->contains(address)) continue;
    const Section* section = image->sectionAt(address);
    std::string text = "image offset " + hexText(address - image->base());
    if (section == nullptr) return text + ", outside every section";
    return text + " in " + section->name + (section->discarded ? ", discarded after DriverEntry" : "");
  }
  const std::string pool = describePoolAddress(address);
  return pool.empty() ? "neither image nor pool" : pool;
}

}  // namespace tq::image

// The host's calls through a stub arrive here; a stub's caller may have any alignment.
extern "C" __attribute__((force_align_arg_pointer)) std::uint64_t tq_image_dispatch(
    const tq::image::Routine* routine, const std::uint32_t* arguments) {
  // The result travels back in EDX:EAX, just as the routine returned it.
  return tq::image::callChecked(*routine, arguments);
}
