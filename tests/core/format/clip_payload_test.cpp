/*
 * Checks the two clip payload layouts, the sorting of MIME types into content kinds, and the
 * guesses made from file names. Both layouts are one JSON line ended by a line feed, then raw
 * bytes: the single-file form gives back an offset and length into the payload, the many-file form
 * cuts the body by the sizes in its manifest. Damaged payloads must fail with a set message or
 * error code.
 */
#include "core/format/clip_payload.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"

namespace kst::format {
namespace {

std::string message_of(const Error& e) { return e.message(); }

TEST(ClipPayload, FilePayloadRoundTripsEmptyAndLineFeedBytes) {
  const Bytes empty = file_payload_encode("a.txt", "text/plain", {});
  EXPECT_EQ(to_string(empty), "{\"name\":\"a.txt\",\"mime\":\"text/plain\"}\n");
  auto d = file_payload_decode(empty);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->meta, (FileMeta{"a.txt", "text/plain"}));
  EXPECT_EQ(d->length, 0u);

  // Only the first line feed ends the meta line. Those inside the body are data, so a decoder that
  // searched from the end would cut this one short.
  const Bytes lf = file_payload_encode("x", "application/octet-stream", as_bytes("a\nb\n"));
  auto d2 = file_payload_decode(lf);
  ASSERT_TRUE(d2.ok());
  EXPECT_EQ(as_text(ByteView(lf).subspan(d2->offset, d2->length)), "a\nb\n");

  auto none = file_payload_decode(as_bytes("{\"name\":\"x\",\"mime\":\"y\"}"));
  EXPECT_EQ(message_of(none.error()), "malformed clip: file payload has no meta line");
  // The line feed is present here, so the split succeeds and the failure comes from the JSON step,
  // for the absent mime field.
  auto bad = file_payload_decode(as_bytes("{\"name\":\"x\"}\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind<CoreError>()->code, CoreErrorCode::kJson);
}

TEST(ClipPayload, FilesPayloadChecksSizes) {
  const Bytes p = files_payload_encode({{"a", "text/plain", to_bytes("abc")}, {"b", "image/png", to_bytes("de\nfg")}});
  // Size counts raw bytes, so "de\nfg" is 5 with its line feed. The body is "abcde\nfg", cut at 3
  // and then 5 more.
  EXPECT_EQ(to_string(p).substr(0, to_string(p).find('\n')),
            "{\"files\":[{\"name\":\"a\",\"mime\":\"text/plain\",\"size\":3},{\"name\":\"b\",\"mime\":\"image/png\","
            "\"size\":5}]}");
  auto d = files_payload_decode(p);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ(to_string((*d)[0].bytes), "abc");
  EXPECT_EQ(to_string((*d)[1].bytes), "de\nfg");

  // The sizes add up to 8, so bodies of 7 and 9 bytes are refused below and the 8-byte one passes
  // at the end of the test.
  const std::string m =
      "{\"files\":[{\"name\":\"a\",\"mime\":\"m\",\"size\":3},{\"name\":\"b\",\"mime\":\"m\",\"size\":5}]}\n";
  struct Case {
    std::string payload;
    const char* message;
  };
  // In the overflow case 2^64-1 plus 1 wraps to 0 in 64 bits, which would equal the empty body's
  // length. The sum therefore needs its own check before the comparison.
  const Case cases[] = {
      {m + "1234567", "malformed clip: files manifest size does not match body"},
      {m + "123456789", "malformed clip: files manifest size does not match body"},
      {"{\"files\":[{\"name\":\"a\",\"mime\":\"m\",\"size\":18446744073709551615},{\"name\":\"b\",\"mime\":\"m\","
       "\"size\":1}]}"
       "\n",
       "malformed clip: files manifest sizes overflow"},
      {"{\"files\":[]}", "malformed clip: files payload has no manifest line"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(files_payload_decode(to_bytes(c.payload)).error()), c.message);
  auto missing = files_payload_decode(as_bytes("{\"files\":[{\"name\":\"a\",\"mime\":\"m\"}]}\n"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing field `size`"), std::string::npos);
  // An empty list is valid once its line feed is there: the sizes total 0 and so does the body.
  auto empty = files_payload_decode(as_bytes("{\"files\":[]}\n"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(files_payload_decode(to_bytes(m + "12345678")).ok());
}

// The one decision of what a type holds: the program's own four types exactly, any other type by
// its family, byte for byte (a parameter or another case is another type).
TEST(ClipPayload, ContentKindOfAType) {
  using K = ClipContentKind;
  const std::pair<const char*, K> cases[] = {
      {"text/plain", K::kText},
      {"image/png", K::kPng},
      {"application/x-kestralon-file", K::kFile},
      {"application/x-kestralon-files", K::kFiles},
      {"text/plain;charset=utf-8", K::kOtherText},
      {"text/html", K::kOtherText},
      {"text/", K::kOtherText},
      {"image/jpeg", K::kOtherImage},
      {"Text/Plain", K::kOther},
      {"application/pdf", K::kOther},
      {"", K::kOther},
  };
  for (const auto& [mime, kind] : cases) {
    EXPECT_EQ(clip_content_kind(mime), kind) << mime;
    EXPECT_EQ(clip_content_is_text(kind), std::string_view(mime).starts_with("text/")) << mime;
    EXPECT_EQ(clip_content_is_image(kind), std::string_view(mime).starts_with("image/")) << mime;
    // Being text or an image is not enough: text/html and image/jpeg belong to those families but
    // stay off the clipboard.
    EXPECT_EQ(clip_content_goes_on_clipboard(kind), kind == K::kText || kind == K::kPng) << mime;
  }
}

TEST(ClipPayload, MimeTypesAndTransientNames) {
  // The extension is what follows the last dot, in any case. A name without a dot is looked up
  // whole, so "json" matches, while "name." leaves nothing to look up and gets the general type.
  const std::pair<const char*, const char*> mimes[] = {
      {"Photo.JPG", "image/jpeg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"notes.TXT", "text/plain"},
      {"json", "application/json"},
      {"name.", "application/octet-stream"},
      {"clip.png", "image/png"},
      {"a.jpeg", "image/jpeg"},
      {"song.mp3", "audio/mpeg"},
  };
  for (const auto& [name, mime] : mimes) EXPECT_EQ(mime_type_for_file_name(name), mime) << name;
  for (const char* t : {".DS_Store", "~lock.docx", "report.pdf.part", "video.mp4.crdownload", "x.icloud", "a.tmp"})
    EXPECT_TRUE(file_name_is_transient(t)) << t;
  // Unlike the MIME lookup, this match is case-sensitive: "report.PART" is kept as an ordinary
  // name.
  for (const char* n : {"report.PART", "report.pdf", ""}) EXPECT_FALSE(file_name_is_transient(n)) << n;
}

}  // namespace
}  // namespace kst::format
