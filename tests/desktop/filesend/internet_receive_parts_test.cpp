#include "desktop/filesend/internet_receive_parts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/bytes.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

namespace fs = std::filesystem;

::kst::filesend::Manifest manifest_named(std::string name) {
  ::kst::filesend::Manifest m;
  m.filename = std::move(name);
  return m;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(InternetDownloadSink, NamesAreMadeSafeNeverRefused) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"../../secret.txt", "secret.txt"},
      {"a\\b\\c.txt", "c.txt"},
      {"dir/", "download"},
      {"  ..hidden  ", "hidden"},
      {". .x", "x"},
      {"...", "download"},
      {"", "download"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},
      {"CON_x", "CON_x"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"zero\u200Bwidth", "zerowidth"},
      {std::string(300, 'a'), std::string(200, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(internet_download_name(c.in), c.out) << c.in;
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\u20AC";
  EXPECT_EQ(internet_download_name(wide).size(), 198u);
  EXPECT_EQ(internet_download_fallback("photo.jpg", 2), "photo (2).jpg");
  EXPECT_EQ(internet_download_fallback("notes", 2), "notes (2)");
  EXPECT_EQ(internet_download_fallback(".profile", 3), ".profile (3)");
}

TEST(InternetDownloadSink, PublishesUnderTheFirstFreeNameAndLeavesNothingHalfWay) {
  test::TempDir dir;
  std::ofstream(dir / "photo.jpg") << "one";
  std::ofstream(dir / "photo (2).jpg") << "two";
  {
    FolderDownloadSink sink(dir.path(), "t-photo");
    ASSERT_TRUE(sink.open(manifest_named("photo.jpg")).ok());
    EXPECT_EQ(sink.temp_path().filename(), ".kestralon-t-photo.part");
    ASSERT_TRUE(sink.append(as_bytes("new ")).ok());
    ASSERT_TRUE(sink.append(as_bytes("photo")).ok());
    auto saved = sink.publish(manifest_named("photo.jpg"));
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->filename(), "photo (3).jpg");
    EXPECT_EQ(read_all(*saved), "new photo");
  }
  EXPECT_EQ(read_all(dir / "photo.jpg"), "one");
  {
    // A receive that never published leaves no temporary behind.
    FolderDownloadSink sink(dir.path());
    ASSERT_TRUE(sink.open(manifest_named("half.bin")).ok());
    ASSERT_TRUE(sink.append(as_bytes("half")).ok());
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);
  FolderDownloadSink unopened(dir.path());
  EXPECT_EQ(unopened.append(as_bytes("x")).error().message(), "api: on_chunk before on_manifest");
}

TEST(InternetPinnedKeys, TheFirstKeySeenStaysPinnedInTheSettings) {
  test::TempDir home;
  auto folders = platform::make_memory_known_folders({.config = home / "config", .data = home / "data"});
  auto store = std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{});
  SettingsPinnedKeys pins(store);
  EXPECT_FALSE(pins.get("dev-1").value());
  ASSERT_TRUE(pins.put("dev-1", "first-key").ok());
  ASSERT_TRUE(pins.put("dev-1", "second-key").ok());
  EXPECT_EQ(*pins.get("dev-1").value(), "first-key");
  EXPECT_EQ(store->copy().filesend_pinned_keys.at("dev-1"), "first-key");
}

}  // namespace
}  // namespace kst::desktop::filesend
