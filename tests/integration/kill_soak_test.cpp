// The program killed again and again while it captures, with its WebDAV server failing every other
// request: nothing it captured is lost. One device (a private X server, Secret Service and home)
// syncs through Apache WebDAV behind the flaky proxy. Each round starts the program, copies a new
// text with xclip and sends SIGKILL: every third round once the capture is logged, the others after
// a random moment of up to 400 ms, so kills land before, during and after the commit and the
// upload. Then the proxy passes everything, the program runs once more, and every clip history.db
// holds must reach the server, history.db must pass SQLite's integrity check, and every capture
// the log reported must be in it.
//
// The server fails only while the loop runs: an engine start that fails at launch is not tried
// again until the next launch, which would leave the rounds with nothing to capture.
//
// KST_SOAK_KILLS sets the number of rounds: 5 by default, the short variant CTest runs;
// tests/integration/kill-soak runs 200. KST_SOAK_SEED repeats the random moments of a run, and
// KST_SOAK_PROGRAM names the program to start in place of the one built beside the tests (the
// long run starts a copy, so that a rebuild meanwhile cannot change it between rounds).

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/flaky_proxy.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/sqlite_read.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdav_servers.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int soak_env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// Apache's workers run as www-data: what the test wrote in the server's folder becomes theirs.
bool owned_by_the_server(const fs::path& root) {
  const passwd* pw = ::getpwnam("www-data");
  if (pw == nullptr) return true;  // the server runs as this user
  if (::chown(root.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  return true;
}

class KillSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xclip", "Xvfb", "dbus-daemon", "gnome-keyring-daemon", "sqlite3"})
      if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string why;
    dav_ = DavServer::start(DavServerKind::kApache, &why);
    if (!dav_) GTEST_SKIP() << "Apache WebDAV: " << why;
    proxy_ = FlakyProxy::start(dav_->port());
    ASSERT_NE(proxy_, nullptr);
    for (const char* sub : {"run", "home"}) fs::create_directories(tmp_ / sub);
    ::chmod((tmp_ / "run").c_str(), 0700);
    x_ = XvfbFixture::start(&why);
    ASSERT_TRUE(x_) << why;
    keyring_ = SecretServiceFixture::start("test-pw", &why);
    ASSERT_TRUE(keyring_) << why;
    keyring_->use_in_this_process();
    // The server's own folder gets the layout and the vault; the program reaches it over WebDAV.
    ASSERT_EQ(prepare_synced_device(dav_->data_root() / "kst", tmp_ / "home", config_dir_, data_dir_), "");
    ASSERT_TRUE(owned_by_the_server(dav_->data_root() / "kst"));
    ASSERT_TRUE(desktop::sync::webdav_password_write(keyring_->store(), dav_->password()).ok());
    auto folders =
        platform::make_memory_known_folders({.home = tmp_ / "home", .config = config_dir_, .data = data_dir_});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    ASSERT_TRUE(settings.ok()) << settings.error().to_string();
    ASSERT_TRUE((*settings)
                    ->change([&](desktop::settings::AppConfig& c) {
                      c.sync_mode = "webdav";
                      c.sync_root = std::nullopt;
                      c.webdav_url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/dav/kst";
                      c.webdav_user = dav_->user();
                    })
                    .ok());
  }

  void TearDown() override {
    clip_owner_.reset();
    if (program_) program_->stop(20s);
  }

  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + (tmp_ / "home").string(),
            "XDG_RUNTIME_DIR=" + (tmp_ / "run").string(),
            "XDG_CONFIG_HOME=" + (tmp_ / "config").string(),
            "XDG_DATA_HOME=" + (tmp_ / "data").string(),
            "XDG_STATE_HOME=" + (tmp_ / "state").string(),
            "DISPLAY=" + x_->display(),
            "DBUS_SESSION_BUS_ADDRESS=" + keyring_->bus_address(),
            "NO_AT_BRIDGE=1",
            test::kCpuRenderingEnv};
  }
  fs::path log_path() const { return data_dir_ / "logs" / "kestralon.log"; }
  std::string log_text() const { return fs::exists(log_path()) ? read_file(log_path()) : ""; }
  std::size_t log_count(const std::string& needle) const {
    const std::string text = log_text();
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  bool start_program() {
    const std::size_t loops = log_count("sync loop started, device ");
    const char* chosen = std::getenv("KST_SOAK_PROGRAM");
    const std::string program = chosen != nullptr && *chosen != '\0' ? chosen : KST_KESTRALON_BIN;
    program_ = ChildProcess::start({{program}, env(), tmp_ / "program.out", tmp_ / "program.err", {}});
    return program_ && wait_until([&] { return log_count("sync loop started, device ") > loops; }, 90s);
  }
  // "The user copies": an xclip owner serves the text until the next copy.
  bool copy(const std::string& text) {
    write_file(tmp_ / "copied.txt", text);
    clip_owner_.reset();
    clip_owner_ =
        ChildProcess::start({{"xclip", "-quiet", "-selection", "clipboard", "-i", (tmp_ / "copied.txt").string()},
                             env(),
                             tmp_ / "xclip.out",
                             tmp_ / "xclip.err",
                             {}});
    return clip_owner_ && wait_until(
                              [&] {
                                auto r = run_program({"xclip", "-selection", "clipboard", "-o"}, env(), 10s);
                                return r.exit_code == 0 && r.out == text;
                              },
                              10s);
  }
  // The names the log reported as captured (the log is read before a start can rotate it).
  void collect_captured() {
    static const std::regex captured("captured text/plain clip ([0-9]+-[0-9a-f]{8}-[0-9a-f]+\\.kst)");
    const std::string text = log_text();
    for (std::sregex_iterator it(text.begin(), text.end(), captured), end; it != end; ++it)
      logged_.insert((*it)[1].str());
  }
  std::optional<std::vector<std::string>> history_names() const {
    auto r = sqlite_read(data_dir_ / "history.db", "SELECT name FROM clips WHERE local_only = 0;");
    if (r.exit_code != 0) return std::nullopt;
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
      if (!l.empty()) out.push_back(l);
    return out;
  }
  std::vector<std::string> missing_on_server(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (!fs::exists(dav_->data_root() / "kst" / "clips" / n)) out.push_back(n);
    return out;
  }

  TempDir tmp_;
  fs::path config_dir_ = tmp_ / "config" / "kestralon";
  fs::path data_dir_ = tmp_ / "data" / "kestralon";
  std::unique_ptr<DavServer> dav_;
  std::unique_ptr<FlakyProxy> proxy_;
  std::unique_ptr<XvfbFixture> x_;
  std::unique_ptr<SecretServiceFixture> keyring_;
  std::optional<ChildProcess> program_;
  std::optional<ChildProcess> clip_owner_;
  std::set<std::string> logged_;
};

TEST_F(KillSoak, EveryClipCapturedBetweenKillsReachesTheServerOnceItRecovers) {
  const int rounds = soak_env_number("KST_SOAK_KILLS", 5);
  const auto seed = static_cast<unsigned>(soak_env_number("KST_SOAK_SEED", static_cast<int>(std::random_device{}())));
  std::cout << "kill soak: " << rounds << " rounds, seed " << seed << "\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 400);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The engine start is not tried again after a failure at launch (see the header), so the
    // server fails only once the loop runs: its polls, the uploads and the retries.
    proxy_->set_mode(ProxyMode::kPass);
    ASSERT_TRUE(start_program()) << log_text();
    proxy_->set_mode(ProxyMode::kEveryOther);
    const std::size_t captures = log_count("captured text/plain clip ");
    ASSERT_TRUE(copy("soak clip " + std::to_string(round) + " " + std::to_string(random())));
    if (round % 3 == 0) {
      ASSERT_TRUE(wait_until([&] { return log_count("captured text/plain clip ") > captures; }, 30s)) << log_text();
    } else {
      // The fault's own timing, not a wait for a condition: the kill lands wherever the program is.
      std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    }
    ASSERT_EQ(::kill(program_->pid(), SIGKILL), 0);
    ASSERT_EQ(program_->wait_for(30s), 128 + SIGKILL);
    program_.reset();
    collect_captured();
  }

  // The server recovers; the program runs once more and publishes what is still pending.
  proxy_->set_mode(ProxyMode::kPass);
  ASSERT_TRUE(start_program()) << log_text();
  std::vector<std::string> names, missing;
  const bool all_there = wait_until(
      [&] {
        auto now = history_names();
        if (!now) return false;
        names = *now;
        missing = missing_on_server(names);
        return missing.empty();
      },
      180s);
  collect_captured();
  std::cout << "kill soak: " << rounds << " kills, " << names.size() << " clips in history.db, " << logged_.size()
            << " captures logged, " << proxy_->failed() << " requests refused by the proxy\n";
  EXPECT_TRUE(all_there) << missing.size() << " of " << names.size()
                         << " clips never reached the server, first: " << (missing.empty() ? "" : missing.front())
                         << "\n"
                         << log_text();
  EXPECT_GE(names.size(), static_cast<std::size_t>((rounds + 2) / 3)) << "every third round waited for its capture";
  const std::set<std::string> held(names.begin(), names.end());
  for (const auto& n : logged_) EXPECT_TRUE(held.contains(n)) << n << " was captured, then lost";
  // The program still runs: the check waits for a commit it meets, like the reads above.
  auto check = sqlite_read(data_dir_ / "history.db", "PRAGMA integrity_check;", 60s);
  EXPECT_EQ(check.out, "ok\n") << check.err;
  // The file keeps its log through the kills: commits that did not flush were not lost to them.
  EXPECT_EQ(sqlite_read(data_dir_ / "history.db", "PRAGMA journal_mode;").out, "wal\n");
  EXPECT_FALSE(log_text().find("panicked") != std::string::npos);
  ::kill(program_->pid(), SIGTERM);
  EXPECT_EQ(program_->wait_for(30s), 0) << log_text();
  program_.reset();
}

}  // namespace
}  // namespace kst::test
