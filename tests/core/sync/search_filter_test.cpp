#include "core/sync/search_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/search_text.hpp"

namespace kst::sync {
namespace {

// A filter never rules out a needle its text holds: every three bytes or more of the lowered
// text, at every place, also where the text lowers to other bytes (capitals, the Kelvin sign,
// a final sigma, an ill-formed byte) or the needle starts inside a character.
TEST(SearchFilter, LetsThroughEveryNeedleTheTextHolds) {
  for (const std::string text : {"Meeting AT Noon", "5 \u212A and more", "ΟΔΟΣ ΚΑΙ ΣΟΦΙΑ", "Dear STRAẞE office",
                                 "a\xFF"
                                 "BCd",
                                 "ab\nAB\tc"}) {
    SearchFilter f;
    search_filter_add(f, text);
    const std::string lowered = search_lower(text);
    for (std::size_t at = 0; at < lowered.size(); ++at)
      for (std::size_t n = 3; at + n <= lowered.size(); ++n) {
        const std::string needle = lowered.substr(at, n);
        ASSERT_TRUE(search_text_matches(text, needle));
        const auto wanted = search_filter_of_needle(needle);
        ASSERT_TRUE(wanted);
        EXPECT_TRUE(search_filter_may_hold(f, *wanted)) << text << " / " << needle;
      }
  }
}

// A clip's filter lets through every needle of its text and of its preview, whether the preview is
// the text, its cut beginning with "...", something else, or not ASCII; a clip that is not text
// is summarised by its preview alone.
TEST(SearchFilter, ClipFilterHoldsTextAndPreview) {
  const struct {
    const char* mime;
    std::string text;
    std::string preview;
  } cases[] = {
      {"text/plain", "Short Note", "Short Note"},
      {"text/plain", "A longer text, cut", "A longer te..."},
      {"text/plain", "xy", "x..."},
      {"text/html", "<b>Bold</b>", "Bold"},
      {"text/plain", "ΣΟΦΙΑ ΚΑΙ", "ΣΟΦΙΑ..."},
      {"text/plain",
       "bad \xFF"
       "end",
       "bad ..."},
      {"image/png", "\x89PNG", "Photo.png 10 x 10"},
  };
  for (const auto& c : cases) {
    const SearchFilter f = search_filter_of_clip(
        c.mime, c.preview, ByteView(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
    std::vector<std::string> sources = {c.preview};
    if (std::string_view(c.mime).starts_with("text/")) sources.push_back(c.text);
    for (const std::string& source : sources) {
      const std::string lowered = search_lower(source);
      for (std::size_t at = 0; at < lowered.size(); ++at)
        for (std::size_t n = 3; at + n <= lowered.size(); ++n)
          EXPECT_TRUE(search_filter_may_hold(f, *search_filter_of_needle(lowered.substr(at, n))))
              << c.text << " / " << c.preview << " / " << lowered.substr(at, n);
    }
  }
}

TEST(SearchFilter, RulesOutAbsentNeedlesButNotShortOnesOrLongTexts) {
  SearchFilter f;
  search_filter_add(f, "the quick brown fox jumps over the lazy dog");
  for (const char* absent : {"zebra crossing", "invoice", "école"})
    EXPECT_FALSE(search_filter_may_hold(f, *search_filter_of_needle(search_needle(absent)))) << absent;
  // Under three bytes nothing is ruled out ("ß" is two).
  for (const char* shorter : {"", "q", "zz", "ß"}) EXPECT_FALSE(search_filter_of_needle(search_needle(shorter)));
  // A text longer than the filter summarises lets every needle through.
  SearchFilter big;
  search_filter_add(big, std::string(kSearchFilterTextMax + 1, 'x'));
  EXPECT_TRUE(search_filter_may_hold(big, *search_filter_of_needle("zebra")));
  EXPECT_FALSE(search_filter_may_hold(SearchFilter{}, *search_filter_of_needle("zebra")));
}

}  // namespace
}  // namespace kst::sync
