#include "core/json/enum_word.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "tests/core/json/test_records.hpp"
#include "tests/support/record_check.hpp"

namespace kst::json {
namespace {

using test::AddressSource;
using test::ConflictBehavior;

TEST(JsonEnumWord, WordsAreTheOnesTheRecordCodecWrites) {
  for (std::size_t i = 0; i < enum_words<ConflictBehavior>().size(); ++i) {
    const auto e = static_cast<ConflictBehavior>(i);
    const std::string_view w = enum_word(e);
    EXPECT_EQ(record_encode(e), "\"" + std::string(w) + "\"");
    auto back = enum_from_word<ConflictBehavior>(w);
    ASSERT_TRUE(back.ok()) << w;
    EXPECT_EQ(*back, e);
  }
  EXPECT_EQ(enum_word(AddressSource::kManual), "manual");
  // A value past the description (a cast from a wider number) has no word rather than a wrong one.
  EXPECT_EQ(enum_word(static_cast<AddressSource>(7)), "");
}

TEST(JsonEnumWord, AnUnknownWordFailsWithTheReadersText) {
  for (const char* w : {"Manual", " manual", "manual ", ""}) {
    auto r = enum_from_word<AddressSource>(w);
    ASSERT_FALSE(r.ok()) << w;
    EXPECT_NE(decode_error_of(r.error()), nullptr);
    EXPECT_EQ(kst::test::error_text(r),
              kst::test::error_text(record_decode<AddressSource>("\"" + std::string(w) + "\"")))
        << w;
  }
  EXPECT_EQ(kst::test::error_text(enum_from_word<AddressSource>("lan")),
            "unknown variant `lan`, expected `mdns` or `manual`");
}

}  // namespace
}  // namespace kst::json
