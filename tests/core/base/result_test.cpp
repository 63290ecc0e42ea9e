/*
 * Sends a failure up through two helpers that each add a context as it passes, then checks what
 * the outermost caller can still see: the original message, the contexts with the outermost first,
 * and the typed kind. A second test moves a move-only value through a result.
 */
#include "core/base/result.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

enum class Disk { kFull, kGone };

Result<int> parse(bool ok) {
  if (!ok) return Error::of(Disk::kFull, "no space left");
  return 7;
}

Result<int> twice(bool ok) {
  // On success v is 7 and the result 14; on failure the macro returns the error from here, already
  // tagged "parsing".
  KST_TRY(int v, parse(ok).context("parsing"));
  return v * 2;
}

Status outer(bool ok) {
  KST_TRY_STATUS(twice(ok).context("doubling"));
  return {};
}

TEST(Result, CarriesValueOrErrorWithContextChain) {
  EXPECT_EQ(*twice(true), 14);
  auto st = outer(false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "no space left");
  EXPECT_EQ(st.error().contexts(), (std::vector<std::string>{"doubling", "parsing"}));
  EXPECT_EQ(st.error().to_string(), "doubling: parsing: no space left");
  ASSERT_NE(st.error().kind<Disk>(), nullptr);
  EXPECT_EQ(*st.error().kind<Disk>(), Disk::kFull);
  EXPECT_FALSE(st.error().is<int>());
  EXPECT_TRUE(outer(true).ok());
}

TEST(Result, HoldsMoveOnlyValues) {
  auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(3); };
  auto r = make();
  ASSERT_TRUE(r.ok());
  // Moving the result makes value() give up the pointer, since a unique_ptr cannot be copied out.
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 3);
  Result<std::string> failed = Error("x");
  EXPECT_EQ(failed.value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace kst
