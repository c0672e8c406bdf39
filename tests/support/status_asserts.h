// gtest assertions on an orb::Status of the public API: the expression and
// the status in words when it is not ok.
#pragma once

#include <gtest/gtest.h>

#include "orb/status.h"

#define ASSERT_OK(expr)                                  \
  do {                                                   \
    const ::orb::Status _s = (expr);                     \
    ASSERT_TRUE(_s.ok()) << #expr ": " << _s.ToString(); \
  } while (0)
#define EXPECT_OK(expr)                                  \
  do {                                                   \
    const ::orb::Status _s = (expr);                     \
    EXPECT_TRUE(_s.ok()) << #expr ": " << _s.ToString(); \
  } while (0)
