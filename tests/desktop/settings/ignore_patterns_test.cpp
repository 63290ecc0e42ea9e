#include "desktop/settings/ignore_patterns.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::settings {
namespace {

TEST(IgnorePatterns, BlankPatternsAreSkippedAndOthersCompileAsWritten) {
  auto compiled = ignore_patterns_compile({"", "   ", "foo", " x "});
  ASSERT_TRUE(compiled.ok());
  ASSERT_EQ(compiled.value().size(), 2u);
  EXPECT_EQ(compiled.value()[0]->pattern(), "foo");
  // Spaces are kept: " x " matches only texts that contain them.
  EXPECT_TRUE(re2::RE2::PartialMatch("a x b", *compiled.value()[1]));
  EXPECT_FALSE(re2::RE2::PartialMatch("axb", *compiled.value()[1]));
  EXPECT_TRUE(ignore_patterns_compile({}).value().empty());
}

TEST(IgnorePatterns, TheFirstBadPatternFailsTheListAndTheEngineKeepsTheGoodOnes) {
  auto bad = ignore_patterns_compile({"a(", "b)", "ok"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Invalid pattern \"a(\": missing ): a(");

  auto huge = ignore_patterns_compile({"((a{100}){100}){100}"});
  ASSERT_FALSE(huge.ok());
  EXPECT_TRUE(huge.error().message().starts_with("Invalid pattern \"((a{100}){100}){100}\": "))
      << huge.error().message();

  const auto lenient = ignore_patterns_compile_lenient({"a(", " ", "ok", "b)", "^k"});
  ASSERT_EQ(lenient.size(), 2u);
  EXPECT_EQ(lenient[0]->pattern(), "ok");
  EXPECT_EQ(lenient[1]->pattern(), "^k");
}

}  // namespace
}  // namespace kst::desktop::settings
