#pragma once
// Table-driven decode tests: each row holds an input and the exact text it must give.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "tests/support/record_check.hpp"

namespace kst::test {

// What decode_text gives for an input that reads.
inline constexpr std::string_view kDecodes = "";

struct DecodeCase {
  std::string json;
  std::string_view want;  // the failure's text without position, or kDecodes
};

template <class T>
void expect_decode_texts(std::span<const DecodeCase> cases) {
  for (const DecodeCase& c : cases) EXPECT_EQ(decode_text<T>(c.json), c.want) << c.json;
}

}  // namespace kst::test
