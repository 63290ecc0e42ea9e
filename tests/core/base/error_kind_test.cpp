/*
 * Ties each ErrorKind's number to its log word and checks that only 1 (Network) and 2 (Server) are
 * worth a retry.
 */
#include "core/base/error_kind.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(ErrorKind, LogWordsAndRetries) {
  const char* debug[] = {"Validation", "Network", "Server", "Permission", "Storage", "Internal"};
  for (unsigned c = 0; c < 6; ++c) {
    const auto k = static_cast<ErrorKind>(c);
    EXPECT_EQ(error_kind_debug(k), debug[c]);
    EXPECT_EQ(error_kind_retryable(k), c == 1 || c == 2);
  }
}

}  // namespace
}  // namespace kst
