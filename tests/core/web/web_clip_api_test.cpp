/*
 * Checks how the clip routes read a request: decoding the query string, bounding the page size and
 * splitting the path into a route and a clip id. All of it is pure text handling, so each test is
 * a table or list of inputs with their results.
 */
#include "core/web/web_clip_api.hpp"

#include <gtest/gtest.h>

namespace kst::web {
namespace {

TEST(WebQuery, FormDecodingAndFirstNameWins) {
  // "+" becomes a space and %41 and %4a become A and J, while the cut-off "%4" at the end stays as
  // it is.
  EXPECT_EQ(web_form_decode("a+b%41%4a%4"), "a bAJ%4");
  EXPECT_EQ(web_form_decode("%zz%"), "%zz%");
  EXPECT_EQ(web_form_decode("%ff"), "\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
  // The empty piece in "&&" is skipped, and "flag" without "=" gets an empty value. Escapes are
  // decoded after the split, so %3D ends up as a value and not as a separator.
  const WebQuery q = web_query_parse("q=one&&flag&q=two&cursor=&x=%3D");
  EXPECT_EQ(q, (WebQuery{{"q", "one"}, {"flag", ""}, {"q", "two"}, {"cursor", ""}, {"x", "="}}));
  EXPECT_EQ(web_query_get(q, "q"), "one");
  // Present but empty differs from absent, which gives nullopt.
  EXPECT_EQ(web_query_get(q, "flag"), "");
  EXPECT_EQ(web_query_get(q, "Q"), std::nullopt);
  EXPECT_TRUE(web_query_parse("").empty());
}

TEST(WebQuery, PageSize) {
  // Numbers are clamped to 1 through 100, and what does not parse gives 50. Twenty nines overflow
  // 64 bits and so count as unparsable, while 18446744073709551615 just fits and is clamped to
  // 100.
  const struct {
    std::optional<std::string> value;
    std::uint64_t limit;
  } cases[] = {{std::nullopt, 50},
               {"0", 1},
               {" +7 ", 7},
               {"100", 100},
               {"101", 100},
               {"-3", 50},
               {"abc", 50},
               {"", 50},
               {"99999999999999999999", 50},
               {"18446744073709551615", 100}};
  for (const auto& c : cases) EXPECT_EQ(web_limit_param(c.value), c.limit) << c.value.value_or("(absent)");
}

TEST(WebClipPaths, NamesOnlyTheClipRoutes) {
  using R = WebClipRoute;
  // A trailing slash is accepted after the list path only, and an empty id, as in
  // "clips//content", names no route.
  const struct {
    std::string_view path;
    std::optional<WebClipPath> route;
  } cases[] = {
      {"/api/v1/clips", WebClipPath{R::kList, ""}},
      {"/api/v1/clips/", WebClipPath{R::kList, ""}},
      {"/api/v1/clips/abc", WebClipPath{R::kItem, "abc"}},
      {"/api/v1/clips/abc/content", WebClipPath{R::kContent, "abc"}},
      {"/api/v1/clips/abc/download", WebClipPath{R::kDownload, "abc"}},
      {"/api/v1/clips/abc/thumb", WebClipPath{R::kThumb, "abc"}},
      {"/api/v1/clipsx", std::nullopt},
      {"/api/v1/clips//content", std::nullopt},
      {"/api/v1/clips/abc/", std::nullopt},
      {"/api/v1/clips/abc/thumb/", std::nullopt},
      {"/api/v1/clips/abc/raw", std::nullopt},
      {"/api/v1/clips/a/b/c", std::nullopt},
      {"/api/v1/clip", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(web_clip_subpath(c.path), c.route) << c.path;
}

}  // namespace
}  // namespace kst::web
