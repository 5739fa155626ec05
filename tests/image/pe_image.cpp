// SPDX-License-Identifier: Apache-2.0
#include "tests/image/pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace tq::image {
namespace {

// Both the unit of mprotect and the only section alignment accepted, so that two sections never
// share a page and its protection.
constexpr std::uint32_t PageSize = 0x1000;

// Offsets of the fields the loader reads, from the PE/COFF format.
constexpr std::uint32_t DosMagic = 0x5A4D;  // "MZ"
constexpr std::uint32_t PeHeaderPointerOffset = 0x3C;
constexpr std::uint32_t PeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint32_t FileHeaderSize = 20;
constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint16_t MachineI386 = 0x014C;
constexpr std::uint16_t OptionalMagicPe32 = 0x010B;
constexpr std::uint16_t FileRelocationsStripped = 0x0001;

// These structs are filled by copying raw bytes from the file, so member order and sizes must
// match the format; the size assertions guard against padding.
struct FileHeader {
  std::uint16_t machine, sectionCount;
  std::uint32_t timeDateStamp, symbolTable, symbolCount;
  std::uint16_t optionalHeaderSize, characteristics;
};
static_assert(sizeof(FileHeader) == FileHeaderSize);

struct DataDirectory {
  std::uint32_t offset, size;
};

// The PE32 optional header up to its data directories.
struct OptionalHeader {
  std::uint16_t magic;
  std::uint8_t linkerMajor, linkerMinor;
  std::uint32_t codeSize, dataSize, bssSize, entryPoint, codeBase, dataBase, imageBase;
  std::uint32_t sectionAlignment, fileAlignment;
  std::uint16_t versions[6];
  std::uint32_t win32Version, imageSize, headersSize, checkSum;
  std::uint16_t subsystem, dllCharacteristics;
  std::uint32_t stackReserve, stackCommit, heapReserve, heapCommit, loaderFlags, directoryCount;
};
static_assert(sizeof(OptionalHeader) == 96);

struct SectionHeader {
  char name[8];
  std::uint32_t virtualSize, virtualAddress, rawSize, rawPointer, relocationPointer, lineNumberPointer;
  std::uint16_t relocationCount, lineNumberCount;
  std::uint32_t characteristics;
};
static_assert(sizeof(SectionHeader) == SectionHeaderSize);

// The lookup table and the address table run in parallel: entry n of the first names the function
// whose address goes into slot n of the second.
struct ImportDescriptor {
  std::uint32_t lookupTable, timeDateStamp, forwarderChain, moduleName, addressTable;
};

// The size counts this header as well as the 16-bit entries that follow it.
struct RelocationBlock {
  std::uint32_t page, size;
};

constexpr std::uint32_t OrdinalImport = 0x80000000;
constexpr std::uint32_t NoForwarders = 0xFFFFFFFF;
constexpr std::uint16_t RelocationAbsolute = 0;  // padding
constexpr std::uint16_t RelocationHighLow = 3;   // a 32-bit address

// What the loader does with each data directory, by index.
enum class Directory { Ignored, Imports, Relocations, Refused };
struct DIRECTORY_RULE {
  const char* name;
  Directory rule;
};
// Indexed by the directory's number in the optional header, so the order is fixed, and the
// constructor reads no more than these 16. The import address table can be ignored because
// bindImports() reaches it through the descriptors.
constexpr DIRECTORY_RULE directoryRules[] = {
    {"export table", Directory::Ignored},         {"import table", Directory::Imports},
    {"resource table", Directory::Ignored},       {"exception table", Directory::Refused},
    {"certificate table", Directory::Ignored},    {"base relocation table", Directory::Relocations},
    {"debug data", Directory::Ignored},           {"architecture data", Directory::Refused},
    {"global pointer", Directory::Refused},       {"thread-local storage", Directory::Refused},
    {"load configuration", Directory::Refused},   {"bound imports", Directory::Refused},
    {"import address table", Directory::Ignored}, {"delay-load imports", Directory::Refused},
    {"runtime descriptor", Directory::Refused},   {"reserved directory", Directory::Refused},
};

[[noreturn]] void refuse(const std::string& why) { throw LoadRefused("image refused: " + why); }

template <typename T>
T readFile(std::span<const std::uint8_t> file, std::uint64_t offset, const char* what) {
  // The 64-bit offset keeps the sum from wrapping: 0xFFFFFFFE plus 4 is 0x100000002, past the end,
  // and not 2.
  if (offset + sizeof(T) > file.size()) refuse(std::string(what) + " lies past the end of the file");
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// Rounds up to whole pages: 0 stays 0, 1 becomes 0x1000 and 0x1001 becomes 0x2000.
std::uint32_t pagesOf(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + PageSize - 1) / PageSize * PageSize);
}

int protectionOf(std::uint32_t characteristics) {
  int protection = PROT_NONE;
  if (characteristics & SectionRead) protection |= PROT_READ;
  if (characteristics & SectionWrite) protection |= PROT_WRITE;
  // Executable sections are made readable as well, whether or not they ask for it.
  if (characteristics & SectionExecute) protection |= PROT_EXEC | PROT_READ;
  return protection;
}

}  // namespace

// The # flag puts 0x before nonzero values only, so zero reads as a bare 0.
std::string hexText(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
  return text;
}

// A name in the image, which must end inside it.
std::string PeImage::nameAt(std::uint32_t offset) const {
  const char* start = at<const char>(offset);
  // at() has refused an offset beyond the image, so the subtraction cannot wrap and the search
  // stays within the mapping.
  const void* end = std::memchr(start, 0, size_ - offset);
  if (end == nullptr) refuse("name at " + hexText(offset) + " runs past the end of the image");
  return std::string(start, static_cast<const char*>(end));
}

template <typename T>
T* PeImage::at(std::uint32_t offset, std::uint32_t count) const {
  // Computed in 64 bits, since a 32-bit sum could wrap back into the image: 0xFFFFFFF0 plus 8
  // words of 4 bytes would come out as 0x10.
  if (std::uint64_t{offset} + std::uint64_t{count} * sizeof(T) > size_) {
    refuse("reference to " + hexText(offset) + " lies outside the image");
  }
  return reinterpret_cast<T*>(base_ + offset);
}

// Headers and section table are checked against the file before anything is mapped; only then are
// the contents copied, relocated, bound to the host and given their final protection. Any failure
// throws LoadRefused, so no half-loaded image exists.
PeImage::PeImage(std::span<const std::uint8_t> file, std::span<const ImportBinding> bindings) {
  if (readFile<std::uint16_t>(file, 0, "the DOS header") != DosMagic) refuse("no DOS header");
  const auto pe = readFile<std::uint32_t>(file, PeHeaderPointerOffset, "the DOS header");
  if (readFile<std::uint32_t>(file, pe, "the PE signature") != PeSignature) refuse("no PE signature");
  const auto header = readFile<FileHeader>(file, pe + 4, "the file header");
  if (header.machine != MachineI386) refuse("machine " + hexText(header.machine) + ", not i386 (0x14c)");
  if (header.optionalHeaderSize < sizeof(OptionalHeader)) refuse("no PE32 optional header");
  const std::uint64_t optionalOffset = pe + 4 + FileHeaderSize;
  const auto optional = readFile<OptionalHeader>(file, optionalOffset, "the optional header");
  if (optional.magic != OptionalMagicPe32) refuse("optional header magic " + hexText(optional.magic) + ", not PE32");
  if (optional.sectionAlignment != PageSize) {
    refuse("section alignment " + hexText(optional.sectionAlignment) + ": sections must start on pages of their own");
  }
  if (header.characteristics & FileRelocationsStripped) refuse("relocations stripped: the image loads only at its base");
  // Headers no larger than the image are what lets the copy into the mapping below stay within it.
  if (optional.imageSize == 0 || optional.headersSize == 0 || optional.headersSize > optional.imageSize) {
    refuse("image size " + hexText(optional.imageSize) + " with headers of " + hexText(optional.headersSize));
  }
  preferredBase_ = optional.imageBase;
  entryOffset_ = optional.entryPoint;
  headersSize_ = optional.headersSize;
  // From here on the size is in whole pages; it is the length mapped and unmapped and the limit
  // at() checks against.
  size_ = pagesOf(optional.imageSize);

  const std::uint32_t directoryCount = std::min<std::uint32_t>(optional.directoryCount, 16);
  // Without this, a directory count too large for the header would have section headers read as
  // directories.
  if (header.optionalHeaderSize < sizeof(OptionalHeader) + directoryCount * sizeof(DataDirectory)) {
    refuse("data directories larger than the optional header");
  }
  for (std::uint32_t index = 0; index < directoryCount; ++index) {
    const auto directory = readFile<DataDirectory>(
        file, optionalOffset + sizeof(OptionalHeader) + index * sizeof(DataDirectory), "a data directory");
    // An empty directory counts as absent, so a refused kind matters only when the image really
    // has one.
    if (directory.size == 0) continue;
    switch (directoryRules[index].rule) {
      case Directory::Ignored: break;
      case Directory::Imports: importsOffset_ = directory.offset, importsSize_ = directory.size; break;
      case Directory::Relocations: relocationsOffset_ = directory.offset, relocationsSize_ = directory.size; break;
      case Directory::Refused: refuse(std::string(directoryRules[index].name) + " is not supported");
    }
  }
  // The stripped flag tested above may be clear in an image that has no relocation table either.
  if (relocationsSize_ == 0) refuse("no base relocation table: the image loads only at its base");

  if (headersSize_ > file.size()) refuse("headers lie past the end of the file");
  const std::uint64_t sectionTable = optionalOffset + header.optionalHeaderSize;
  std::vector<SectionHeader> raws;
  // The lowest offset at which the next section may start, which forces ascending order without
  // overlap. With headers of 0x400 bytes it begins at 0x1000; a section there of 0x1800 bytes
  // takes two pages and moves it to 0x3000.
  std::uint32_t end = pagesOf(headersSize_);
  for (std::uint16_t index = 0; index < header.sectionCount; ++index) {
    const auto raw = readFile<SectionHeader>(file, sectionTable + index * SectionHeaderSize, "a section header");
    Section section;
    // A name of all eight characters has no terminating zero, so its length must be bounded.
    section.name.assign(raw.name, strnlen(raw.name, sizeof raw.name));
    section.start = raw.virtualAddress;
    // A virtual size of zero means that the size of the data in the file stands for it.
    section.size = pagesOf(raw.virtualSize != 0 ? raw.virtualSize : raw.rawSize);
    section.characteristics = raw.characteristics;
    if (section.start < end || section.start % PageSize != 0 ||
        std::uint64_t{section.start} + section.size > size_) {
      refuse("section " + section.name + " at " + hexText(section.start) + " overlaps another or leaves the image");
    }
    if ((raw.characteristics & SectionWrite) && (raw.characteristics & SectionExecute)) {
      refuse("section " + section.name + " is both writable and executable");
    }
    // Only the bytes that will be copied need to be in the file; data beyond the section's pages
    // is cut off.
    if (std::uint64_t{raw.rawPointer} + std::min(raw.rawSize, section.size) > file.size()) {
      refuse("data of section " + section.name + " lies past the end of the file");
    }
    end = section.start + section.size;
    sections_.push_back(section);
    raws.push_back(raw);
  }

  // The system picks the address, which is why relocations are required. Fresh anonymous memory is
  // zero, so whatever a section has beyond its file data starts as zero. It stays writable until
  // protect(), because relocations and imports also write to sections that end up read-only.
  void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) refuse("no room for " + hexText(size_) + " bytes");
  base_ = reinterpret_cast<std::uintptr_t>(memory);
  // When a constructor throws, the object's destructor does not run, so the mapping has to be
  // released here.
  try {
    std::memcpy(memory, file.data(), headersSize_);
    for (std::size_t index = 0; index < raws.size(); ++index) {
      const std::uint32_t copied = std::min(raws[index].rawSize, sections_[index].size);
      std::memcpy(at<std::uint8_t>(sections_[index].start, copied), file.data() + raws[index].rawPointer, copied);
    }
    relocate();
    bindImports(bindings);
    protect();
  } catch (...) {
    munmap(memory, size_);
    throw;
  }
}

PeImage::~PeImage() { munmap(reinterpret_cast<void*>(base_), size_); }

// Every 32-bit address in the image moves by the distance from the image's own
// base to where it was mapped; there is no other relocation in an i386 image.
void PeImage::relocate() {
  // The subtraction may wrap, and adding it wraps back: with a preferred base of 0x400000 and a
  // mapping at 0x300000 the delta is 0xFFF00000, and 0x401234 becomes 0x301234.
  const std::uint32_t delta = static_cast<std::uint32_t>(base_) - preferredBase_;
  std::uint32_t offset = relocationsOffset_;
  const std::uint64_t end = std::uint64_t{relocationsOffset_} + relocationsSize_;
  while (offset + sizeof(RelocationBlock) <= end) {
    const RelocationBlock block = *at<RelocationBlock>(offset);
    // A size of at least the header guarantees that the walk advances; a block of size 0 would
    // otherwise repeat forever.
    if (block.size < sizeof block || offset + block.size > end || block.size % 2 != 0) {
      refuse("base relocation block at " + hexText(offset) + " of size " + hexText(block.size));
    }
    const std::uint32_t count = (block.size - static_cast<std::uint32_t>(sizeof block)) / 2;
    const auto* entries = at<std::uint16_t>(offset + static_cast<std::uint32_t>(sizeof block), count);
    for (std::uint32_t index = 0; index < count; ++index) {
      // The top four bits are the type, the low twelve the place within the block's page: 0x3024
      // in the block for page 0x1000 is type 3 at 0x1024.
      const std::uint16_t type = static_cast<std::uint16_t>(entries[index] >> 12);
      const std::uint32_t target = block.page + (entries[index] & 0x0FFFu);
      if (type == RelocationAbsolute) continue;
      if (type != RelocationHighLow) refuse("relocation type " + std::to_string(type) + " at " + hexText(target));
      std::uint32_t* word = at<std::uint32_t>(target);
      *word += delta;
    }
    offset += block.size;
  }
}

void PeImage::bindImports(std::span<const ImportBinding> bindings) {
  std::string unresolved;
  // The directory's size only tells whether there is a table; a descriptor without module name and
  // address table ends it, and at() stops a table that lacks one.
  for (std::uint32_t offset = importsOffset_; importsSize_ != 0; offset += sizeof(ImportDescriptor)) {
    const ImportDescriptor descriptor = *at<ImportDescriptor>(offset);
    if (descriptor.moduleName == 0 && descriptor.addressTable == 0) break;
    const std::string module = nameAt(descriptor.moduleName);
    if (descriptor.timeDateStamp != 0 || (descriptor.forwarderChain != 0 && descriptor.forwarderChain != NoForwarders)) {
      refuse("bound or forwarded imports from " + module);
    }
    // Without a lookup table the address table itself holds the name entries at first. That works
    // because each entry is read before its slot is overwritten.
    const std::uint32_t lookup = descriptor.lookupTable != 0 ? descriptor.lookupTable : descriptor.addressTable;
    for (std::uint32_t index = 0;; ++index) {
      const std::uint32_t entry = *at<std::uint32_t>(lookup + index * 4);
      if (entry == 0) break;
      if (entry & OrdinalImport) refuse("import by ordinal " + std::to_string(entry & 0xFFFF) + " from " + module);
      const std::string name = nameAt(entry + 2);  // past the hint
      // Module names match in any case, function names only exactly.
      const auto binding = std::find_if(bindings.begin(), bindings.end(), [&](const ImportBinding& b) {
        return strcasecmp(b.module, module.c_str()) == 0 && name == b.name;
      });
      if (binding == bindings.end()) {
        // Collected rather than refused at once, so that a single refusal names every missing
        // import. The slot keeps its old content, but the refusal after the loop means the image
        // never runs with it.
        unresolved += (unresolved.empty() ? "" : ", ") + module + "!" + name;
        continue;
      }
      *at<std::uint32_t>(descriptor.addressTable + index * 4) =
          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(binding->address));
    }
  }
  if (!unresolved.empty()) refuse("unresolved imports: " + unresolved);
}

// Must come after the last write by the loader. Sections get what their flags ask for, the headers
// become read-only, and gaps become inaccessible so that a stray access faults.
void PeImage::protect() {
  auto protectRange = [&](std::uint32_t start, std::uint32_t length, int protection) {
    if (length != 0 && mprotect(reinterpret_cast<void*>(base_ + start), length, protection) != 0) {
      refuse("cannot protect " + hexText(start));
    }
  };
  // The end of the part already protected. It is zero only before the first section, so only the
  // stretch holding the headers gets PROT_READ; later gaps get PROT_NONE.
  std::uint32_t covered = 0;
  for (const Section& section : sections_) {
    protectRange(covered, section.start - covered, covered == 0 ? PROT_READ : PROT_NONE);
    protectRange(section.start, section.size, protectionOf(section.characteristics));
    covered = section.start + section.size;
  }
  protectRange(covered, size_ - covered, covered == 0 ? PROT_READ : PROT_NONE);
}

// To be called once the entry routine has returned, as that routine may lie in a discarded section
// itself. Calling it again does nothing more.
void PeImage::discard() {
  for (Section& section : sections_) {
    if (!(section.characteristics & SectionDiscardable) || section.discarded) continue;
    // The pages are closed, not unmapped: the addresses stay reserved, so no later mapping can
    // land there and hide a stale call, and the destructor can still release the image as one
    // piece.
    mprotect(reinterpret_cast<void*>(base_ + section.start), section.size, PROT_NONE);
    section.discarded = true;
  }
}

// Null for an address outside the image, and also for one in its headers or in a gap between
// sections.
const Section* PeImage::sectionAt(std::uintptr_t address) const {
  if (!contains(address)) return nullptr;
  const std::uintptr_t offset = address - base_;
  for (const Section& section : sections_) {
    // An offset below the section's start wraps to a huge value, so this one comparison checks
    // both ends.
    if (offset - section.start < section.size) return &section;
  }
  return nullptr;
}

// The flags of a section stay as they were after discard(), so the discarded mark has to be tested
// separately.
bool PeImage::inLiveCode(std::uintptr_t address) const {
  const Section* section = sectionAt(address);
  return section != nullptr && (section->characteristics & SectionExecute) && !section->discarded;
}

}  // namespace tq::image
