#include "desktop/sync/backend_builders.hpp"

#include <gtest/gtest.h>

#include "core/format/sync_method.hpp"
#include "core/json/enum_word.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

TEST(BackendBuilders, MethodAndPreparation) {
  test::TempDir tmp;
  platform::MemoryCredentialStore creds;
  const BackendContext ctx{creds, {}};
  struct Case {
    std::string mode;
    std::string url;
    bool webdav;
  };
  for (const auto& c : {Case{"lan_only", "https://x", false}, Case{"folder", "", false}, Case{"", "", false}}) {
    settings::AppConfig cfg;
    cfg.sync_mode = c.mode;
    cfg.webdav_url = c.url;
    cfg.sync_root = tmp / c.mode;
    auto plain = sync_backend_from_config(cfg, ctx);
    ASSERT_TRUE(plain.ok()) << c.mode;
    EXPECT_NE(dynamic_cast<storage::FolderBackend*>(plain.value().get()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(tmp / c.mode / "clips"));  // the plain form touches nothing
    ASSERT_TRUE(sync_backend_from_config_prepared(cfg, ctx).ok());
    EXPECT_TRUE(std::filesystem::is_directory(tmp / c.mode / "clips"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / c.mode / "vv"));
  }
  settings::AppConfig none;
  none.sync_mode = "folder";
  EXPECT_EQ(sync_backend_from_config(none, ctx).error().message(), "no sync folder configured");
}

// Each sync method is one row: its word round-trips, it has its label, and settings naming it
// build a location that reports its kind. A word no row names builds nothing, not a folder.
TEST(BackendBuilders, EachMethodBuildsLabelsAndKeepsItsWordAndAnUnknownOneIsRefused) {
  test::TempDir tmp;
  platform::MemoryCredentialStore creds;
  ASSERT_TRUE(webdav_password_write(creds, "pw").ok());
  const BackendContext ctx{creds, {}};
  struct Row {
    format::SyncMethod method;
    const char* word;
    const char* label;
    format::SyncMethod built;
  };
  const Row rows[] = {
      {format::SyncMethod::kFolder, "folder", "Shared cloud or NAS folder", format::SyncMethod::kFolder},
      {format::SyncMethod::kWebdav, "webdav", "WebDAV server", format::SyncMethod::kWebdav},
      // A local-network device keeps its clips in a folder of its own, and says so.
      {format::SyncMethod::kLanOnly, "lan_only", "Local network", format::SyncMethod::kLanOnly},
  };
  ASSERT_EQ(json::enum_words<format::SyncMethod>().size(), std::size(rows));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.word);
    EXPECT_EQ(format::sync_method_word(r.method), r.word);
    EXPECT_EQ(format::sync_method_from_word(r.word).value(), r.method);
    EXPECT_EQ(format::sync_method_label(r.method), r.label);
    settings::AppConfig cfg;
    cfg.sync_mode = r.word;
    cfg.sync_root = tmp / r.word;
    cfg.webdav_url = "http://127.0.0.1:1/dav";  // the plain form sends nothing
    auto built = sync_backend_from_config(cfg, ctx);
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    EXPECT_EQ(built.value()->kind(), r.built);
  }
  settings::AppConfig unknown;
  unknown.sync_mode = "cloud";
  unknown.sync_root = tmp / "cloud";
  for (const bool prepared : {false, true}) {
    auto built = prepared ? sync_backend_from_config_prepared(unknown, ctx) : sync_backend_from_config(unknown, ctx);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message(), "unknown sync method 'cloud'");
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "cloud"));
}

TEST(BackendBuilders, WebdavNeedsItsStoredPassword) {
  platform::MemoryCredentialStore creds;
  const BackendContext ctx{creds, {}};
  settings::AppConfig cfg;
  cfg.webdav_url = "http://127.0.0.1:1/dav";  // nothing listens: a request would fail differently
  auto missing = sync_backend_from_config_prepared(cfg, ctx);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().contexts().front(), "webdav password missing from keychain");
  creds.set_faults({.open = platform::credential_any_name()});
  EXPECT_EQ(sync_backend_from_config(cfg, ctx).error().contexts().front(), "open webdav keychain entry");
  creds.set_faults({});
  ASSERT_TRUE(webdav_password_write(creds, "pw").ok());
  auto plain = sync_backend_from_config(cfg, ctx);
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(dynamic_cast<storage::WebdavBackend*>(plain.value().get()), nullptr);
  // A store that keeps something else than what was written is refused after one rewrite.
  creds.set_faults({.alter_write = platform::credential_any_name()});
  EXPECT_FALSE(webdav_password_write(creds, "new").ok());
}

}  // namespace
}  // namespace kst::desktop::sync
