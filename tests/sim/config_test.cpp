// SPDX-License-Identifier: Apache-2.0
// Library configurations: what is refused, and their JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim {
namespace {

// Checks which library configurations are refused and with what message, and that the JSON form
// keeps a configuration whole. Two tables drive most of it: a row of this type changes a default
// LibraryConfig that the library's constructor must then refuse with ConfigError, while a
// BadJsonCase row is JSON text whose conversion must fail with the same type. Both look for a part
// of the message only. The tests between them try layouts at the edge of what is accepted.
// Conversion from JSON also checks the finished configuration, as the overlap row of the second
// table shows.
struct InvalidCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing; each edits the
  // configuration it is handed.
  void (*change)(LibraryConfig&);
  const char* message;  // part of the error that tells the user what is wrong
  // GoogleTest finds this friend by argument lookup and prints the name for a failing case;
  // without it the parameter would show as raw bytes.
  friend void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }
};

class InvalidConfig : public ::testing::TestWithParam<InvalidCase> {};

// The configuration starts from the defaults and gets a single change, so the expected message can
// be traced to that change.
TEST_P(InvalidConfig, IsRefusedWithAClearMessage) {
  LibraryConfig config;
  GetParam().change(config);
  // Construction itself must throw: a library object with a refused configuration never comes into
  // being.
  const std::string error = test::errorOf<ConfigError>([&] { SimulatedLibrary library(config); });
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The rows lean on the default layout: transport at 0000h, storage 1000h..1017h, import/export at
// 0010h, drives 0100h..0101h. Moving ten storage elements to 0100h therefore hits both drives. A
// change of those defaults changes the expected texts here. The last argument turns the row's name
// into the test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidConfig,
    ::testing::Values(
        InvalidCase{"Overlap", [](LibraryConfig& c) { c.elements[1] = {0x0100, 10}; },
                    "storage addresses 0100h..0109h overlap data-transfer addresses 0100h..0101h"},
        InvalidCase{"TransportInsideStorage", [](LibraryConfig& c) { c.elements[0] = {0x1017, 1}; },
                    "transport addresses 1017h..1017h overlap storage"},
        InvalidCase{"PastTheLastAddress", [](LibraryConfig& c) { c.elements[1] = {0xFFF0, 17}; },
                    "storage elements from FFF0h run past address FFFFh"},
        InvalidCase{"TooManyElements",
                    [](LibraryConfig& c) {
                      // 1 + 65534 + 0 + 1 = 65536, one above the limit. The drive also shares
                      // address 0000h with the transport, which does no harm here because the test
                      // searches for the total anywhere in the error text.
                      c.elements = {{{0x0000, 1}, {0x0001, 65534}, {0x0000, 0}, {0x0000, 1}}};
                    },
                    "65536 elements; at most 65535"},
        InvalidCase{"TooManyTransports", [](LibraryConfig& c) { c.elements[0] = {0x2000, 101}; },
                    "at most 100 transport elements"},
        InvalidCase{"LongVendor", [](LibraryConfig& c) { c.identity.vendor = "NINECHARS"; },
                    "vendor identification \"NINECHARS\" is longer than 8"},
        InvalidCase{"LongProduct", [](LibraryConfig& c) { c.identity.product = std::string(17, 'P'); },
                    "product identification"},
        InvalidCase{"ControlCharacter", [](LibraryConfig& c) { c.identity.revision = "1\n"; },
                    "revision holds characters other than printable ASCII"},
        InvalidCase{"LongSerial", [](LibraryConfig& c) { c.identity.serial = std::string(33, 'S'); },
                    "serial number"},
        InvalidCase{"SerialWiderThanItsField", [](LibraryConfig& c) { c.identity.serialWidth = 11; },
                    "serial number \"TQSIM0000001\" does not fit a field of 11 characters"},
        InvalidCase{"CapabilityBits", [](LibraryConfig& c) { c.capabilities.moves[1] = 0x1E; },
                    "moves from storage uses bits above bit 3"},
        InvalidCase{"MoreDriveIdentitiesThanDrives",
                    [](LibraryConfig& c) { c.drives.resize(3, defaultDriveIdentity(0)); },
                    "3 drive identities for 2 data transfer elements"},
        InvalidCase{"DriveLun", [](LibraryConfig& c) { c.drives = {DriveIdentity{"V", "P", "S", 1, 8}}; },
                    "drive 0 LUN is above 7"},
        InvalidCase{"DriveWithoutSerial", [](LibraryConfig& c) { c.drives = {DriveIdentity{}}; },
                    "drive 0 serial is empty"},
        InvalidCase{"FurtherRunBelowTheFirst", [](LibraryConfig& c) { c.moreRanges[1] = {{0x0F00, 4}}; },
                    "a further run of storage addresses (from 0F00h) must hold elements and start at 1018h"},
        InvalidCase{"EmptyFurtherRun", [](LibraryConfig& c) { c.moreRanges[1] = {{0x2000, 0}}; },
                    "a further run of storage addresses (from 2000h) must hold elements"},
        InvalidCase{"FurtherRunOverlapsAnotherType", [](LibraryConfig& c) { c.moreRanges[0] = {{0x1010, 2}}; },
                    "transport addresses 1010h..1011h overlap storage addresses 1000h..1017h"},
        InvalidCase{"FurtherRunsCountTowardsTheTotal",
                    [](LibraryConfig& c) {
                      // Without the further run the sum is 1 + 60000 + 34 + 501 = 60536, well
                      // within the limit.
                      c.elements = {{{0x0000, 1}, {0x0001, 60000}, {0xFDE9, 34}, {0xFE0B, 501}}};
                      // Storage ends at EA60h, so this run follows directly and ends at FDE8h,
                      // just below the import/export elements. The four types now fill
                      // 0000h..FFFFh without overlap or overrun, and the total of 60536 + 5000 =
                      // 65536 is the only thing left to refuse.
                      c.moreRanges[1] = {{0xEA61, 5000}};
                    },
                    "65536 elements; at most 65535"}),
    [](const auto& test) { return std::string(test.param.name); });

// Two unrelated faults, a vendor of nine characters and a transport on the first storage address,
// must appear in one error. A validation that stopped at the first fault would pass the table
// above but fail here.
TEST(Config, EveryProblemIsListed) {
  LibraryConfig config;
  config.identity.vendor = "NINECHARS";
  config.elements[0] = {0x1000, 1};
  const std::string error = test::errorOf<ConfigError>([&] { validate(config); });
  EXPECT_NE(error.find("vendor"), std::string::npos) << error;
  EXPECT_NE(error.find("overlap"), std::string::npos) << error;
}

TEST(Config, TheLargestLibraryIsAccepted) {
  LibraryConfig config;
  // 1 + 65000 + 34 + 500 = 65535 elements without a gap. The drives start at FE0Bh and end at
  // FE0Bh + 499 = FFFEh, which leaves FFFFh as the one unused address for the failed lookup below.
  config.elements = {{{0x0000, 1}, {0x0001, 65000}, {0xFDE9, 34}, {0xFE0B, 500}}};
  EXPECT_NO_THROW(validate(config));
  SimulatedLibrary library(config);
  EXPECT_EQ(library.inventory().all().size(), 65535u);
  EXPECT_EQ(library.inventory().find(0xFFFE)->type, ElementType::DataTransfer);
  EXPECT_EQ(library.inventory().find(0xFFFF), nullptr);
}

// Slots at 1000h-100Bh and 1100h-110Bh: one type, declared from its first
// address with every element of both runs, found at each address.
TEST(Config, ATypeNumberedWithGaps) {
  LibraryConfig config;
  config.elements[1] = {0x1000, 12};
  // The index is the element type, in the same order as in elements: 0 transport, 1 storage, 2
  // import/export, 3 data transfer.
  config.moreRanges[1] = {{0x1100, 12}};
  SimulatedLibrary library(config);
  EXPECT_EQ(config.count(ElementType::Storage), 24u);
  const auto slots = library.inventory().of(ElementType::Storage);
  ASSERT_EQ(slots.size(), 24u);
  EXPECT_EQ(slots[11].address, 0x100B);
  EXPECT_EQ(slots[12].address, 0x1100);
  // Compares pointers, not values: of() must give a view of the inventory's own elements, with
  // both runs side by side, and find() must point into the same storage. Copies would fail here.
  EXPECT_EQ(library.inventory().find(0x110B), &slots[23]);
  // 100Ch is the first address of the gap and belongs to no element.
  EXPECT_EQ(library.inventory().find(0x100C), nullptr);
  EXPECT_EQ(library.inventory().find(0x0010)->type, ElementType::ImportExport) << "the types after it";
}

// The import/export type starts at 1000h like storage but has a count of 0, so it occupies no
// address and cannot overlap.
TEST(Config, EmptyTypesMayShareAddresses) {
  LibraryConfig config;
  config.elements[2] = {0x1000, 0};
  EXPECT_NO_THROW(validate(config));
}

// The fields are set away from their defaults, because a field that the conversion forgot would
// come back as its default and only then differ. The layout must still be valid, since reading
// checks it.
TEST(ConfigJson, RoundTripOfEveryField) {
  LibraryConfig config;
  config.elements = {{{0x0002, 2}, {0x0400, 99}, {0x0030, 3}, {0x0200, 3}}};
  config.identity = {"ACME", "PRODUCT", "9Z", "ABC123", 36};
  config.barcodeReader = false;
  config.ignoresVoltag = true;
  config.descriptorSense = true;
  config.deviceIdentifiers = false;
  config.capabilities = {0x0F, {0x01, 0x02, 0x04, 0x08}, {0x08, 0x04, 0x02, 0x01}, true};
  // Two identities for three drives are accepted; only more identities than drives are refused.
  // One has just a LUN and the other just a bus address, so an absent value has to survive the
  // trip in either place.
  config.drives = {DriveIdentity{"DV", "DP", "DS0", std::nullopt, 4}, DriveIdentity{"DV", "DP", "DS1", 9, std::nullopt}};
  config.moreRanges[1] = {{0x0500, 4}, {0x0600, 1}};
  config.transferLimit = 65536;
  config.descriptorLengthError = -2;
  const nlohmann::json json = config;
  EXPECT_EQ(json.get<LibraryConfig>(), config);
}

// Only the count is given, so the first storage address must stay at its default although its
// sibling key is present: defaults apply key by key, not object by object.
TEST(ConfigJson, MissingKeysTakeTheDefaults) {
  const auto config = nlohmann::json::parse(R"({"elements": {"storage": {"count": 80}}})").get<LibraryConfig>();
  LibraryConfig expected;
  expected.range(ElementType::Storage).count = 80;
  EXPECT_EQ(config, expected);
}

struct BadJsonCase {
  const char* name;
  const char* json;
  // A fragment of the expected error, in most rows with the path of the key, such as
  // config.elements.storage.first.
  const char* message;
  friend void PrintTo(const BadJsonCase& c, std::ostream* os) { *os << c.name; }
};

class BadConfigJson : public ::testing::TestWithParam<BadJsonCase> {};

TEST_P(BadConfigJson, IsRefusedNamingTheKey) {
  // The texts are well-formed JSON, so parsing succeeds and the ConfigError has to come from the
  // conversion.
  const std::string error =
      test::errorOf<ConfigError>([] { (void)nlohmann::json::parse(GetParam().json).get<LibraryConfig>(); });
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// Numbers are tried just outside their range, such as 65536 for an address and 16 for a four-bit
// mask, so that a silent narrowing to 0 would show. The row with the transport at 4096 (1000h) is
// fine key by key and fails only because the whole then overlaps storage.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfigJson,
    ::testing::Values(
        BadJsonCase{"UnknownKey", R"({"barcodeReaders": true})", "config: unknown key \"barcodeReaders\""},
        BadJsonCase{"AddressTooLarge", R"({"elements": {"storage": {"first": 65536}}})",
                    "config.elements.storage.first: 65536 is out of range 0..65535"},
        BadJsonCase{"NegativeCount", R"({"elements": {"storage": {"count": -1}}})", "count: -1 is out of range"},
        BadJsonCase{"WrongType", R"({"identity": {"vendor": 7}})", "config.identity.vendor: expected a string"},
        BadJsonCase{"NotAnObject", R"([1, 2])", "config: expected an object"},
        BadJsonCase{"CapabilityTooLarge", R"({"moves": {"storage": 16}})", "config.moves.storage: 16 is out of range"},
        BadJsonCase{"DriveBusAddress", R"({"drives": [{"serial": "A", "busAddress": 256}]})",
                    "config.drives[0].busAddress"},
        BadJsonCase{"InvalidAfterReading", R"({"elements": {"transport": {"first": 4096}}})", "overlap"},
        BadJsonCase{"UnknownKeyOfAFurtherRun", R"({"elements": {"storage": {"moreRanges": [{"start": 1}]}}})",
                    "config.elements.storage.moreRanges[0]: unknown key \"start\""},
        BadJsonCase{"DescriptorLengthErrorTooLarge", R"({"descriptorLengthError": 9})",
                    "config.descriptorLengthError: 9 is out of range -8..8"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tq::sim
