// SPDX-License-Identifier: Apache-2.0
// The loader, the checked thunk and the guarded pool themselves: what they
// refuse, what they catch and how they report it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/class_driver.h"
#include "host/pool.h"
#include "tests/image/image_call.h"
#include "tests/image/image_driver.h"
#include "tests/support/case_name.h"

namespace tq::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- loading --------------------------------------------------------------------

TEST(ImageLoad, MapsAwayFromItsBaseAndDiscardsInitAfterTheEntry) {
  Pool pool;
  // The count runs for the whole process, across tests, so the checks below compare against this
  // starting value rather than against fixed numbers.
  const unsigned callsBefore = checkedCalls();
  ClassDriver driver;
  ASSERT_EQ(driver.entryStatus(), STATUS_SUCCESS);
  const PeImage* image = newestImage();
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->base(), image->preferredBase()) << "relocations must have been applied";
  EXPECT_EQ(checkedCalls(), callsBefore + 1) << "DriverEntry through the thunk";
  // PeImage::discard() goes by the discardable flag in each section header, not by name; this pins
  // down that in the shipped image exactly INIT and .reloc carry it.
  for (const Section& section : image->sections()) {
    EXPECT_EQ(section.discarded, section.name == "INIT" || section.name == ".reloc") << section.name;
  }
  // Every registered routine is a host stub that enters the image through the thunk.
  EXPECT_FALSE(image->contains(reinterpret_cast<std::uintptr_t>(driver.routines().ChangerGetStatus)));
  // This slot's routine takes no arguments, so it can be called with nothing set up, and it adds
  // exactly one checked call to DriverEntry's.
  EXPECT_EQ(driver.routines().ChangerAdditionalExtensionSize(), 172u);
  EXPECT_EQ(checkedCalls(), callsBefore + 2);
}

TEST(ImageLoad, EachDriverHasAnImageOfItsOwn) {
  Pool pool;
  ClassDriver first;
  const PeImage* firstImage = newestImage();
  {
    // The inner scope ends this driver first; its destructor unregisters its image, and
    // newestImage() must then fall back to the older one.
    ClassDriver second;
    EXPECT_NE(newestImage(), firstImage);
    EXPECT_EQ(second.entryStatus(), STATUS_SUCCESS);
  }
  EXPECT_EQ(newestImage(), firstImage) << "the second image is gone with its driver";
}

// Field places of the PE format, for patching copies of the shipped image.
struct PeFile {
  // A copy for each PeFile, so a patch never reaches the static bytes that shippedImage() hands to
  // the other tests.
  Bytes bytes = shippedImage();

  std::uint32_t u32(std::size_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  }
  void put32(std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
  void put16(std::size_t offset, std::uint16_t value) { std::memcpy(bytes.data() + offset, &value, 2); }
  // The word at 0x3C is the file offset of the PE signature; the file header follows its four
  // bytes.
  std::size_t fileHeader() const { return u32(0x3C) + 4; }
  std::size_t optionalHeader() const { return fileHeader() + 20; }
  // A PE32 optional header has 96 fixed bytes before its directories, which take 8 bytes each:
  // directory 5 starts 136 bytes in.
  std::size_t directory(unsigned index) const { return optionalHeader() + 96 + 8 * index; }
  // The file offset of an offset in the image.
  std::size_t fromImage(std::uint32_t offset) const {
    std::uint16_t sections, optionalSize;
    std::memcpy(&sections, bytes.data() + fileHeader() + 2, 2);
    std::memcpy(&optionalSize, bytes.data() + fileHeader() + 16, 2);
    for (unsigned index = 0; index < sections; ++index) {
      const std::size_t header = optionalHeader() + optionalSize + 40 * index;
      const std::uint32_t start = u32(header + 12), size = u32(header + 16), raw = u32(header + 20);
      // One unsigned comparison tests both ends: an offset below the section wraps to a huge
      // value, as 0x800 - 0x1000 gives 0xFFFFF800, and fails. The size is that of the data in the
      // file, so an offset in a section's zero-filled tail has no place here.
      if (offset - start < size) return raw + (offset - start);
    }
    ADD_FAILURE() << "offset " << offset << " in no section";
    return 0;
  }
  std::size_t firstImport() const { return fromImage(u32(directory(1))); }
  // The name of the first function imported from the first module.
  std::size_t firstImportName() const { return fromImage(u32(fromImage(u32(firstImport()))) + 2); }
};

// One way to spoil the image and a part of the refusal it must cause. PrintTo keeps googletest
// from dumping the object's raw bytes when a case fails.
struct Refusal {
  const char* name;
  std::function<void(PeFile&)> patch;
  const char* message;
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

// The header cases are refused before anything is mapped; the import and relocation cases only
// after the sections have been copied into place, so they also take the constructor's cleanup
// path.
const Refusal refusals[] = {
    {"OtherMachine", [](PeFile& f) { f.put16(f.fileHeader(), 0x8664); }, "machine 0x8664, not i386"},
    {"Pe32Plus", [](PeFile& f) { f.put16(f.optionalHeader(), 0x20B); }, "optional header magic 0x20b, not PE32"},
    {"RelocationsStripped", [](PeFile& f) { f.bytes[f.fileHeader() + 18] |= 1; }, "relocations stripped"},
    {"ThreadLocalStorage", [](PeFile& f) { f.put32(f.directory(9) + 4, 24); }, "thread-local storage is not supported"},
    {"DelayImports", [](PeFile& f) { f.put32(f.directory(13) + 4, 32); }, "delay-load imports is not supported"},
    {"ImportByOrdinal", [](PeFile& f) { f.put32(f.fromImage(f.u32(f.firstImport())), 0x80000007); },
     "import by ordinal 7 from mcd.sys"},
    {"BoundImports", [](PeFile& f) { f.put32(f.firstImport() + 4, 0xFFFFFFFF); }, "bound or forwarded imports from mcd.sys"},
    {"ForwarderChain", [](PeFile& f) { f.put32(f.firstImport() + 8, 3); }, "bound or forwarded imports from mcd.sys"},
    {"UnresolvedImport", [](PeFile& f) { f.bytes[f.firstImportName() + 7] = 'X'; },
     "unresolved imports: mcd.sys!ChangerXlassAllocatePool"},
    {"UnknownRelocationType",
     [](PeFile& f) {
       // Directory 5 is the base relocation table; the 8 bytes skipped are the first block's page
       // and size, which leaves its first entry.
       const std::size_t entry = f.fromImage(f.u32(f.directory(5))) + 8;
       // An entry is a little-endian 16-bit word with its type in the top four bits, so the type
       // sits in the high half of the second byte. The low half belongs to the target offset and
       // is kept: 0x3024 becomes 0xA024, type 10.
       f.bytes[entry + 1] = static_cast<std::uint8_t>(0xA0 | (f.bytes[entry + 1] & 0x0F));
     },
     "relocation type 10 at"},
    {"Truncated", [](PeFile& f) { f.bytes.resize(0x600); }, "lies past the end of the file"},
    {"NotAnImage", [](PeFile& f) { f.bytes[0] = 'X'; }, "no DOS header"},
};

class ImageRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ImageRefusalTest, SaysWhy) {
  PeFile file;
  GetParam().patch(file);
  // The image's code is never run here, so any address will do for the binding, and the array's
  // own is at hand.
  const ImportBinding none[] = {{"mcd.sys", "ChangerClassAllocatePool", &none}};
  try {
    PeImage image(file.bytes, none);
    ADD_FAILURE() << "loaded";
  } catch (const LoadRefused& refusal) {
    // A substring is enough, since some refusals go on with details such as the address of the
    // relocation.
    EXPECT_NE(std::string(refusal.what()).find(GetParam().message), std::string::npos) << refusal.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Patched, ImageRefusalTest, ::testing::ValuesIn(refusals), test::caseName<Refusal>);

// With no bindings at all the loader must still walk both modules to the end, so the exact text
// also fixes the full set of imports and their order in the table.
TEST(ImageLoad, ListsEveryImportItCannotBind) {
  try {
    PeImage image(shippedImage(), {});
    ADD_FAILURE() << "loaded";
  } catch (const LoadRefused& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "image refused: unresolved imports: mcd.sys!ChangerClassAllocatePool, mcd.sys!ChangerClassFreePool, "
                 "mcd.sys!ChangerClassInitialize, mcd.sys!ChangerClassSendSrbSynchronous, "
                 "ntoskrnl.exe!RtlCompareMemory, ntoskrnl.exe!memmove, ntoskrnl.exe!memset");
  }
}

// ---- the checked thunk -------------------------------------------------------

// Routines that break the convention in one way each.
extern "C" __attribute__((naked)) void returnsWithoutPopping() { asm("movl $7, %eax\n ret"); }
// Being naked, the routine has no prologue, so its arguments start right above the return address,
// at 4(%esp). It adds 40 and 2, and ret $8 pops both words.
extern "C" __attribute__((naked)) void popsItsArguments() { asm("movl 4(%esp), %eax\n addl 8(%esp), %eax\n ret $8"); }
// This and the next two pop their arguments properly, so the thunk finds a single violation;
// EXPECT_NONFATAL_FAILURE accepts exactly one failure.
extern "C" __attribute__((naked)) void changesEbx() { asm("movl $1, %ebx\n ret $8"); }
extern "C" __attribute__((naked)) void changesEbp() { asm("xorl %ebp, %ebp\n ret $8"); }
extern "C" __attribute__((naked)) void setsTheDirectionFlag() { asm("std\n ret $8"); }

// The routine belongs to no image, hence the null pointer, and a report gives its plain address
// instead of an image offset. The 8 argument bytes must match the two words passed.
std::uint64_t callHostRoutine(const char* name, void (*routine)()) {
  const Routine r{name, reinterpret_cast<std::uintptr_t>(routine), 8, nullptr};
  const std::uint32_t arguments[] = {40, 2};
  return callChecked(r, arguments);
}

TEST(CheckedThunk, PassesArgumentsAndResultOfAStdcallRoutine) {
  // The routine sets only EAX; the upper half of the result is whatever EDX held, so it is masked
  // off.
  EXPECT_EQ(callHostRoutine("sum", popsItsArguments) & 0xFFFFFFFF, 42u);
}

TEST(CheckedThunk, CatchesARoutineBuiltCdecl) {
  // The failure can be caught only because main's violation handler turns a report into a test
  // failure; the default handler would abort.
  EXPECT_NONFATAL_FAILURE(callHostRoutine("cdecl", returnsWithoutPopping),
                          "cdecl (at 0x");
  EXPECT_NONFATAL_FAILURE(callHostRoutine("cdecl", returnsWithoutPopping),
                          "popped 0 bytes of arguments; a stdcall routine of 8 bytes pops them all");
}

TEST(CheckedThunk, CatchesChangedRegistersAndTheDirectionFlag) {
  EXPECT_NONFATAL_FAILURE(callHostRoutine("ebx", changesEbx), "returned with EBX 0x1 instead of 0xb0b0b0b0");
  EXPECT_NONFATAL_FAILURE(callHostRoutine("ebp", changesEbp), "returned with EBP 0 instead of 0xeb0eb0eb");
  EXPECT_NONFATAL_FAILURE(callHostRoutine("flag", setsTheDirectionFlag), "returned with the direction flag set");
}

// ---- faults ----------------------------------------------------------------------

// Each runs in a child that must die of the fault, reported as it happened.
void callTheEntryAgain() {
  // The constructor has already run DriverEntry and discarded INIT, where the entry point lies.
  Pool pool;
  ClassDriver driver;
  const PeImage* image = newestImage();
  // Built by hand, this Routine bypasses the inLiveCode() check in ImageDriver::enter. The null
  // arguments are never read, since fetching the first instruction already faults.
  const Routine again{"DriverEntry", image->entryPoint(), 8, image};
  const std::uint32_t arguments[] = {0, 0};
  callChecked(again, arguments);
}

void writePastABlock() {
  Pool pool;
  ClassDriver driver;
  auto* block = static_cast<volatile std::uint8_t*>(ChangerClassAllocatePool(NonPagedPool, 24));
  // Byte 23 is the block's last and must be writable; byte 24 is the first past it and must fault.
  // Volatile keeps the compiler from dropping either store.
  block[23] = 1;
  block[24] = 1;
}

void writeToAFreedBlock() {
  Pool pool;
  ClassDriver driver;
  auto* block = static_cast<volatile std::uint8_t*>(ChangerClassAllocatePool(NonPagedPool, 64));
  // The free must leave the block's memory inaccessible at once, so that the write through the
  // stale pointer faults instead of landing in reused memory.
  ChangerClassFreePool(const_cast<std::uint8_t*>(block));
  block[0] = 1;
}

// The suite's name ends in DeathTest so that googletest runs it ahead of the other suites. The
// faulting address and the entry point show the same image offset because the fault is on the
// entry's first instruction.
TEST(ImageFaultDeathTest, InitIsGoneAfterTheEntryReturns) {
  EXPECT_DEATH(callTheEntryAgain(),
               "SIGSEGV at 0x[0-9a-f]+ \\[image offset 0x4000 in INIT, discarded after DriverEntry\\].* in "
               "DriverEntry \\(image offset 0x4000\\)");
}

TEST(ImageFaultDeathTest, APoolBlockEndsAtAnInaccessiblePage) {
  EXPECT_DEATH(writePastABlock(),
               "touching 0x[0-9a-f]+ \\[live pool block of 24 bytes at 0x[0-9a-f]+, byte 24, past its end\\]");
}

TEST(ImageFaultDeathTest, AFreedPoolBlockIsInaccessible) {
  EXPECT_DEATH(writeToAFreedBlock(), "\\[freed pool block of 64 bytes at 0x[0-9a-f]+, byte 0\\]");
}

}  // namespace
}  // namespace tq::image
