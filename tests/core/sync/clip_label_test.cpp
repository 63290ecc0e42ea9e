/*
 * Checks how a clip's MIME type and raw payload become a one-line label, and how a byte count is
 * worded inside such labels. Payloads of file clips come from the real encoders, so the labels are
 * read back out of the same framing, while the PNG payloads are a bare header padded to a length.
 * Both tests are tables whose failing rows print their input.
 */
#include "core/sync/clip_label.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/format/clip_payload.hpp"

namespace kst::sync {
namespace {

// The view borrows the string's bytes without copying, so the string has to outlive it.
ByteView label_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// A PNG header claiming the given size, padded with zeros to `total` bytes; nothing else is valid.
Bytes label_png(std::uint32_t w, std::uint32_t h, std::size_t total) {
  // Eight signature bytes, the chunk length 13 and the type IHDR take 16 bytes, so the big-endian
  // width lands at offset 16 and the height at 20.
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  // A total below 24 would cut into the size fields instead of padding.
  b.resize(total, 0);
  return b;
}

TEST(ClipLabel, SizeText) {
  const struct {
    std::uint64_t bytes;
    const char* want;
  } cases[] = {{0, "0 bytes"},          {1023, "1023 bytes"},       {1024, "1 KB"},
               {1025, "2 KB"},          {1048575, "1024 KB"},       {1048576, "1.0 MB"},
               {1572864, "1.5 MB"},     {10 * 1048576 + 1, "10.0 MB"}};
  for (const auto& c : cases) EXPECT_EQ(clip_size_text(c.bytes), c.want) << c.bytes;
}

TEST(ClipLabel, LabelsByType) {
  const std::string eighty(80, 'a');
  const std::string eighty_one = eighty + "b";
  const std::string wide(81, '\xC3');  // broken UTF-8 is replaced, then counted by characters
  // The height ends at byte 24. With 23 bytes its last byte is gone, so the label falls back to
  // type and size.
  Bytes short_png = label_png(1, 1, 24);
  short_png.resize(23);
  // A set of one file is labelled like a single file, and its 1500 bytes round up to 2 KB.
  Bytes files_one = format::files_payload_encode({{"a.txt", "text/plain", Bytes(1500, 1)}});
  Bytes files_two =
      format::files_payload_encode({{"a.txt", "text/plain", Bytes(1024, 1)}, {"b.bin", "x/y", Bytes(1, 2)}});
  // File labels count in KB even below 1024 bytes, so one byte reads 1 KB where clip_size_text
  // would say bytes. A payload that does not decode leaves just the bare tag.
  const struct {
    std::string mime;
    Bytes payload;
    std::string want;
  } cases[] = {
      {"image/png", label_png(1500, 900, 1572864), "1500 x 900 - 1.5 MB"},
      {"image/png", Bytes(40, 7), "[image/png - 40 bytes]"},  // no PNG header
      {"image/png", short_png, "[image/png - 23 bytes]"},  // a header cut before the height
      {"text/plain", Bytes(eighty.begin(), eighty.end()), eighty},
      {"text/plain", Bytes(eighty_one.begin(), eighty_one.end()), eighty + "..."},
      {"application/x-kestralon-file", format::file_payload_encode("a.txt", "text/plain", {}), "[file] a.txt (0 KB)"},
      {"application/x-kestralon-file", format::file_payload_encode("a.txt", "text/plain", label_bytes("x")),
       "[file] a.txt (1 KB)"},
      {"application/x-kestralon-file", Bytes{1, 2, 3}, "[file]"},
      {"application/x-kestralon-files", files_one, "[file] a.txt (2 KB)"},
      {"application/x-kestralon-files", files_two, "[2 files] 2 KB"},
      {"application/x-kestralon-files", Bytes{9}, "[files]"},
      {"text/html", Bytes(5, 'x'), "[text/html - 5 bytes]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clip_summary_label(c.mime, c.payload), c.want) << c.mime << " " << c.payload.size();
  // 81 invalid bytes become 81 replacement characters: the first 80 and "...".
  std::string want;
  // U+FFFD takes three bytes in UTF-8, so the expected text is 240 bytes plus the dots: the cut at
  // 80 counts characters.
  for (int i = 0; i < 80; ++i) want += "\xEF\xBF\xBD";
  EXPECT_EQ(clip_summary_label("text/plain", label_bytes(wide)), want + "...");
}

}  // namespace
}  // namespace kst::sync
