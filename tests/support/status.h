// Statuses in test failures by name ("STATUS_INVALID_DEVICE_REQUEST"), not as
// numbers, for every test that compares one.
#pragma once

#include <gtest/gtest.h>

#include "host/status_names.h"

#define EXPECT_STATUS(expected, actual) EXPECT_EQ(::tq::statusName(actual), ::tq::statusName(expected))
#define ASSERT_STATUS(expected, actual) ASSERT_EQ(::tq::statusName(actual), ::tq::statusName(expected))
