/*
 * Checks that a result holds either a value or an error text, and that a default Status is a
 * success.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

namespace quav {
namespace {

Result<int> half(int x) {
  if (x % 2) return err("odd");
  return x / 2;
}

TEST(Result, CarriesValueOrError) {
  auto a = half(4);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 2);
  auto b = half(3);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "odd");
  Status s = err("no");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(Status{}.ok());
}

}  // namespace
}  // namespace quav
