// SPDX-License-Identifier: Apache-2.0
// Sense data in both formats read into the same fields, and turned into fixed format.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/sense.h"

namespace tq {

// "key 5h ASC 24h ASCQ 00h, pointer at CDB byte 1 bit 4", as a failure shows it.
void PrintTo(const SenseFields& fields, std::ostream* os) {
  char codes[32];
  std::snprintf(codes, sizeof codes, "key %Xh ASC %02Xh ASCQ %02Xh", fields.key, fields.asc, fields.ascq);
  *os << codes << (fields.deferred ? ", deferred" : "");
  if (fields.cdbByte) *os << ", pointer at CDB byte " << *fields.cdbByte;
  if (fields.cdbBit) *os << " bit " << unsigned{*fields.cdbBit};
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// ILLEGAL REQUEST, INVALID FIELD IN CDB, pointing at CDB byte 1 bit 4.
const Bytes kFixed = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0xCC, 0x00, 0x01};
const Bytes kDescriptor = {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 8, 0x02, 0x06, 0, 0, 0xCC, 0x00, 0x01, 0};

SenseFields invalidField() {
  SenseFields fields;
  fields.key = 0x05;
  fields.asc = 0x24;
  fields.cdbByte = 1;
  fields.cdbBit = 4;
  return fields;
}

struct SenseCase {
  const char* name;
  Bytes sense;
  std::optional<SenseFields> fields;
  friend void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }
};

Bytes cut(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

SenseFields withoutPointer(SenseFields fields) {
  fields.cdbByte.reset();
  fields.cdbBit.reset();
  return fields;
}

SenseFields deferred(SenseFields fields) {
  fields.deferred = true;
  return fields;
}

Bytes withResponse(Bytes bytes, std::uint8_t code) {
  bytes[0] = code;
  return bytes;
}

// Every byte arrived, but the additional length (byte 7) claims fewer.
Bytes claiming(Bytes bytes, std::uint8_t additionalLength) {
  bytes[7] = additionalLength;
  return bytes;
}

class ReadSense : public ::testing::TestWithParam<SenseCase> {};

TEST_P(ReadSense, BothFormatsGiveTheSameFields) { EXPECT_EQ(readSense(GetParam().sense), GetParam().fields); }

INSTANTIATE_TEST_SUITE_P(
    Formats, ReadSense,
    ::testing::Values(SenseCase{"Fixed", kFixed, invalidField()}, SenseCase{"Descriptor", kDescriptor, invalidField()},
                      SenseCase{"FixedDeferred", withResponse(kFixed, 0x71), deferred(invalidField())},
                      SenseCase{"DescriptorDeferred", withResponse(kDescriptor, 0x73), deferred(invalidField())},
                      SenseCase{"FixedWithTheValidBit", withResponse(kFixed, 0xF0), invalidField()},
                      // The codes arrived, the field pointer did not.
                      SenseCase{"FixedCutBeforeThePointer", cut(kFixed, 16), withoutPointer(invalidField())},
                      SenseCase{"DescriptorCutInsideThePointer", cut(kDescriptor, 14), withoutPointer(invalidField())},
                      // The data ends where the additional length says, not where the bytes do: a
                      // descriptor that runs past it is not read, however much of it arrived.
                      SenseCase{"DescriptorLengthEndsInsideThePointer", claiming(kDescriptor, 6),
                                withoutPointer(invalidField())},
                      SenseCase{"DescriptorLengthEndsAfterThePointer", claiming(kDescriptor, 7),
                                withoutPointer(invalidField())},
                      SenseCase{"FixedLengthEndsInsideThePointer", claiming(kFixed, 9), withoutPointer(invalidField())},
                      SenseCase{"FixedWithoutItsCodes", cut(kFixed, 13), std::nullopt},
                      SenseCase{"DescriptorWithoutItsCodes", cut(kDescriptor, 3), std::nullopt},
                      SenseCase{"UnknownResponseCode", withResponse(kFixed, 0x7F), std::nullopt},
                      SenseCase{"Empty", {}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ReadSense, DescriptorsPastTheAdditionalLengthAreNotRead) {
  Bytes sense = kDescriptor;
  sense[7] = 0;  // the descriptor that follows is not part of the data
  EXPECT_EQ(readSense(sense), withoutPointer(invalidField()));
}

TEST(NormalisedSense, DescriptorFormatBecomesFixedFormat) {
  EXPECT_EQ(normalisedSense(kDescriptor), kFixed);
  EXPECT_EQ(normalisedSense(kFixed), kFixed) << "fixed format is passed on as it came";
  const Bytes unknown = {0x7F, 1, 2};
  EXPECT_EQ(normalisedSense(unknown), unknown) << "neither format: passed on for the bytes' sake";
  EXPECT_EQ(fixedSense(invalidField()), kFixed);
}

}  // namespace
}  // namespace tq
