/*
 * Checks what decides how clip content travels over HTTP: byte ranges, the type and inline flag,
 * the Content-Disposition header, and the type and name taken from an upload. Input from the
 * browser is either brought into a plain form or replaced by a fallback, and the tables pin down
 * which of the two happens.
 */
#include "core/web/web_content.hpp"

#include <gtest/gtest.h>

namespace kst::web {
namespace {

TEST(WebRange, OneRangeOverTheContent) {
  using K = ByteRange::Kind;
  // A header that is absent or not understood yields the default range, meaning the whole content,
  // whereas one that parses but selects no byte is unsatisfiable. So "bytes=a-b" is ignored, but
  // "bytes=10-" over 10 bytes, whose last position is 9, is refused. Both ends are inclusive, and
  // an end past the content is pulled back: 3-99 becomes 3-9.
  const ByteRange whole{};
  const ByteRange none{K::kUnsatisfiable, 0, 0};
  const struct {
    std::optional<std::string_view> header;
    std::uint64_t size;
    ByteRange range;
  } cases[] = {
      {std::nullopt, 10, whole},
      {"bytes=0-0", 10, {K::kRange, 0, 0}},
      {" bytes=2-4 ", 10, {K::kRange, 2, 4}},
      {"bytes=-1", 10, {K::kRange, 9, 9}},
      {"bytes=-20", 10, {K::kRange, 0, 9}},
      {"bytes=-0", 10, none},
      {"bytes=10-", 10, none},
      {"bytes=3-", 10, {K::kRange, 3, 9}},
      {"bytes=3-99", 10, {K::kRange, 3, 9}},
      {"bytes=5-4", 10, none},
      {"bytes=0-1,3-4", 10, whole},
      {"bytes=a-b", 10, whole},
      {"Bytes=0-1", 10, whole},
      {"bytes=+2-+3", 10, {K::kRange, 2, 3}},
      {"bytes=-", 10, whole},
      {"bytes=0-1", 0, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(web_range_parse(c.header, c.size), c.range) << c.header.value_or("(none)") << " over " << c.size;
  EXPECT_EQ(web_unsatisfied_range_value(10), "bytes */10");
}

TEST(WebContent, OnlyAFewTypesShowInline) {
  // The sender's charset is dropped and utf-8 put in its place.
  EXPECT_EQ(web_content_type("Text/Plain; charset=latin1", true), (WebContentType{"text/plain; charset=utf-8", true}));
  EXPECT_EQ(web_content_type("text/plain", false), (WebContentType{"text/plain", false}));
  EXPECT_EQ(web_content_type(" image/PNG ", true), (WebContentType{"image/png", true}));
  EXPECT_EQ(web_content_type("application/pdf", true), (WebContentType{"application/pdf", true}));
  EXPECT_EQ(web_content_type("application/zip", true), (WebContentType{"application/octet-stream", false}));
  // HTML and SVG can carry script, so they lose their type and are not shown inline.
  EXPECT_EQ(web_content_type("text/html", true), (WebContentType{"application/octet-stream", false}));
  EXPECT_EQ(web_content_type("image/svg+xml", true), (WebContentType{"application/octet-stream", false}));
}

TEST(WebContent, DispositionNames) {
  EXPECT_EQ(web_content_disposition(true, std::nullopt), "inline");
  EXPECT_EQ(web_content_disposition(false, std::string("a\"b;c.txt")), "attachment; filename=\"a_b_c.txt\"");
  // Nothing is left once dots and spaces are trimmed, so a fixed name steps in.
  EXPECT_EQ(web_content_disposition(false, std::string(" .. . ")), "attachment; filename=\"clip\"");
  // The quoted name gets one underscore per character, not per byte: the three bytes of "€" become
  // one "_". The exact name follows in filename* as percent-encoded UTF-8.
  EXPECT_EQ(web_content_disposition(false, std::string("Ärger €.pdf")),
            "attachment; filename=\"_rger _.pdf\"; filename*=UTF-8''%C3%84rger%20%E2%82%AC.pdf");
  EXPECT_EQ(web_file_name_clean(std::string(300, 'a')), std::string(255, 'a'));
  // CR and LF are replaced one by one, so a name cannot break the header into two lines.
  EXPECT_EQ(web_file_name_clean("a\r\nb/c\\d"), "a__b_c_d");
}

TEST(WebContent, UploadMimeAndName) {
  EXPECT_EQ(web_upload_mime(std::nullopt), "application/octet-stream");
  EXPECT_EQ(web_upload_mime("IMAGE/PNG; q=1"), "image/png");
  // Both halves around the slash must be non-empty and free of spaces.
  EXPECT_EQ(web_upload_mime("image"), "application/octet-stream");
  EXPECT_EQ(web_upload_mime("image/"), "application/octet-stream");
  EXPECT_EQ(web_upload_mime("text/pl ain"), "application/octet-stream");
  EXPECT_EQ(web_upload_mime("application/vnd.x+json"), "application/vnd.x+json");
  EXPECT_EQ(web_upload_file_name(std::nullopt), "upload.bin");
  EXPECT_EQ(web_upload_file_name(""), "upload.bin");
  // Decodes to two spaces, which count as no name.
  EXPECT_EQ(web_upload_file_name("%20+"), "upload.bin");
  EXPECT_EQ(web_upload_file_name("caf%C3%A9%20notes.txt"), "café notes.txt");
  // Decoding comes before the path is cut, so the escaped slashes separate too and only the last
  // part remains.
  EXPECT_EQ(web_upload_file_name("..%2F..%2Fetc%2Fpasswd"), "passwd");
  EXPECT_EQ(web_upload_file_name("C%3A%5Cdir%5C..hidden"), "hidden");
  // CON is a reserved device name on Windows even with an extension.
  EXPECT_EQ(web_upload_file_name("CON.txt"), "_CON.txt");
  EXPECT_EQ(web_upload_file_name("a%00b%3F.txt"), "a_b_.txt");
  // A name made up of dots alone takes another fallback than an empty one.
  EXPECT_EQ(web_upload_file_name("..."), "download");
  EXPECT_EQ(web_upload_file_name(std::string(300, 'x')).size(), kWebUploadNameBytes);
}

}  // namespace
}  // namespace kst::web
