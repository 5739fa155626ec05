// SPDX-License-Identifier: Apache-2.0
// The formatters on canned records: the mtx text format line by line, the JSON
// schema, and device text that must not reach a terminal or JSON unchanged.
#include "cli/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/cli/canned.h"
#include "tests/cli/tool.h"

namespace tq::cli {
namespace {

using test::Canned;
using test::lines;
using test::padded;
using test::record;
using test::typeStatus;

// 2 drives, 3 slots, 1 import/export element: one of each case the format has.
LibraryStatus smallLibrary() {
  LibraryStatus status;
  status.device = "sim";
  // In the order transport, slot, import/export, drive. The headers are printed from these counts
  // and not from the records, so a test that changes one must think of the other.
  status.counts = {1, 3, 1, 2};
  // Later tests reach into this list by position: 1 is the slots, 2 the import/export element and
  // 3 the drives. Keep the order when adding to it.
  status.types.push_back(typeStatus(ChangerTransport, {{ChangerTransport, 0}}));
  status.types.push_back(typeStatus(
      ChangerSlot,
      {{ChangerSlot, 0, true, "TQ0001"}, {ChangerSlot, 1, false}, {ChangerSlot, 2, true}}));  // full, label unreadable
  status.types.push_back(typeStatus(ChangerIEPort, {{ChangerIEPort, 0, true, "TQ0009"}}));
  // The first drive was loaded from slot:1, which the mtx text calls Storage Element 2, because it
  // numbers slots from 1.
  status.types.push_back(typeStatus(
      ChangerDrive, {{ChangerDrive, 0, true, "TQ0002", CHANGER_ELEMENT{ChangerSlot, 1}}, {ChangerDrive, 1, false}}));
  return status;
}

// Goes through the written text and back, so a document that is not valid JSON throws here before
// any field is compared.
Json parsedStatus(const LibraryStatus& status) { return Json::parse(statusJsonText(status)); }

TEST(MtxFormat, PrintsEveryKindOfLineExactly) {
  // Drives come first and count from 0, though they are last in the status; the transport has no
  // line. Storage elements count from 1, with the import/export element after the 3 slots as
  // number 4, and the header's 4 Slots include it. Drives write "VolumeTag = " and slots
  // "VolumeTag=", and a full slot without a label keeps the space after Full. Scripts that parse
  // mtx depend on such details.
  const std::vector<std::string> expected = {
      "  Storage Changer sim:2 Drives, 4 Slots ( 1 Import/Export )",
      "Data Transfer Element 0:Full (Storage Element 2 Loaded):VolumeTag = " + padded("TQ0002"),
      "Data Transfer Element 1:Empty",
      "      Storage Element 1:Full :VolumeTag=" + padded("TQ0001"),
      "      Storage Element 2:Empty",
      "      Storage Element 3:Full ",
      "      Storage Element 4 IMPORT/EXPORT:Full :VolumeTag=" + padded("TQ0009"),
  };
  EXPECT_EQ(lines(statusMtx(smallLibrary())), expected);
}

TEST(MtxFormat, SourceNumberFollowsTheSourceType) {
  struct Case {
    std::optional<CHANGER_ELEMENT> source = std::nullopt;
    const char* loaded;
  };
  // A slot's number is its own plus one; an import/export element's comes after the slots, here 3
  // + 0 + 1 = 4. A drive as the source, an address outside the ranges and no source at all have no
  // storage number to print.
  const Case cases[] = {
      {CHANGER_ELEMENT{ChangerSlot, 0}, "(Storage Element 1 Loaded)"},
      {CHANGER_ELEMENT{ChangerIEPort, 0}, "(Storage Element 4 Loaded)"},  // after the 3 slots
      {CHANGER_ELEMENT{ChangerDrive, 1}, "(Unknown Storage Element Loaded)"},
      {CHANGER_ELEMENT{AllElements, 0x1234}, "(Unknown Storage Element Loaded)"},
      {std::nullopt, "(Unknown Storage Element Loaded)"},
  };
  for (const Case& c : cases) {
    LibraryStatus status = smallLibrary();
    // The whole drive entry is replaced by one drive without a label, so the source is the last
    // thing on its line, the first after the header.
    status.types[3] = typeStatus(ChangerDrive, {{ChangerDrive, 0, true, nullptr, c.source}});
    EXPECT_EQ(lines(statusMtx(status)).at(1), std::string("Data Transfer Element 0:Full ") + c.loaded) << c.loaded;
  }
}

TEST(MtxFormat, TagIsItsFirst32BytesWithNulsAsSpaces) {
  LibraryStatus status = smallLibrary();
  CHANGER_ELEMENT_STATUS_EX& slot = status.types[1].records[0];
  std::memset(slot.PrimaryVolumeID, 0, sizeof slot.PrimaryVolumeID);
  // 26 letters and 6 digits fill the 32 bytes exactly, leaving no room for a terminator: the
  // formatter must stop by length and not look for a NUL.
  std::memcpy(slot.PrimaryVolumeID, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
  std::memcpy(slot.PrimaryVolumeID + 32, "6789", 4);  // beyond the tag: not printed
  EXPECT_EQ(lines(statusMtx(status)).at(3), "      Storage Element 1:Full :VolumeTag=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");

  // Clears the long label again, so that what follows "AB" is NULs, which have to come out as 30
  // spaces.
  std::memset(slot.PrimaryVolumeID, 0, sizeof slot.PrimaryVolumeID);
  std::memcpy(slot.PrimaryVolumeID, "AB", 2);
  EXPECT_EQ(lines(statusMtx(status)).at(3), "      Storage Element 1:Full :VolumeTag=" + padded("AB"));
}

TEST(MtxFormat, EmptyLibraryPrintsTheHeaderAlone) {
  LibraryStatus status;
  status.device = "sim:/tmp/x.json";
  // With no elements the counts are zeros and the header still ends its line.
  EXPECT_EQ(statusMtx(status), "  Storage Changer sim%3A/tmp/x.json:0 Drives, 0 Slots ( 0 Import/Export )\n");
}

// Scripts take the text after the header's colon for the counts: the device's own colons are escaped.
TEST(MtxFormat, HeaderEscapesTheColonsOfTheDeviceName) {
  // The percent sign is escaped as well, as %25; otherwise a device whose name really holds "%3A"
  // would look the same as one with a colon.
  const struct {
    const char* device;
    const char* printed;
  } cases[] = {
      {"sim", "sim"},
      {"/dev/sg3", "/dev/sg3"},
      {"iscsi://10.0.0.1:3260/iqn.2024-01.x:lib/1", "iscsi%3A//10.0.0.1%3A3260/iqn.2024-01.x%3Alib/1"},
      {"sim:/tmp/50%.json", "sim%3A/tmp/50%25.json"},
  };
  for (const auto& c : cases) {
    LibraryStatus status;
    status.device = c.device;
    // No records are added: the header must take its numbers from the counts alone.
    status.counts.drives = 2;
    const std::string header = lines(statusMtx(status)).at(0);
    EXPECT_EQ(header, std::string("  Storage Changer ") + c.printed + ":2 Drives, 0 Slots ( 0 Import/Export )")
        << c.device;
    // Cuts at the first colon as a script would, and must get the counts whatever the device is
    // called.
    EXPECT_EQ(header.substr(header.find(':') + 1), "2 Drives, 0 Slots ( 0 Import/Export )") << c.device;
  }
}

TEST(StatusJson, CarriesTheDocumentedFields) {
  LibraryStatus status = smallLibrary();
  CHANGER_ELEMENT_STATUS_EX& drive = status.types[3].records[0];
  // The flags tell which fields of the record count. The target id has its flag here and the
  // logical unit has none, so the document must give 5 for the one and null for the other.
  drive.Flags |= ELEMENT_STATUS_PRODUCT_DATA | ELEMENT_STATUS_ID_VALID;
  drive.TargetId = 5;
  // The trailing space is the padding of the fixed field and must be gone from the document; the
  // product, left as zeros, becomes an empty string and not null.
  std::memcpy(drive.VendorIdentification, "VOLMARA ", 8);
  std::memcpy(drive.SerialNumber, "DRV0001", 7);
  status.types[1].records[2].Flags |= ELEMENT_STATUS_EXCEPT;
  status.types[1].records[2].ExceptionCode = ERROR_LABEL_UNREADABLE;

  const Json json = parsedStatus(status);
  EXPECT_EQ(json["schema"], kJsonSchema);
  EXPECT_EQ(json["command"], "status");
  EXPECT_EQ(json["ok"], true);
  EXPECT_EQ(json["device"], "sim");
  EXPECT_EQ(json["counts"], Json({{"transport", 1}, {"slot", 3}, {"ie", 1}, {"drive", 2}}));
  // Seven is 1 transport, 3 slots, 1 import/export element and 2 drives. A failure stops the test
  // here, because indexing a const document past its end is undefined.
  ASSERT_EQ(json["elements"].size(), 7u);

  // The array follows the order of the types, so index 0 is the transport, 1 to 3 the slots, 4 the
  // import/export element, and 5 and 6 the drives.
  const Json& slot = json["elements"][1];
  EXPECT_EQ(slot["element"], "slot:0");
  EXPECT_EQ(slot["type"], "slot");
  EXPECT_EQ(slot["number"], 0);
  EXPECT_EQ(slot["full"], true);
  EXPECT_EQ(slot["volumeTag"], "TQ0001");
  EXPECT_TRUE(slot["source"].is_null());
  EXPECT_TRUE(slot["exception"].is_null());
  EXPECT_EQ(slot["flags"], Json({"ELEMENT_STATUS_FULL", "ELEMENT_STATUS_ACCESS", "ELEMENT_STATUS_PVOLTAG"}));

  // A slot can be full and still have no tag. Null says the label is not known, and the exception
  // says why.
  const Json& unreadable = json["elements"][3];
  EXPECT_TRUE(unreadable["volumeTag"].is_null());
  EXPECT_EQ(unreadable["exception"], Json({{"code", 1}, {"name", "ERROR_LABEL_UNREADABLE"}}));

  const Json& loaded = json["elements"][5];
  EXPECT_EQ(loaded["element"], "drive:0");
  EXPECT_EQ(loaded["source"], "slot:1");
  EXPECT_EQ(loaded["targetId"], 5);
  EXPECT_TRUE(loaded["lun"].is_null());
  EXPECT_EQ(loaded["identity"], Json({{"vendor", "VOLMARA"}, {"product", ""}, {"serial", "DRV0001"}}));
  // The second drive has no product data flag, so its identity is null as a whole and not an
  // object of empty strings.
  EXPECT_TRUE(json["elements"][6]["identity"].is_null());
}

// Libraries whose --json status documents were recorded, byte for byte, from the
// tool as it was when it built the whole document in memory before printing it
// (tests/cli/golden/status-NAME.json): the written document must not differ.
struct GoldenLibrary {
  const char* name;
  // A function and not a finished library, so that nothing is built until a test asks, and each
  // output gets a fresh copy.
  LibraryStatus (*build)();
};

LibraryStatus everyField() {
  LibraryStatus status = smallLibrary();
  CHANGER_ELEMENT_STATUS_EX& drive = status.types[3].records[0];
  // With every bit set, no field is held back by its flag, and bits without a name have to be
  // dealt with too.
  drive.Flags = 0xFFFFFFFF;  // every flag, known or not
  drive.ExceptionCode = 0x1234;  // an exception without a name
  drive.TargetId = 5;
  drive.Lun = 2;
  drive.SrcElementAddress = {AllElements, 4660};
  std::memcpy(drive.VendorIdentification, "VOLMARA ", 8);
  // 13 bytes take the terminator along with the 12 characters. The backslash and the quotes must
  // be escaped in JSON but not in the table.
  std::memcpy(drive.ProductIdentification, "TQ 6000\\ \"x\"", 13);
  // A control byte, DEL and a letter of two UTF-8 bytes, which the JSON and the terminal text
  // treat differently.
  std::memcpy(drive.SerialNumber, "DRV\x01\x7F\xC3\xA9", 7);
  CHANGER_ELEMENT_STATUS_EX& slot = status.types[1].records[0];
  // Ends in 0xFF, which is never valid in UTF-8, so JSON cannot carry it as it is.
  std::memcpy(slot.PrimaryVolumeID, "T\"Q\\1\t\xFF", 7);
  slot.Flags |= ELEMENT_STATUS_EXCEPT | ELEMENT_STATUS_INVERT | ELEMENT_STATUS_LUN_VALID;
  slot.ExceptionCode = ERROR_INIT_STATUS_NEEDED;
  status.types[1].records[1].Flags = 0;  // not even accessible
  return status;
}

LibraryStatus noElements() {
  LibraryStatus status;
  status.device = "iscsi://127.0.0.1:3260/iqn.2024-01.local.tqchanger:lib/1";
  status.volumeTags = false;
  return status;
}

// A device name is the user's own text: quotes, control bytes, UTF-8 and bytes that are not UTF-8.
LibraryStatus oddDeviceName() {
  LibraryStatus status = smallLibrary();
  status.device = "sim:/tmp/\"lib\"\\\n\t\x01\x7F caf\xC3\xA9 \xFF\xFE.json";
  // The counts are left alone, so the document still speaks of slots and a transport for which it
  // lists no elements.
  status.types.erase(status.types.begin(), status.types.begin() + 3);  // --type drive
  status.types.push_back(typeStatus(ChangerIEPort, {}));                 // a type with no records
  return status;
}

// Every combination of the fields that vary, over a few hundred elements.
LibraryStatus generated() {
  LibraryStatus status;
  status.device = "sim";
  status.counts = {2, 300, 4, 6};
  const std::pair<ELEMENT_TYPE, std::uint32_t> types[] = {
      {ChangerTransport, 2}, {ChangerSlot, 300}, {ChangerIEPort, 4}, {ChangerDrive, 6}};
  // A fixed start makes the run repeatable: the recorded files hold exactly these values, so a
  // change to the seed, the steps or the order of the types calls for recording them again.
  // Unsigned arithmetic wraps without undefined behaviour.
  unsigned seed = 1;
  for (const auto& [type, count] : types) {
    TypeStatus read{type, {}};
    for (std::uint32_t i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      CHANGER_ELEMENT_STATUS_EX r{};
      r.Element = {type, i};
      // The fields take different bits of one number. The first seed is 1103527590, or 0x41C67EA6:
      // its upper half, 16838, modulo 300 gives source number 38, the target id is 0x1C and the
      // logical unit 0x41.
      r.Flags = (seed >> 4) & 0x30C0F07F;
      // A tag is written just where the flag announces it, for instance TQ00007 for number 7;
      // elsewhere the field stays zero.
      if ((r.Flags & ELEMENT_STATUS_PVOLTAG) != 0) {
        std::snprintf(reinterpret_cast<char*>(r.PrimaryVolumeID), sizeof r.PrimaryVolumeID, "TQ%05u", i);
      }
      r.ExceptionCode = (seed >> 8) % 3 == 0 ? ERROR_SLOT_NOT_PRESENT : ERROR_TRAY_MALFUNCTION;
      // Modulo 5 reaches the four kinds of element and AllElements. The number goes up to 299
      // whatever the kind, so many sources lie outside the library, such as drive 200 of 6, and
      // the formatters must cope with them.
      r.SrcElementAddress = {static_cast<ELEMENT_TYPE>((seed >> 12) % 5), (seed >> 16) % 300};
      r.TargetId = static_cast<UCHAR>(seed >> 20);
      r.Lun = static_cast<UCHAR>(seed >> 24);
      if (type == ChangerDrive) std::snprintf(reinterpret_cast<char*>(r.SerialNumber), sizeof r.SerialNumber, "S%u", i);
      read.records.push_back(r);
    }
    status.types.push_back(std::move(read));
  }
  return status;
}

// Two tests go through this list, so a new entry needs three recorded files: status-NAME with
// .json, .table and .mtx.
constexpr GoldenLibrary kGoldenLibraries[] = {
    {"small", smallLibrary}, {"every-field", everyField}, {"no-elements", noElements},
    {"odd-device-name", oddDeviceName}, {"generated", generated},
};

std::filesystem::path goldenPath(const char* name, const char* extension = ".json") {
  return std::filesystem::path(TQ_GOLDEN_DIR) / (std::string("status-") + name + extension);
}

// The first line where two documents part, for a failure message.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> want = lines(expected), got = lines(actual);
  // Runs to the end of the longer text, with "(end)" for the one that has run out, so a document
  // cut short is reported at its first missing line.
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string a = i < want.size() ? want[i] : "(end)", b = i < got.size() ? got[i] : "(end)";
    if (a != b) return "line " + std::to_string(i + 1) + ": expected\n  " + a + "\nwritten\n  " + b;
  }
  // Reached when the texts differ but their lines do not, as when the last line end is missing.
  return "same lines, different line ends";
}

TEST(StatusJson, WritesTheRecordedDocumentsByteForByte) {
  for (const GoldenLibrary& library : kGoldenLibraries) {
    const std::string expected = test::readFile(goldenPath(library.name));
    ASSERT_FALSE(expected.empty()) << goldenPath(library.name);
    const std::string written = statusJsonText(library.build());
    // Compared inside EXPECT_TRUE so that a failure prints the first differing line; EXPECT_EQ
    // would print both documents, and the generated one has 312 elements.
    EXPECT_TRUE(written == expected) << library.name << ": " << firstDifference(expected, written);
  }
}

// The table and the mtx text of the same libraries, recorded from the tool as it
// was when it built the table as rows of strings and the mtx text through a stream.
TEST(StatusText, WritesTheRecordedTableAndMtxTextByteForByte) {
  struct Output {
    const char* extension;
    std::string (*write)(const LibraryStatus&);
  };
  // statusTable takes a second argument with a default, and a function pointer does not carry
  // defaults, so a lambda without captures supplies the call.
  constexpr Output kOutputs[] = {{".table", [](const LibraryStatus& status) { return statusTable(status); }},
                                 {".mtx", statusMtx}};
  for (const GoldenLibrary& library : kGoldenLibraries) {
    for (const Output& output : kOutputs) {
      const std::filesystem::path path = goldenPath(library.name, output.extension);
      const std::string expected = test::readFile(path);
      ASSERT_FALSE(expected.empty()) << path;
      const std::string written = output.write(library.build());
      EXPECT_TRUE(written == expected) << path.filename() << ": " << firstDifference(expected, written);
    }
  }
}

TEST(StatusJson, SourceOutsideEveryRangeKeepsTheLibrarysAddress) {
  LibraryStatus status = smallLibrary();
  // 4660 is 1234h, written in decimal. JSON keeps the address for the reader, where the mtx text
  // has just "Unknown Storage Element" for the same source.
  status.types[3] = typeStatus(ChangerDrive, {{ChangerDrive, 0, true, nullptr, CHANGER_ELEMENT{AllElements, 4660}}});
  EXPECT_EQ(parsedStatus(status)["elements"][5]["source"], "address:4660");
}

// What a library sends reaches a terminal escaped, and JSON as it was sent.
TEST(DeviceText, ControlBytesAreShownEscapedAndKeptInJson) {
  LibraryStatus status = smallLibrary();
  status.device = "sim:\x1b]0;x\x07.json";
  CHANGER_ELEMENT_STATUS_EX& drive = status.types[3].records[0];
  // Six bytes, exactly over the six of TQ0001: an escape sequence that clears a screen, then 0x9B,
  // which some terminals take as the start of a sequence by itself.
  std::memcpy(status.types[1].records[0].PrimaryVolumeID, "T\x1B[2J\x9B", 6);
  std::memcpy(drive.SerialNumber, "S\r1", 3);
  EXPECT_EQ(volumeTag(status.types[1].records[0]), "T\\x1b[2J\\x9b");
  const std::vector<std::string> table = lines(statusTable(status));
  EXPECT_EQ(table.at(0), "sim:\\x1b]0;x\\x07.json: 1 transport, 3 slots, 1 import/export element, 2 drives");
  EXPECT_EQ(table.at(3), "slot:0       full   T\\x1b[2J\\x9b");
  EXPECT_EQ(table.at(7), "drive:0      full   TQ0002        slot:1  serial S\\x0d1");
  const std::vector<std::string> mtx = lines(statusMtx(status));
  // The mtx header writes control bytes with a percent sign, like its colons, while the tags below
  // it use the backslash form.
  EXPECT_EQ(mtx.at(0), "  Storage Changer sim%3A%1B]0;x%07.json:2 Drives, 4 Slots ( 1 Import/Export )");
  // The tag is filled up to 32 by its own bytes and not by what is shown: 6 bytes were sent, so 26
  // spaces follow although the escapes take more room.
  EXPECT_EQ(mtx.at(3), "      Storage Element 1:Full :VolumeTag=T\\x1b[2J\\x9b" + std::string(26, ' '));
  const Json json = parsedStatus(status);
  EXPECT_EQ(json["device"], status.device);
  // JSON text must be UTF-8, so the lone 0x9B becomes U+FFFD, written EF BF BD, while the valid
  // ESC survives.
  EXPECT_EQ(json["elements"][1]["volumeTag"], "T\x1B[2J\xEF\xBF\xBD") << "0x9B is not UTF-8: it is replaced";
  EXPECT_EQ(json["elements"][5]["identity"]["serial"], "S\r1");
}

TEST(DeviceText, TheIdentityIsShownEscapedAndKeptInJson) {
  CHANGER_PRODUCT_DATA product{};
  std::memcpy(product.VendorId, "V\x1b[31m  ", 8);
  // The line feed comes before the padding. Only the spaces may be trimmed, so it must still be
  // there in the table, as \x0a, and in JSON.
  std::memcpy(product.ProductId, "LIB\n            ", 16);
  std::memcpy(product.Revision, "0100", 4);
  std::memcpy(product.SerialNumber, "  S\x08N", 6);
  // Type 8 is the SCSI code for a medium changer.
  product.DeviceType = 8;
  const std::vector<std::string> table = lines(productTable({product}));
  EXPECT_EQ(table.at(0), "vendor       V\\x1b[31m");
  EXPECT_EQ(table.at(1), "product      LIB\\x0a");
  EXPECT_EQ(table.at(3), "serial       S\\x08N");
  const std::vector<std::string> listed = lines(foundChangersTable({{"/dev/sg\x1b", {product}}}));
  // The six spaces after 0100 are the column's width; the two that the serial number began with
  // have been trimmed.
  EXPECT_EQ(listed.at(1), "/dev/sg\\x1b  V\\x1b[31m  LIB\\x0a  0100      S\\x08N  no");
  const Json json = productJson({product});
  EXPECT_EQ(json["vendor"], "V\x1b[31m");
  EXPECT_EQ(json["product"], "LIB\n");
  EXPECT_EQ(json["serial"], "S\bN");
}

TEST(DeviceText, PrintableEscapesOnceAndOnlyWhatATerminalWouldRead) {
  // A backslash passes unchanged, which is what makes escaping twice harmless. The price is that a
  // text really holding the characters \x09 looks like an escaped tab.
  EXPECT_EQ(printable("TQ0001 \"a\\b\" ~"), "TQ0001 \"a\\b\" ~");
  // The length is given because the text starts with a NUL, which would otherwise end it at once.
  EXPECT_EQ(printable(std::string("\x00\x1f\x7f\x80\xff", 5)), "\\x00\\x1f\\x7f\\x80\\xff");
  EXPECT_EQ(printable(printable("a\tb")), "a\\x09b");
}

TEST(DeviceText, NamesKeepTheirCharactersWhereTheOutputTakesUtf8) {
  struct Case {
    const char* name;
    std::string text, utf8, ascii;
  };
  // Being valid UTF-8 is not enough: C2 9B encodes U+009B, a control that starts a sequence, so it
  // is escaped in both columns. Its literal is split in two because the compiler would read the 2
  // after \x9B as another hexadecimal digit. The overlong, surrogate and too large forms are
  // ill-formed UTF-8 and are escaped byte by byte.
  const Case cases[] = {
      {"ASCII", "sim:/tmp/lib.json", "sim:/tmp/lib.json", "sim:/tmp/lib.json"},
      {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9", "caf\\xc3\\xa9"},
      {"three and four bytes", "\xE2\x82\xAC\xF0\x9F\x93\xBC", "\xE2\x82\xAC\xF0\x9F\x93\xBC",
       "\\xe2\\x82\\xac\\xf0\\x9f\\x93\\xbc"},
      {"control characters", "a\x1b[2J\x7f", "a\\x1b[2J\\x7f", "a\\x1b[2J\\x7f"},
      {"a C1 control (CSI)", "a\xC2\x9B" "2J", "a\\xc2\\x9b2J", "a\\xc2\\x9b2J"},
      {"not UTF-8", "\xFF\xFE", "\\xff\\xfe", "\\xff\\xfe"},
      {"a sequence cut short", "caf\xC3", "caf\\xc3", "caf\\xc3"},
      {"an overlong slash", "\xC0\xAF", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownName(c.text, true), c.utf8) << c.name;
    EXPECT_EQ(shownName(c.text, false), c.ascii) << c.name;
    EXPECT_EQ(shownName(c.text, false), printable(c.text)) << c.name << ": without UTF-8 as printable() shows it";
    // Text already escaped must pass through unchanged, so a caller need not know whether a name
    // has been treated before.
    EXPECT_EQ(shownName(shownName(c.text, true), true), c.utf8) << c.name << ": escaped once";
  }
  LibraryStatus status = smallLibrary();
  status.device = "sim:caf\xC3\xA9\x1b.json";
  // The second argument says whether the output takes UTF-8; the table must hand it on to the
  // device name.
  EXPECT_EQ(lines(statusTable(status, true)).at(0),
            "sim:caf\xC3\xA9\\x1b.json: 1 transport, 3 slots, 1 import/export element, 2 drives");
  EXPECT_EQ(lines(statusTable(status, false)).at(0),
            "sim:caf\\xc3\\xa9\\x1b.json: 1 transport, 3 slots, 1 import/export element, 2 drives");
}

// The name of a byte in a failure message.
std::string byteName(char c) {
  char name[8];
  // The cast matters where char is signed: 0xFF would otherwise be widened to a negative int and
  // print as eight digits.
  std::snprintf(name, sizeof name, "0x%02X", static_cast<unsigned char>(c));
  return name;
}

// Each byte JSON must escape, alone in a volume tag and in a device name: the
// document still parses, and gives back the text.
TEST(StatusJson, KeepsQuotesBackslashesAndEachControlByte) {
  std::vector<char> bytes = {'"', '\\', '\x7F'};
  // Adds the 32 control bytes from 0 to 0x1F to the three above, 35 in all. The space at 0x20
  // needs no escape and ends the loop.
  for (char c = '\x00'; c < '\x20'; ++c) bytes.push_back(c);
  for (const char c : bytes) {
    LibraryStatus status = smallLibrary();
    const std::string text = std::string("A") + c + "B";
    status.device = text;
    UCHAR* tag = status.types[1].records[0].PrimaryVolumeID;
    // Blanks the old label first; the three bytes alone would leave the rest of TQ0001 behind
    // them.
    std::memset(tag, ' ', 32);
    std::memcpy(tag, text.data(), text.size());
    Json json;
    // The assignment sits inside the assertion, so a parse error is reported with the byte and the
    // document and not as a stray exception.
    ASSERT_NO_THROW(json = parsedStatus(status)) << byteName(c) << ":\n" << statusJsonText(status);
    EXPECT_EQ(json["device"], text) << byteName(c);
    // In a record's field a NUL is padding, read as a space.
    EXPECT_EQ(json["elements"][1]["volumeTag"], c == '\0' ? "A B" : text) << byteName(c);
  }
}

TEST(StatusTable, OneRowPerElementWithTheToolsNumbers) {
  const std::vector<std::string> table = lines(statusTable(smallLibrary()));
  ASSERT_EQ(table.size(), 9u);  // summary, heading, 7 elements
  EXPECT_EQ(table[0], "sim: 1 transport, 3 slots, 1 import/export element, 2 drives");
  // Finding the text at position 0 means the row starts with it; the rest of the transport's row
  // is left open here.
  EXPECT_EQ(table[2].rfind("transport:0", 0), 0u);
  EXPECT_EQ(table[3], "slot:0       full   TQ0001");
  // Without a tag the row ends after "full", with no padding behind it. The numbers count from 0,
  // unlike the storage elements of the mtx text.
  EXPECT_EQ(table[5], "slot:2       full");
  EXPECT_EQ(table[7], "drive:0      full   TQ0002      slot:1");
}

TEST(ParametersJson, DecodesCapabilityBitsIntoTypeNames) {
  GET_CHANGER_PARAMETERS parameters{};
  parameters.NumberStorageElements = 24;
  parameters.NumberDataTransferElements = 2;
  // The names come out in the document's own order, not the order combined here, and those of
  // Features1 follow those of Features0.
  parameters.Features0 = CHANGER_STATUS_NON_VOLATILE | CHANGER_BAR_CODE_SCANNER_INSTALLED;
  parameters.Features1 = CHANGER_CLEANER_OPS_NOT_SUPPORTED;
  parameters.MoveFromSlot = CHANGER_TO_SLOT | CHANGER_TO_DRIVE;
  parameters.PositionCapabilities = CHANGER_TO_SLOT | CHANGER_TO_IEPORT | CHANGER_TO_DRIVE;
  const Json json = parametersJson(parameters);
  EXPECT_EQ(json["counts"]["slot"], 24);
  EXPECT_EQ(json["counts"]["drive"], 2);
  EXPECT_EQ(json["features"], Json({"CHANGER_BAR_CODE_SCANNER_INSTALLED", "CHANGER_STATUS_NON_VOLATILE",
                                    "CHANGER_CLEANER_OPS_NOT_SUPPORTED"}));
  EXPECT_EQ(json["moveFrom"]["slot"], Json({"slot", "drive"}));
  // A type with no move bits gets an empty list and not null, so a reader can go through it
  // without a check.
  EXPECT_EQ(json["moveFrom"]["transport"], Json::array());
  EXPECT_EQ(json["positionTo"], Json({"slot", "ie", "drive"}));
}

TEST(ErrorJson, NamesStatusValueAndClass) {
  // The number 5 and the word device-error both come from the one ExitCode, so scripts may use
  // either. The value repeats the status in hexadecimal.
  const Json json = errorDocument("move", Failure(ExitCode::DeviceError, "move: full", STATUS_INVALID_DEVICE_REQUEST));
  EXPECT_EQ(json["schema"], kJsonSchema);
  EXPECT_EQ(json["ok"], false);
  EXPECT_EQ(json["error"], Json({{"exitCode", 5},
                                 {"class", "device-error"},
                                 {"status", "STATUS_INVALID_DEVICE_REQUEST"},
                                 {"value", "0xC0000010"},
                                 {"message", "move: full"}}));
  // A failure made without a status, as a transport may have, gives null and not a made-up name.
  EXPECT_TRUE(errorDocument("status", Failure(ExitCode::Transport, "x"))["error"]["status"].is_null());
}

}  // namespace
}  // namespace tq::cli
