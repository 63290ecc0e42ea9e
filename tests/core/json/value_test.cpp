/*
 * Checks that an Object stays sorted and unique however it is filled, and that numbers keep their
 * integer or floating kind.
 */
#include "core/json/value.hpp"

#include <gtest/gtest.h>

namespace kst::json {
namespace {

TEST(JsonValue, ObjectKeepsKeysSortedAndUnique) {
  Object o;
  o.set("b", Value(1));
  o.set("a", Value(2));
  // Setting "b" again replaces 1 with 3, so the size stays 2.
  o.set("b", Value(3));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->key, "a");
  EXPECT_EQ(*o.find("b"), Value(3));
  EXPECT_TRUE(o.erase("a"));
  EXPECT_EQ(o.find("a"), nullptr);
  auto u = Object::from_unsorted({{"z", Value(1)}, {"a", Value(2)}, {"z", Value(3)}});
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(*u.find("z"), Value(3));  // the later duplicate wins
}

TEST(JsonValue, NumbersKeepTheirKind) {
  std::uint64_t u;
  std::int64_t i;
  EXPECT_TRUE(Value(5).if_number()->get_u64(u));
  EXPECT_EQ(u, 5u);
  EXPECT_FALSE(Value(-5).if_number()->get_u64(u));
  EXPECT_TRUE(Value(-5).if_number()->get_i64(i));
  // This is the largest 64-bit unsigned value, above the signed maximum 9223372036854775807, so
  // the read must fail, not wrap.
  EXPECT_FALSE(Value(18446744073709551615ull).if_number()->get_i64(i));
  EXPECT_FALSE(Value(1.0).if_number()->is_integer());
  EXPECT_NE(Value(1.0), Value(1));
}

}  // namespace
}  // namespace kst::json
