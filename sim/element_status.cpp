// SPDX-License-Identifier: Apache-2.0
// READ ELEMENT STATUS and the two INITIALIZE ELEMENT STATUS commands.
#include <algorithm>
#include <string>

#include "sim/command.h"

namespace tq::sim {
namespace {

constexpr std::size_t kReportHeaderLength = 8;
constexpr std::size_t kPageHeaderLength = 8;
constexpr std::size_t kBaseDescriptorLength = 12;
constexpr std::size_t kVolumeTagLength = 36;
constexpr std::size_t kVolumeIdentifierLength = 32;
constexpr std::size_t kIdentifierHeaderLength = 4;
constexpr std::uint8_t kCodeSetAscii = 0x02;
constexpr std::uint8_t kIdentifierTypeVendor = 0x01;

// CDB fields of READ ELEMENT STATUS.
constexpr std::size_t kTypeByte = 1;
constexpr unsigned kVoltagBit = 4;
// The type code shares byte 1 with VOLTAG: 14h asks for volume tags (bit 4) and for type code 4.
constexpr std::uint8_t kTypeCodeMask = 0x0F;
constexpr std::size_t kStartAt = 2;
constexpr std::size_t kCountAt = 4;
constexpr std::size_t kDvcidByte = 6;
constexpr unsigned kDvcidBit = 0;

// The fields of the data, by the offsets of their first bytes, and their bits:
// the names the driver reads them by (driver/element_status.cpp).
namespace data_header {
constexpr std::size_t kFirstAddress = 0;  // the lowest address reported
constexpr std::size_t kElementsAvailable = 2;
constexpr std::size_t kByteCount = 5;  // of the pages that follow
}  // namespace data_header

namespace page_header {
constexpr std::size_t kTypeCode = 0;
constexpr std::size_t kFlags = 1;
constexpr std::size_t kDescriptorLength = 2;
constexpr std::size_t kByteCount = 5;  // of the page's descriptors
}  // namespace page_header
constexpr unsigned kPvoltagBit = 7;  // page_header::kFlags

namespace descriptor {
constexpr std::size_t kAddress = 0;
constexpr std::size_t kFlags = 2;
constexpr std::size_t kAsc = 4;
constexpr std::size_t kAscq = 5;
constexpr std::size_t kBus = 6;  // of data transfer elements
constexpr std::size_t kTargetId = 7;
constexpr std::size_t kSource = 9;
constexpr std::size_t kSourceAddress = 10;
constexpr std::size_t kVolumeTag = 12;  // after the status bytes, when the page holds tags
}  // namespace descriptor
constexpr unsigned kFullBit = 0;  // descriptor::kFlags
constexpr unsigned kImpExpBit = 1;
constexpr unsigned kExceptBit = 2;
constexpr unsigned kAccessBit = 3;
constexpr unsigned kExEnabBit = 4;
constexpr unsigned kInEnabBit = 5;
constexpr unsigned kLuValidBit = 4;  // descriptor::kBus
constexpr unsigned kIdValidBit = 5;
constexpr std::uint8_t kLunMask = 0x07;
constexpr unsigned kInvertBit = 6;  // descriptor::kSource
constexpr unsigned kSValidBit = 7;

// What the reply will carry once readElementStatus has weighed the CDB bits against the
// configuration; volumeTags can be false although VOLTAG was set.
struct ReportOptions {
  bool volumeTags;
  bool deviceIds;
};

// The drive's place among the drives, across every run of their addresses.
std::size_t driveIndex(const LibraryConfig& config, const Element& element) {
  std::size_t before = 0;
  for (const ElementRange& run : config.ranges(ElementType::DataTransfer)) {
    if (element.address >= run.first && element.address - run.first < run.count) {
      return before + static_cast<std::size_t>(element.address - run.first);
    }
    before += run.count;
  }
  return before;
}

// Vendor (8) + product (16) + serial: the T10 vendor identification form.
std::string driveIdentifier(const LibraryConfig& config, const Element& element) {
  const DriveIdentity drive = config.drive(driveIndex(config, element));
  using scsi::identification::kProductLength, scsi::identification::kVendorLength;
  std::string id = drive.vendor.substr(0, kVendorLength);
  id.resize(kVendorLength, ' ');
  id += drive.product.substr(0, kProductLength);
  id.resize(kVendorLength + kProductLength, ' ');
  return id + drive.serial;
}

std::uint8_t statusFlags(const Element& element) {
  std::uint8_t flags = 0;
  if (element.full()) flags |= bitOf(kFullBit);
  if (element.exception) flags |= bitOf(kExceptBit);
  switch (element.type) {
    case ElementType::Storage:
    case ElementType::DataTransfer:
      flags |= bitOf(kAccessBit);
      break;
    case ElementType::ImportExport:
      flags |= bitOf(kExEnabBit);
      flags |= bitOf(kInEnabBit);
      if (!element.open) flags |= bitOf(kAccessBit);
      if (element.full() && element.medium->imported) flags |= bitOf(kImpExpBit);
      break;
    default:
      break;
  }
  if (element.inaccessible) flags &= static_cast<std::uint8_t>(~bitOf(kAccessBit));
  return flags;
}

void putDescriptor(std::vector<std::uint8_t>& out, const LibraryConfig& config, const Element& element,
                   const ReportOptions& options, std::size_t identifierRoom) {
  const std::size_t at = out.size();
  out.resize(at + kBaseDescriptorLength, 0);
  std::span<std::uint8_t> d = std::span(out).subspan(at);
  putBe16(d, descriptor::kAddress, element.address);
  d[descriptor::kFlags] = statusFlags(element);
  if (element.exception) {
    d[descriptor::kAsc] = element.exception->asc;
    d[descriptor::kAscq] = element.exception->ascq;
  }
  if (element.type == ElementType::DataTransfer) {
    const DriveIdentity drive = config.drive(driveIndex(config, element));
    std::uint8_t& bus = d[descriptor::kBus];
    if (drive.busAddress) {
      bus |= bitOf(kIdValidBit);
      d[descriptor::kTargetId] = *drive.busAddress;
    }
    if (drive.lun) bus = static_cast<std::uint8_t>(bus | bitOf(kLuValidBit) | (*drive.lun & kLunMask));
  }
  if (element.full()) {
    const Medium& medium = *element.medium;
    std::uint8_t& source = d[descriptor::kSource];
    if (medium.source) {
      source |= bitOf(kSValidBit);
      putBe16(d, descriptor::kSourceAddress, *medium.source);
    }
    if (medium.inverted) source |= bitOf(kInvertBit);
  }
  if (options.volumeTags) {
    // 32 bytes of identifier, space padded, then 2 reserved bytes and the volume sequence number 0.
    const std::size_t tagAt = at + descriptor::kVolumeTag;
    out.resize(tagAt + kVolumeTagLength, 0);
    if (element.full() && !element.medium->tag.empty()) {
      const std::string& tag = element.medium->tag;
      auto field = out.begin() + static_cast<std::ptrdiff_t>(tagAt);
      std::fill_n(field, kVolumeIdentifierLength, ' ');
      std::copy(tag.begin(), tag.end(), field);
    }
  }
  if (options.deviceIds && element.type == ElementType::DataTransfer) {
    const std::string id = driveIdentifier(config, element);
    out.push_back(kCodeSetAscii);
    out.push_back(kIdentifierTypeVendor);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(id.size()));
    out.insert(out.end(), id.begin(), id.end());
    out.resize(out.size() + identifierRoom - id.size(), 0);
  }
}

// All descriptors of one page share one length, so the identifier room is the longest identifier.
std::size_t identifierRoom(const LibraryConfig& config, std::span<const Element* const> elements,
                           const ReportOptions& options) {
  std::size_t room = 0;
  if (!options.deviceIds) return room;
  for (const Element* element : elements) {
    if (element->type == ElementType::DataTransfer) room = std::max(room, driveIdentifier(config, *element).size());
  }
  return room;
}

// Must add the same parts under the same conditions as putDescriptor, because the page header
// announces this length. A drive with a volume tag and a 36-byte identifier takes 12 + 36 + 4 + 36
// = 88 bytes.
std::size_t descriptorLength(ElementType type, const ReportOptions& options, std::size_t room) {
  std::size_t length = kBaseDescriptorLength;
  if (options.volumeTags) length += kVolumeTagLength;
  if (options.deviceIds && type == ElementType::DataTransfer) length += kIdentifierHeaderLength + room;
  return length;
}

// One page: header plus the descriptors of a run of elements of the same type.
void putPage(std::vector<std::uint8_t>& out, const LibraryConfig& config, std::span<const Element* const> elements,
             const ReportOptions& options) {
  const ElementType type = elements.front()->type;
  const std::size_t room = identifierRoom(config, elements, options);
  const std::size_t length = descriptorLength(type, options, room);
  const std::size_t at = out.size();
  out.resize(at + kPageHeaderLength, 0);
  const std::span<std::uint8_t> header = std::span(out).subspan(at);
  header[page_header::kTypeCode] = static_cast<std::uint8_t>(type);
  header[page_header::kFlags] = options.volumeTags ? bitOf(kPvoltagBit) : 0;
  // A faulty firmware states a length off the descriptors it sends.
  putBe16(header, page_header::kDescriptorLength,
          static_cast<std::uint32_t>(static_cast<int>(length) + config.descriptorLengthError));
  putBe24(header, page_header::kByteCount, static_cast<std::uint32_t>(length * elements.size()));
  for (const Element* element : elements) putDescriptor(out, config, *element, options, room);
}

// The elements a READ ELEMENT STATUS selects: of the requested type (all types
// for code 0), from the starting address on, in report order, at most `limit`.
std::vector<const Element*> select(const Inventory& inventory, ElementType type, std::uint16_t start,
                                   std::size_t limit) {
  // The pointers refer to elements inside the inventory, so they are good only while it stays
  // unchanged.
  std::vector<const Element*> chosen;
  const std::span<const Element> pool = type == ElementType::All ? inventory.all() : inventory.of(type);
  for (const Element& element : pool) {
    // Tested before an element is added, so a limit of 0 selects nothing and the reply is the
    // report header alone.
    if (chosen.size() == limit) break;
    // Elements are filtered one by one because a list grouped by type need not rise in address: in
    // the default library a start of 0100h keeps storage at 1000h but drops import/export at
    // 0010h.
    if (element.address >= start) chosen.push_back(&element);
  }
  return chosen;
}

}  // namespace

Reply readElementStatus(LibraryState& state, const Cdb& cdb) {
  const std::uint8_t code = cdb[kTypeByte] & kTypeCodeMask;
  if (code > static_cast<std::uint8_t>(ElementType::DataTransfer)) return Reply::fail(illegalField(kTypeByte, 3));
  const std::uint16_t start = cdb.be16(kStartAt);
  if (state.inventory.find(start) == nullptr) {
    return Reply::fail(illegalRequest(asc::kInvalidElementAddress, kStartAt));
  }
  const bool voltag = cdb.bit(kTypeByte, kVoltagBit);
  // Without a reader there are no tags to send: the bit is refused, unless the
  // library is one of those that let it pass and report no tags.
  if (voltag && !state.config.barcodeReader && !state.config.ignoresVoltag) {
    return Reply::fail(illegalField(kTypeByte, kVoltagBit));
  }
  const bool dvcid = cdb.bit(kDvcidByte, kDvcidBit);
  if (dvcid && !state.config.deviceIdentifiers) return Reply::fail(illegalField(kDvcidByte, kDvcidBit));
  if (voltag && !dvcid && state.faults.holds(Condition::VoltagAborted)) {
    const ConditionInfo& abort = info(Condition::VoltagAborted);
    return Reply::fail(senseOf(abort.senseKey, abort.code));
  }
  const ReportOptions options{voltag && state.config.barcodeReader, dvcid};

  const std::vector<const Element*> chosen =
      select(state.inventory, static_cast<ElementType>(code), start, cdb.be16(kCountAt));
  std::vector<std::uint8_t> data(kReportHeaderLength, 0);
  for (auto first = chosen.begin(); first != chosen.end();) {
    auto last = std::find_if(first, chosen.end(), [&](const Element* e) { return e->type != (*first)->type; });
    putPage(data, state.config, std::span(first, last), options);
    first = last;
  }
  // Pages go by type, so the lowest address reported need not be the first one.
  const auto lowest = std::min_element(chosen.begin(), chosen.end(),
                                       [](const Element* a, const Element* b) { return a->address < b->address; });
  putBe16(data, data_header::kFirstAddress, lowest == chosen.end() ? 0 : (*lowest)->address);
  putBe16(data, data_header::kElementsAvailable, static_cast<std::uint32_t>(chosen.size()));
  putBe24(data, data_header::kByteCount, static_cast<std::uint32_t>(data.size() - kReportHeaderLength));
  return Reply::withData(std::move(data));
}

// The inventory is always known exactly, so a rescan finds nothing new.
// The robot scans every element.
Reply initializeElementStatus(LibraryState& state, const Cdb&) {
  return Reply::worked(RobotWork::Inventory, state.inventory.all().size());
}

// From the starting element on, at most NUMBER OF ELEMENTS of them; without RANGE, all of them.
Reply initializeElementStatusWithRange(LibraryState& state, const Cdb& cdb) {
  constexpr std::size_t kRangeByte = 1;
  constexpr unsigned kRangeBit = 0;
  constexpr std::size_t kNumberAt = 6;
  const std::size_t all = state.inventory.all().size();
  if (!cdb.bit(kRangeByte, kRangeBit)) return Reply::worked(RobotWork::Inventory, all);
  const Element* start = state.inventory.find(cdb.be16(kStartAt));
  if (start == nullptr) return Reply::fail(illegalRequest(asc::kInvalidElementAddress, kStartAt));
  const std::size_t after = all - state.inventory.indexOf(*start);
  return Reply::worked(RobotWork::Inventory, std::min<std::size_t>(cdb.be16(kNumberAt), after));
}

}  // namespace tq::sim
