// The real program over a real WebDAV server (Apache) that refuses one clip's name: a rewrite rule
// answers 403 to the MOVE that publishes a clip whose time falls in one chosen second, read from a
// map file the test writes while the program runs (Apache reads it again when it changes). The
// clips before and after are written; the refused one is tried on its own back-off, named among the
// recent problems once it reached its limit, then waits until the user's "Retry now" (the page's
// `sync_poll_now`), which publishes it once the server takes it.

#include <gtest/gtest.h>

#include <regex>

#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/command.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/webdav_servers.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t publish_wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The MOVE whose destination is a clip made in a second the map names ("<seconds> yes") is refused.
std::string publish_refusal_rule(const fs::path& map) {
  return "LoadModule rewrite_module /usr/lib/apache2/modules/mod_rewrite.so\n"
         "RewriteEngine On\n"
         "RewriteMap refused \"txt:" +
         map.string() +
         "\"\n"
         "RewriteCond %{REQUEST_METHOD} =MOVE\n"
         "RewriteCond %{HTTP:Destination} /clips/([0-9]+)[0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}\\.kst$\n"
         "RewriteCond ${refused:%1|no} =yes\n"
         "RewriteRule ^ - [F]\n";
}

struct PublishRefusalAppTest : ::testing::Test {
  std::unique_ptr<DavServer> dav;
  fs::path map;
  std::unique_ptr<RealApp> app;

  void TearDown() override {
    if (app && HasFailure()) std::cerr << "--- program log ---\n" << app->log_text();
  }

  // The device set up on the server's folder, its WebDAV password in its keyring.
  bool prepare(const RealAppHome& home, std::string* why) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", home.keyring_bus);
    const fs::path root = dav->data_root() / "kst";
    *why = prepare_synced_device(root, home.home, home.config_dir, home.data_dir);
    if (!why->empty()) return false;
    if (run_program({"chown", "-R", "www-data:www-data", root.string()}, environment_with({}), 20s).exit_code != 0)
      return *why = "chown of the server's folder failed", false;
    auto store = platform::make_secret_service_credential_store();
    if (auto st = desktop::sync::webdav_password_write(*store, dav->password()); !st)
      return *why = st.error().to_string(), false;
    auto folders =
        platform::make_memory_known_folders({.home = home.home, .config = home.config_dir, .data = home.data_dir});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    if (!settings) return *why = settings.error().to_string(), false;
    auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) {
      c.sync_mode = "webdav";
      c.sync_root.reset();
      c.webdav_url = dav->dav_url() + "/kst";
      c.webdav_user = dav->user();
    });
    if (!changed) return *why = changed.error().to_string(), false;
    return true;
  }

  bool on_server(const std::string& name) const { return fs::exists(dav->data_root() / "kst" / "clips" / name); }

  // The name the program gave the clip of `text`'s copy, once its capture is logged.
  std::string captured_after(std::size_t log_from) {
    static const std::regex captured("captured [^ ]+ clip ([0-9]+-[0-9a-f]{8}-[0-9a-f]{4}\\.kst)");
    std::string name;
    wait_until(
        [&] {
          const std::string text = app->log_text();
          std::smatch m;
          const std::string tail = text.size() > log_from ? text.substr(log_from) : "";
          if (std::regex_search(tail, m, captured)) name = m[1].str();
          return !name.empty();
        },
        15s);
    return name;
  }
  std::string copy(const std::string& text) {
    const std::size_t from = app->log_text().size();
    if (!app->copy_text(text)) return "";
    return captured_after(from);
  }

  std::string recent_problems() {
    return app->execute_async_text(
        "const done = arguments[0]; kst.invoke('diagnostics', {}).then("
        "(d) => done(JSON.stringify(d.recentErrors)), (e) => done('error: ' + JSON.stringify(e)));");
  }
};

TEST_F(PublishRefusalAppTest, ANameTheServerKeepsRefusingIsARecentProblemAndWaitsForRetryNow) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  std::string why;
  TempDir rules;
  map = rules / "refused.map";
  write_file(map, "");
  fs::permissions(rules.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  dav = DavServer::start(DavServerKind::kApache, &why, publish_refusal_rule(map));
  if (!dav) GTEST_SKIP() << "Apache WebDAV: " << why;
  RealAppOptions options{.program = KST_KESTRALON_BIN};
  options.prepare = [this](const RealAppHome& home, std::string* w) { return prepare(home, w); };
  app = RealApp::start(options, &why);
  ASSERT_TRUE(app) << why;
  ASSERT_TRUE(wait_until([&] { return app->log_text().find("sync loop started, device ") != std::string::npos; }, 30s))
      << app->log_text();

  const std::string first = copy("written before");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(wait_until([&] { return on_server(first); }, 15s)) << first;

  // The next second is refused; a copy made early in it gets a name of that second.
  std::string refused;
  for (int attempt = 0; attempt < 3 && refused.empty(); ++attempt) {
    const std::uint64_t second = publish_wall_ms() / 1000 + 1;
    write_file(map, std::to_string(second) + " yes\n");
    ASSERT_TRUE(wait_until([&] { return publish_wall_ms() >= second * 1000 + 20; }, 5s));
    const std::string name = copy("refused by name " + std::to_string(attempt));
    ASSERT_FALSE(name.empty());
    if (name.starts_with(std::to_string(second))) refused = name;
    ASSERT_TRUE(wait_until([&] { return publish_wall_ms() >= (second + 1) * 1000; }, 5s));
  }
  ASSERT_FALSE(refused.empty()) << "no copy was captured within its second";
  const std::string after = copy("written after");
  ASSERT_FALSE(after.empty());
  ASSERT_TRUE(wait_until([&] { return on_server(after); }, 15s)) << after;

  // Named among the recent problems once the server kept refusing it while it answered the polls.
  ASSERT_TRUE(
      wait_until([&] { return recent_problems().find("keeps refusing clip " + refused) != std::string::npos; }, 90s))
      << recent_problems();
  EXPECT_FALSE(on_server(refused));
  EXPECT_NE(app->log_text().find("error: publish clip " + refused + ": io error: webdav: the server denied access"),
            std::string::npos);

  // Set aside, it is not tried again though the server would take it now: two polls later it is
  // still not there.
  write_file(map, "");
  const auto last_sync = [&] {
    return app->execute_async_text(
        "const done = arguments[0]; kst.invoke('get_status', {}).then((s) => done(String(s.last_sync_ms)));");
  };
  for (int poll = 0; poll < 2; ++poll) {
    const std::string before = last_sync();
    ASSERT_TRUE(wait_until([&] { return last_sync() != before; }, 15s));
  }
  EXPECT_FALSE(on_server(refused));
  // "Retry now" puts it back in the queue.
  EXPECT_EQ(app->execute_async_text("const done = arguments[0]; kst.invoke('sync_poll_now', {}).then("
                                    "(v) => done(JSON.stringify(v)), (e) => done('error: ' + JSON.stringify(e)));"),
            "true");
  EXPECT_TRUE(wait_until([&] { return on_server(refused); }, 15s)) << refused;
}

}  // namespace
}  // namespace kst::test
