#include "desktop/history/web_clip_items.hpp"

#include <gtest/gtest.h>

#include "core/format/clip_payload.hpp"
#include "core/json/record.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::history {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes png_header(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  return b;
}

TEST(WebClipKind, ByTypeNameAndText) {
  struct Case {
    std::string mime;
    std::optional<std::string> name, text;
    WebClipKind kind;
  };
  const Case cases[] = {
      {"Application/PDF", std::nullopt, std::nullopt, WebClipKind::kPdf},
      {"application/octet-stream", "Report.PDF", std::nullopt, WebClipKind::kPdf},
      {"application/octet-stream", "", std::nullopt, WebClipKind::kFile},
      {"application/x-kestralon-files", std::nullopt, std::nullopt, WebClipKind::kFiles},
      {"image/jpeg", std::nullopt, std::nullopt, WebClipKind::kImage},
      {"application/json", std::nullopt, std::nullopt, WebClipKind::kOther},
      {"text/plain", std::nullopt, "  https://example.org/a?b \n", WebClipKind::kUrl},
      {"text/plain", std::nullopt, "HTTP://host", WebClipKind::kUrl},
      {"text/plain", std::nullopt, "https:///path", WebClipKind::kText},
      {"text/plain", std::nullopt, "ftp://host", WebClipKind::kText},
      {"text/plain", std::nullopt, "see https://x.org", WebClipKind::kText},
  };
  for (const auto& c : cases) EXPECT_EQ(web_clip_kind(c.mime, c.name, c.text), c.kind) << c.mime;
}

TEST(WebClipItem, DeviceFromTheName) {
  EXPECT_EQ(clip_device_of_name("12-a1b2c3d4-0f3e.kst"), "a1b2c3d4");
  EXPECT_EQ(clip_device_of_name("12-my-laptop-0f3e.kst"), "my-laptop");
  EXPECT_EQ(clip_device_of_name("12-0f3e.kst"), "");
}

TEST(WebClipItem, DecodesEachKind) {
  const WebClipItem base = web_clip_item_new("n", "text/plain", "dev", 5, true);
  auto text = web_clip_item_decode(base, "text/plain", Bytes(8192, 'a'));
  EXPECT_EQ(text.text->size(), 8192u);
  text = web_clip_item_decode(base, "text/plain", Bytes(8193, 'a'));
  EXPECT_FALSE(text.text.has_value());
  EXPECT_EQ(text.preview, std::string(200, 'a'));
  const std::string long_url = " https://example.org/" + std::string(300, 'p') + " ";
  const auto url = web_clip_item_decode(base, "text/plain", bytes_of(long_url));
  EXPECT_EQ(url.kind, WebClipKind::kUrl);
  EXPECT_EQ(url.preview, long_url.substr(1, long_url.size() - 2));

  const auto png = web_clip_item_decode(base, "image/png", png_header(1920, 1080));
  EXPECT_EQ(png.kind, WebClipKind::kImage);
  EXPECT_EQ(png.width, 1920u);
  EXPECT_EQ(png.height, 1080u);
  EXPECT_EQ(png.preview, "1920x1080");
  const auto jpeg = web_clip_item_decode(base, "image/jpeg", Bytes(40, 1));
  EXPECT_EQ(jpeg.kind, WebClipKind::kImage);
  EXPECT_FALSE(jpeg.width.has_value());

  const Bytes set = format::files_payload_encode({{"a.txt", "text/plain", Bytes(3, 1)},
                                                  {"b.png", "image/png", Bytes(4, 2)},
                                                  {"c.bin", "application/octet-stream", Bytes(5, 3)}});
  const auto files = web_clip_item_decode(base, "application/x-kestralon-files", set);
  EXPECT_EQ(files.kind, WebClipKind::kFiles);
  EXPECT_EQ(files.preview, "3 files");
  EXPECT_EQ(files.size, 12u);
  ASSERT_TRUE(files.files.has_value());
  EXPECT_EQ(files.files->at(1), (WebClipFile{"b.png", "image/png", 4}));
  const auto broken = web_clip_item_decode(base, "application/x-kestralon-files", Bytes(9, 0));
  EXPECT_EQ(broken.kind, WebClipKind::kFiles);
  EXPECT_FALSE(broken.files.has_value());
  EXPECT_EQ(broken.size, 9u);

  const auto pdf = web_clip_item_decode(base, "application/x-kestralon-file",
                                        format::file_payload_encode("report.pdf", "application/pdf", Bytes(7, 0)));
  EXPECT_EQ(pdf.kind, WebClipKind::kPdf);
  EXPECT_EQ(pdf.mime, "application/pdf");
  EXPECT_EQ(pdf.preview, "report.pdf");
  EXPECT_EQ(pdf.filename, "report.pdf");
  EXPECT_EQ(pdf.size, 7u);
}

class WebClipRowTest : public test_support::HistoryRuntimeFixture {};

TEST_F(WebClipRowTest, FromRowsAndBodies) {
  KeyringClipOpener opener(test_support::fixture_keyring());
  auto store = open();
  // No MIME type and nothing stored: a bare text item.
  const auto bare = web_clip_item_from_row({}, opener, store, {"12-my-laptop-0f3e.kst", 12, false, std::nullopt});
  EXPECT_EQ(bare.kind, WebClipKind::kText);
  EXPECT_EQ(bare.mime, "text/plain");
  EXPECT_EQ(bare.size, 0u);
  EXPECT_EQ(bare.device, "my-laptop");
  EXPECT_EQ(json::record_encode(bare),
            R"({"id":"12-my-laptop-0f3e.kst","kind":"text","mime":"text/plain","preview":"",)"
            R"("device":"my-laptop","ts":12,"size":0,"filename":null,"pinned":false,"width":null,"height":null,)"
            R"("files":null})");

  const Bytes file = format::file_payload_encode("notes.txt", "text/plain", bytes_of("hello"));
  const auto e = remember(30, "application/x-kestralon-file", std::string(file.begin(), file.end()));
  const auto item = web_clip_item_from_row({{"0a1b2c3d", "Desk"}}, opener, store, {e.name, 30, true, e.mime});
  EXPECT_EQ(item.device, "Desk");
  EXPECT_EQ(item.kind, WebClipKind::kFile);
  EXPECT_EQ(item.filename, "notes.txt");
  auto body = web_clip_file_entry(opener, store, e.name);
  ASSERT_TRUE(body.ok());
  ASSERT_TRUE(body.value().has_value());
  EXPECT_EQ(body.value()->bytes, bytes_of("hello"));
  EXPECT_EQ(body.value()->filename, "notes.txt");
  EXPECT_FALSE(web_clip_file_entry(opener, store, "1-0a1b2c3d-0000.kst").value().has_value());
}

}  // namespace
}  // namespace kst::desktop::history
