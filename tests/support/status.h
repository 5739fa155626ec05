// SPDX-License-Identifier: Apache-2.0
// Statuses and flags in test failures by name ("STATUS_INVALID_DEVICE_REQUEST",
// "ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG"), not as numbers, for every
// test that compares one.
#pragma once

#include <gtest/gtest.h>

#include "host/status_names.h"

#define EXPECT_STATUS(expected, actual) EXPECT_EQ(::tq::statusName(actual), ::tq::statusName(expected))
#define ASSERT_STATUS(expected, actual) ASSERT_EQ(::tq::statusName(actual), ::tq::statusName(expected))

// The Flags of an element status record.
#define EXPECT_FLAGS(expected, actual) \
  EXPECT_EQ(::tq::flagsText(actual, ::tq::kElementStatusFlags), ::tq::flagsText(expected, ::tq::kElementStatusFlags))
// A feature word of the changer parameters, with its names: kFeatures0Flags or kFeatures1Flags.
#define EXPECT_FEATURES(names, expected, actual) \
  EXPECT_EQ(::tq::flagsText(actual, ::tq::names), ::tq::flagsText(expected, ::tq::names))
