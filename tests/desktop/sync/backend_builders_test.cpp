#include "desktop/sync/backend_builders.hpp"

#include <gtest/gtest.h>

#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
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
