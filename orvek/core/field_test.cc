/*
 * Checks that a Field<4> keeps at most three characters and stops at an embedded NUL.
 */
#include "orvek/core/field.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek {
namespace {

TEST(Field, CutsToItsSizeAndAtNul) {
  Field<4> f;
  f = "abcdef";
  EXPECT_EQ(f.str(), "abc");
  f = std::string("a\0b", 3);
  EXPECT_EQ(f.str(), "a");
}

}  // namespace
}  // namespace orvek
