#include "core/base/error_kind.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(ErrorKind, WordsAndCategories) {
  const char* debug[] = {"Validation", "Network", "Server", "Permission", "Storage", "Internal"};
  const char* words[] = {"validation", "network", "server", "permission", "storage", "internal"};
  for (unsigned c = 0; c < 6; ++c) {
    auto k = error_kind_from_category(c);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(error_kind_debug(*k), debug[c]);
    EXPECT_EQ(error_kind_word(*k), words[c]);
    EXPECT_EQ(error_kind_retryable(*k), c == 1 || c == 2);
  }
  EXPECT_FALSE(error_kind_from_category(6).has_value());
}

}  // namespace
}  // namespace kst
