#pragma once
// The check every word enumeration's test runs: each enumerator's word, each word back to its
// enumerator, the table covering the whole description, and unknown words refused with the
// reader's text (`listed` is its list of the words: "one of `a`, `b`, `c`").

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/json/enum_word.hpp"
#include "tests/support/record_check.hpp"

namespace kst::test {

template <class E>
void expect_enum_words(std::initializer_list<std::pair<E, std::string_view>> table,
                       std::initializer_list<std::string_view> unknown, std::string_view listed) {
  ASSERT_EQ(json::enum_words<E>().size(), table.size());
  for (const auto& [e, w] : table) {
    EXPECT_EQ(json::enum_word(e), w);
    auto back = json::enum_from_word<E>(w);
    ASSERT_TRUE(back.ok()) << w;
    EXPECT_EQ(*back, e) << w;
  }
  for (std::string_view w : unknown)
    EXPECT_EQ(error_text(json::enum_from_word<E>(w)), fmt::format("unknown variant `{}`, expected {}", w, listed));
}

}  // namespace kst::test
