// Two kestralon programs end to end: each with its own home, X server and Secret Service, both
// members of one vault in one sync location (a shared folder, or a WebDAV folder on Apache), keep
// their clipboards in step. Clips are put on and read from the X clipboards with xclip; what the
// programs wrote to the location is counted on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "core/base/encoding.hpp"
#include "core/clip/png.hpp"
#include "core/format/clip_file.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/device_keyring.hpp"
#include "tests/support/listen_port.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/sqlite_read.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_images.hpp"
#include "tests/support/webdav_servers.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The promise to the user: a copy reaches the other device's clipboard within 3 s.
constexpr auto kArrival = 3s;

// Where one device keeps its things.
struct DeviceHomeFolders {
  fs::path tmp;  // the XDG folders' root, and scratch space
  fs::path home;
  fs::path config_dir;
  fs::path data_dir;
  std::string keyring_bus;
};

// One device: a private home, X server and keyring, and the program once started (directly, or
// for device A in a WebDriver session when a test drives its page).
struct Device {
  std::string name;
  TempDir tmp;
  DeviceHomeFolders home{tmp.path(), tmp / "home", tmp / "config" / "kestralon", tmp / "data" / "kestralon", ""};
  std::unique_ptr<XvfbFixture> x;
  std::unique_ptr<SecretServiceFixture> keyring;
  std::unique_ptr<RealApp> app;  // the driven program
  std::string display;
  std::optional<ChildProcess> program;
  std::optional<ChildProcess> clip_owner;  // xclip serving what "the user" copied here

  fs::path log_path() const { return home.data_dir / "logs" / "kestralon.log"; }
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home.home.string(),
            "XDG_RUNTIME_DIR=" + (home.tmp / "run").string(),
            "XDG_CONFIG_HOME=" + (home.tmp / "config").string(),
            "XDG_DATA_HOME=" + (home.tmp / "data").string(),
            "XDG_STATE_HOME=" + (home.tmp / "state").string(),
            "DISPLAY=" + display,
            "DBUS_SESSION_BUS_ADDRESS=" + home.keyring_bus,
            "NO_AT_BRIDGE=1",
            test::kCpuRenderingEnv};
  }
  std::string log_text() const { return fs::exists(log_path()) ? read_file(log_path()) : ""; }
  bool log_has(const std::string& s) const { return log_text().find(s) != std::string::npos; }
  // This device's id, from the loop's start line; "" before it.
  std::string device_id() const {
    static const std::regex started("sync loop started, device ([0-9a-f]{8})");
    std::smatch m;
    const std::string text = log_text();
    return std::regex_search(text, m, started) ? m[1].str() : "";
  }
  bool engine_started() const {
    return wait_until([&] { return log_has("engine started at launch") || log_has("engine start:"); }, 60s) &&
           log_has(" engine started at launch\n");
  }

  // "The user copies": xclip takes this display's clipboard with `data` as `target`; returns once
  // it serves it.
  bool copy(const std::string& target, const std::string& data) {
    const fs::path in = tmp / "copied.bin";
    write_file(in, data);
    clip_owner.reset();
    clip_owner = ChildProcess::start({{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", in.string()},
                                      env(),
                                      tmp / "xclip.out",
                                      tmp / "xclip.err",
                                      std::nullopt});
    return clip_owner && wait_until([&] { return paste("TARGETS").find(target) != std::string::npos; }, 10s);
  }
  // What a paste on this display gets as `target` ("" when nothing is offered).
  std::string paste(const std::string& target) const {
    auto r = run_program({"xclip", "-selection", "clipboard", "-o", "-t", target}, env(), 10s);
    return r.exit_code == 0 ? r.out : "";
  }
  // How many rows of history.db carry this clip name, read by sqlite3 beside the running program;
  // nullopt when it cannot be read.
  std::optional<int> history_rows(const std::string& clip_name) const {
    return history_rows_named(home.data_dir / "history.db", clip_name);
  }
};

// kLanOnly: no shared location; each device keeps its own folder and the clips go over the LAN.
enum class Location { kFolder, kApache, kLanOnly };

class TwoInstancesTest : public ::testing::TestWithParam<Location> {
 protected:
  void SetUp() override {
    for (const char* tool : {"xclip", "Xvfb", "dbus-daemon", "gnome-keyring-daemon", "sqlite3"})
      if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
    a_.name = "desk A";
    b_.name = "desk B";
    ASSERT_NO_FATAL_FAILURE(prepare_location());
  }

  // B first mints its identity; A is set up as the vault's first device with B as its second
  // member; then B takes the vault key. A runs in a WebDriver session when `drive_a`. The programs
  // start one after the other, as a user sets up a second device: the first start stamps the vault.
  void start_devices(bool drive_a) {
    ASSERT_NO_FATAL_FAILURE(own_session(b_));
    const auto pub_b = mint_identity(b_.home);
    ASSERT_TRUE(pub_b) << "B: no device identity";
    std::optional<vault::VaultKey> key;
    auto prepare_a = [&](const DeviceHomeFolders& home, std::string* why) {
      const auto pub_a = mint_identity(home);
      if (!pub_a) return *why = "A: no device identity", false;
      lan_pubs_ = {*pub_a, *pub_b};
      key = publish_vault(*pub_a, *pub_b, why);
      return key && finish_device(home, a_.name, *key, why);
    };
    std::string why;
    if (drive_a) {
      a_.app = RealApp::start({.program = KST_KESTRALON_BIN,
                               .prepare =
                                   [&](const RealAppHome& h, std::string* w) {
                                     a_.home = {h.tmp, h.home, h.config_dir, h.data_dir, h.keyring_bus};
                                     return prepare_a(a_.home, w);
                                   }},
                              &why);
      ASSERT_TRUE(a_.app) << why;
      a_.display = a_.app->display();
    } else {
      ASSERT_NO_FATAL_FAILURE(own_session(a_));
      ASSERT_TRUE(prepare_a(a_.home, &why)) << why;
      a_.program = ChildProcess::start(
          {{KST_KESTRALON_BIN}, a_.env(), a_.tmp / "program.out", a_.tmp / "program.err", std::nullopt});
      ASSERT_TRUE(a_.program);
    }
    ASSERT_TRUE(a_.engine_started()) << a_.log_text();
    ASSERT_TRUE(finish_device(b_.home, b_.name, *key, &why)) << why;
    b_.program = ChildProcess::start(
        {{KST_KESTRALON_BIN}, b_.env(), b_.tmp / "program.out", b_.tmp / "program.err", std::nullopt});
    ASSERT_TRUE(b_.program);
    ASSERT_TRUE(b_.engine_started()) << b_.log_text();
  }

  void TearDown() override {
    for (auto* d : {&a_, &b_}) {
      d->clip_owner.reset();
      if (d->program) {
        ::kill(d->program->pid(), SIGTERM);
        EXPECT_EQ(d->program->wait_for(20s), 0) << d->name << "\n" << d->log_text();
      }
      EXPECT_FALSE(d->log_has("panicked")) << d->log_text();
      d->app.reset();
    }
  }

  // A device's own X server and keyring.
  static void own_session(Device& d) {
    for (const char* sub : {"run", "home"}) fs::create_directories(d.tmp / sub);
    ::chmod((d.tmp / "run").c_str(), 0700);
    std::string why;
    d.x = XvfbFixture::start(&why);
    ASSERT_TRUE(d.x) << why;
    d.keyring = SecretServiceFixture::start("test-pw", &why);
    ASSERT_TRUE(d.keyring) << why;
    d.display = d.x->display();
    d.home.keyring_bus = d.keyring->bus_address();
  }

  void prepare_location() {
    if (GetParam() == Location::kLanOnly) {
      for (const char* d : {"A", "B"}) {
        const fs::path own = shared_tmp_ / d / "Kestralon";
        fs::create_directories(own);
        ASSERT_TRUE(vault::sync_folder_open(own).ok());
        lan_roots_.push_back(own);
      }
      shared_ = lan_roots_[0];
      clips_on_disk_ = vault::sync_folder_open(shared_)->clips;  // A's own folder
      // Two free ports for the listeners on loopback: each names the other as its manual peer.
      const std::uint16_t first = test::unused_listen_port();
      lan_ports_ = {first, test::unused_listen_port({first})};
      return;
    }
    if (GetParam() == Location::kFolder) {
      shared_ = shared_tmp_ / "Kestralon";
      fs::create_directories(shared_);
      auto folder = vault::sync_folder_open(shared_);
      ASSERT_TRUE(folder.ok()) << folder.error().to_string();
      clips_on_disk_ = folder->clips;
      return;
    }
    std::string why;
    dav_ = DavServer::start(DavServerKind::kApache, &why);
    if (!dav_) GTEST_SKIP() << "Apache WebDAV: " << why;
    dav_url_ = dav_->dav_url() + "/kst";
    auto client = storage::webdav_ensure_collections(dav_url_, dav_->user(), dav_->password());
    ASSERT_TRUE(client.ok()) << client.error().to_string();
    clips_on_disk_ = dav_->data_root() / "kst" / "clips";  // the server's own folder
  }

  // The device's identity, minted in its keyring.
  static std::optional<vault::PublicKey> mint_identity(const DeviceHomeFolders& home) {
    return mint_device_identity(home.keyring_bus, home.tmp / "probe");
  }

  // One vault with both devices as members, written to the location; its key.
  std::optional<vault::VaultKey> publish_vault(const vault::PublicKey& a, const vault::PublicKey& b, std::string* why) {
    auto created = vault::vault_create_v3(a, a_.name, system_clock());
    if (!created) return *why = created.error().to_string(), std::nullopt;
    if (auto st = vault::vault_upsert_trusted_device(created->vault, created->key, b, b_.name); !st)
      return *why = st.error().to_string(), std::nullopt;
    Status written;
    if (GetParam() == Location::kLanOnly) {
      for (const auto& root : lan_roots_) {
        auto folder = vault::sync_folder_open(root);
        written = folder ? vault::vault_write_create_only_local(*folder, created->vault) : Status(folder.error());
        if (!written) break;
      }
    } else if (GetParam() == Location::kFolder) {
      auto folder = vault::sync_folder_open(shared_);
      written = folder ? vault::vault_write_create_only_local(*folder, created->vault) : Status(folder.error());
    } else {
      auto client = storage::webdav_ensure_collections(dav_url_, dav_->user(), dav_->password());
      if (!client) return *why = client.error().to_string(), std::nullopt;
      storage::WebdavBackend backend(*client);
      written = vault::vault_write_create_only(backend, created->vault);
    }
    if (!written) return *why = written.error().to_string(), std::nullopt;
    return created->key;
  }

  // The vault key (and the WebDAV password) cached in the device's keyring, and settings that
  // point at the location.
  bool finish_device(const DeviceHomeFolders& home, const std::string& name, const vault::VaultKey& key,
                     std::string* why) {
    const bool webdav = GetParam() == Location::kApache;
    const std::string dav_password = webdav ? dav_->password() : "";
    auto stored = with_device_keys(home.keyring_bus, home.tmp / "probe",
                                   [&](platform::CredentialStore& store, desktop::keyguard::DeviceKeys& keys) {
                                     if (!keys.store_vault_key(key).ok()) return std::optional<std::string>();
                                     if (webdav && !desktop::sync::webdav_password_write(store, dav_password).ok())
                                       return std::optional<std::string>();
                                     return std::optional<std::string>("");
                                   });
    if (!stored) return *why = name + ": the keyring did not take the keys", false;
    auto folders =
        platform::make_memory_known_folders({.home = home.home, .config = home.config_dir, .data = home.data_dir});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    if (!settings) return *why = settings.error().to_string(), false;
    auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) {
      c.lan_enabled = false;  // the location is the only road between them
      c.device_name = name;
      c.delete_everywhere = true;
      if (GetParam() == Location::kLanOnly) {
        const bool is_a = name == a_.name;
        c.lan_enabled = true;
        c.sync_mode = "lan_only";
        c.sync_root = lan_roots_[is_a ? 0 : 1];
        c.lan_port = lan_ports_[is_a ? 0 : 1];
        c.manual_peers = {"127.0.0.1:" + std::to_string(lan_ports_[is_a ? 1 : 0])};
        // The ids and keys pairing would have recorded: each trusts the other.
        c.device_id = kLanIds[is_a ? 0 : 1];
        const auto& other = lan_pubs_[is_a ? 1 : 0];
        c.trusted_devices = {
            {kLanIds[is_a ? 1 : 0], is_a ? b_.name : a_.name, base64_encode(ByteView(other.data(), other.size()))}};
      } else if (webdav) {
        c.sync_mode = "webdav";
        c.webdav_url = dav_url_;
        c.webdav_user = dav_->user();
      } else {
        c.sync_mode = "folder";
        c.sync_root = shared_;
      }
    });
    if (!changed) return *why = changed.error().to_string(), false;
    return true;
  }

  // The clip files in the location written by `device` (every device when empty).
  std::vector<std::string> clip_names(const std::string& device = {}) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(clips_on_disk_, ec)) {
      const std::string n = e.path().filename().string();
      auto parsed = format::clip_file_name_parse(n);
      if (parsed && (device.empty() || parsed->device_id == device)) out.push_back(n);
    }
    return out;
  }
  std::size_t clip_files(const std::string& device = {}) const { return clip_names(device).size(); }

  // Both loops run over the real clipboard: they name their devices when they start.
  void require_running_loops() {
    for (auto* d : {&a_, &b_})
      if (!wait_until([&] { return !d->device_id().empty(); }, 10s))
        GTEST_SKIP() << d->name << " runs no sync loop over its clipboard (its log says why): " << d->log_text();
  }

  // Runs `call` (an expression giving a promise) in A's page; its answer as JSON text, or
  // "error: ..." when it failed.
  std::string a_invoke(const std::string& call) {
    const auto answer = a_.app->execute_async(
        "const done = arguments[0];"
        "(" +
        call +
        ").then((v) => done(JSON.stringify(v === undefined ? null : v)),"
        "  (e) => done('error: ' + (e && e.message ? e.message : String(e))));");
    return answer && answer->if_string() ? *answer->if_string() : "no answer";
  }
  static std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

  Device a_;
  Device b_;
  TempDir shared_tmp_;
  fs::path shared_;
  std::unique_ptr<DavServer> dav_;
  std::string dav_url_;
  fs::path clips_on_disk_;
  std::vector<fs::path> lan_roots_;         // kLanOnly: A's and B's own folders
  std::vector<std::uint16_t> lan_ports_;    // kLanOnly: A's and B's listening ports
  std::vector<vault::PublicKey> lan_pubs_;  // A's and B's device keys
  static constexpr const char* kLanIds[] = {"a1a1a1a1", "b2b2b2b2"};
};

// No sync location between them: only the LAN carries the clips, over sessions on loopback.
class LanOnlyInstancesTest : public TwoInstancesTest {};

TEST_P(LanOnlyInstancesTest, TextCopiedOnOneIsOnTheOthersClipboardOverTheLan) {
  ASSERT_NO_FATAL_FAILURE(start_devices(false));
  require_running_loops();
  if (IsSkipped()) return;
  // Each has reached the other's listener (a refused first probe is logged with the same prefix).
  ASSERT_TRUE(
      wait_until([&] { return a_.log_has(" verified at 127.0.0.1:") && b_.log_has(" verified at 127.0.0.1:"); }, 20s))
      << a_.log_text() << "\n"
      << b_.log_text();
  ASSERT_TRUE(a_.copy("UTF8_STRING", "grüße over the LAN"));
  EXPECT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "grüße over the LAN"; }, kArrival))
      << a_.log_text() << "\n"
      << b_.log_text();
  ASSERT_TRUE(b_.copy("UTF8_STRING", "and back from B"));
  EXPECT_TRUE(wait_until([&] { return a_.paste("UTF8_STRING") == "and back from B"; }, kArrival)) << a_.log_text();
  // Each clip went out once: nothing echoes back as a new capture.
  ASSERT_TRUE(a_.copy("UTF8_STRING", "A once more"));
  EXPECT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "A once more"; }, kArrival)) << b_.log_text();
  // A logs a capture once its commit has returned, and the commit already handed the clip to the
  // LAN: B can hold it before A's line is written.
  EXPECT_TRUE(wait_until([&] { return count_of(a_.log_text(), "captured text/plain clip ") >= 2; }, 10s));
  EXPECT_EQ(count_of(a_.log_text(), "captured text/plain clip "), 2u) << a_.log_text();
  EXPECT_EQ(count_of(b_.log_text(), "captured text/plain clip "), 1u) << b_.log_text();
}

// B is away while A copies; when B runs again it catches up from A over the LAN, and exactly once.
TEST_P(LanOnlyInstancesTest, ADeviceThatWasAwayCatchesUpWhenItStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_devices(false));
  require_running_loops();
  if (IsSkipped()) return;
  ::kill(b_.program->pid(), SIGTERM);
  ASSERT_EQ(b_.program->wait_for(20s), 0) << b_.log_text();
  b_.program.reset();
  ASSERT_TRUE(a_.copy("UTF8_STRING", "copied while B was away"));
  std::vector<std::string> sent;
  ASSERT_TRUE(wait_until([&] { return !(sent = clip_names(a_.device_id())).empty(); }, kArrival)) << a_.log_text();

  b_.program = ChildProcess::start(
      {{KST_KESTRALON_BIN}, b_.env(), b_.tmp / "program.out", b_.tmp / "program.err", std::nullopt});
  ASSERT_TRUE(b_.program);
  ASSERT_TRUE(wait_until([&] { return count_of(b_.log_text(), "sync loop started, device ") == 2; }, 60s))
      << b_.log_text();
  EXPECT_TRUE(wait_until([&] { return b_.history_rows(sent.front()) == 1; }, 20s)) << a_.log_text() << "\n"
                                                                                   << b_.log_text();
  // Pushes that failed while B was away and the catch-up do not add a second row.
  ASSERT_TRUE(a_.copy("UTF8_STRING", "and the next one"));
  EXPECT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "and the next one"; }, 20s)) << a_.log_text() << "\n"
                                                                                              << b_.log_text();
  EXPECT_EQ(b_.history_rows(sent.front()), 1);
}

// A's window names the device a clip came from by the name it knows for it, not by its id, and
// names the road of its own clips' traffic: the LAN.
TEST_P(LanOnlyInstancesTest, AHistoryRowNamesTheDeviceTheClipCameFrom) {
  ASSERT_NO_FATAL_FAILURE(start_devices(true));
  require_running_loops();
  if (IsSkipped()) return;
  ASSERT_TRUE(
      wait_until([&] { return a_.log_has(" verified at 127.0.0.1:") && b_.log_has(" verified at 127.0.0.1:"); }, 20s))
      << a_.log_text() << "\n"
      << b_.log_text();
  ASSERT_TRUE(b_.copy("UTF8_STRING", "copied on B"));
  ASSERT_TRUE(wait_until([&] { return a_.paste("UTF8_STRING") == "copied on B"; }, kArrival)) << a_.log_text();
  const std::string labels = "[...document.querySelectorAll('#history .rowmeta .meta')].map((m) => m.textContent)";
  EXPECT_TRUE(a_.app->wait_script("return " + labels + ".some((t) => t.startsWith('desk B '))", 20s))
      << a_.app->execute_text("return JSON.stringify(" + labels + ")");
  EXPECT_EQ(a_.app->execute_text("return " + labels + ".some((t) => t.startsWith('" + std::string(kLanIds[1]) + "'))"),
            "false");
  ASSERT_TRUE(a_.copy("UTF8_STRING", "copied on A"));
  ASSERT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "copied on A"; }, kArrival)) << b_.log_text();
  // A's usage names the road its clips took, the LAN; the folder of its own it keeps them in is
  // no road and counts nowhere.
  std::string rows;
  EXPECT_TRUE(wait_until(
      [&] {
        rows = a_invoke("kst.invoke('usage_detail', {scope: 'device', windowDays: 1}).then((u) => u.rows)");
        return rows.find(R"("category":"clipboard","transport":"lan","direction":"out")") != std::string::npos;
      },
      10s))
      << rows;
  EXPECT_EQ(rows.find(R"("transport":"folder")"), std::string::npos) << rows;
}

INSTANTIATE_TEST_SUITE_P(Lan, LanOnlyInstancesTest, ::testing::Values(Location::kLanOnly),
                         [](const auto&) { return "LanOnly"; });

TEST_P(TwoInstancesTest, TextCopiedOnOneArrivesOnTheOtherAndIsNotSentBack) {
  ASSERT_NO_FATAL_FAILURE(start_devices(false));
  require_running_loops();
  if (IsSkipped()) return;
  const std::string a_id = a_.device_id();
  const std::string b_id = b_.device_id();
  ASSERT_NE(a_id, b_id);

  ASSERT_TRUE(a_.copy("UTF8_STRING", "grüße from A 😀"));
  EXPECT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "grüße from A 😀"; }, kArrival))
      << b_.paste("UTF8_STRING") << "\n"
      << b_.log_text();
  EXPECT_EQ(clip_files(a_id), 1u);

  // B copies something of its own. Its writer keeps the order of its captures, so once B's clip is
  // in the location an echo of A's text would be there before it: B wrote exactly one clip.
  ASSERT_TRUE(b_.copy("UTF8_STRING", "typed on B"));
  EXPECT_TRUE(wait_until([&] { return a_.paste("UTF8_STRING") == "typed on B"; }, kArrival)) << a_.log_text();
  EXPECT_TRUE(wait_until([&] { return clip_files(b_id) >= 1; }, 10s));
  EXPECT_EQ(clip_files(b_id), 1u);
  // The same the other way: A's next copy comes after any echo of B's text.
  ASSERT_TRUE(a_.copy("UTF8_STRING", "A again"));
  EXPECT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "A again"; }, kArrival)) << b_.log_text();
  EXPECT_TRUE(wait_until([&] { return clip_files(a_id) >= 2; }, 10s));
  EXPECT_EQ(clip_files(a_id), 2u);
  EXPECT_EQ(clip_files(), 3u);
}

TEST_P(TwoInstancesTest, AnImageCopiedOnOneArrivesOnTheOther) {
  ASSERT_NO_FATAL_FAILURE(start_devices(false));
  require_running_loops();
  if (IsSkipped()) return;
  const clip::RgbaImage image = patterned_image(40, 30);
  auto png = clip::png_encode(image);
  ASSERT_TRUE(png.ok());
  ASSERT_TRUE(a_.copy("image/png", std::string(png->begin(), png->end())));
  // B may encode the pixels differently: the pixels must match.
  std::optional<clip::RgbaImage> got;
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string pasted = b_.paste("image/png");
        auto decoded =
            clip::png_decode_rgba(ByteView(reinterpret_cast<const std::uint8_t*>(pasted.data()), pasted.size()));
        if (decoded.ok()) got = *decoded;
        return got == image;
      },
      kArrival))
      << b_.log_text();
}

// A copied file list travels as one file-set clip; the receiver keeps it in its history (only texts
// and images go onto the clipboard by themselves). A selection this small goes without approval.
TEST_P(TwoInstancesTest, AFileListCopiedOnOneReachesTheOthersHistory) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  ASSERT_NO_FATAL_FAILURE(start_devices(true));
  require_running_loops();
  if (IsSkipped()) return;
  const fs::path files = a_.home.tmp / "to send";
  fs::create_directories(files);
  write_file(files / "report.pdf", std::string(3000, 'p'));
  write_file(files / "notes.txt", "a few notes\n");
  ASSERT_TRUE(a_.copy("text/uri-list", "file://" + (files / "report.pdf").string() + "\r\nfile://" +
                                           (files / "notes.txt").string() + "\r\n"));
  ASSERT_TRUE(wait_until([&] { return a_.log_has("captured file selection clip"); }, kArrival)) << a_.log_text();
  EXPECT_FALSE(a_.log_has("needs approval to sync automatically"));
  std::vector<std::string> sent;
  ASSERT_TRUE(wait_until([&] { return !(sent = clip_names(a_.device_id())).empty(); }, kArrival)) << a_.log_text();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(a_.log_has(" (2 files, ")) << a_.log_text();
  EXPECT_TRUE(wait_until([&] { return b_.history_rows(sent.front()) == 1; }, kArrival)) << b_.log_text();
  EXPECT_TRUE(b_.log_has(", application/x-kestralon-files)")) << b_.log_text();
}

// A deletes a clip everywhere from its page; B's next poll drops it from B's history.
TEST_P(TwoInstancesTest, ADeleteEverywhereOnOneRemovesTheClipFromTheOthersHistory) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  ASSERT_NO_FATAL_FAILURE(start_devices(true));
  require_running_loops();
  if (IsSkipped()) return;
  ASSERT_TRUE(a_.copy("UTF8_STRING", "soon gone everywhere"));
  ASSERT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "soon gone everywhere"; }, kArrival)) << b_.log_text();
  const auto sent = clip_names(a_.device_id());
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(wait_until([&] { return b_.history_rows(sent.front()) == 1; }, kArrival));

  const auto answer = a_.app->execute_async(
      "const done = arguments[0];"
      "kst.invoke('get_history', {})"
      "  .then((h) => kst.invoke('delete_history_item', {id: h.find((e) => e.name === '" +
      sent.front() +
      "').id}))"
      "  .then(() => done('deleted'), (e) => done('error: ' + (e && e.message ? e.message : String(e))));");
  ASSERT_TRUE(answer && answer->if_string() && *answer->if_string() == "deleted")
      << (answer && answer->if_string() ? *answer->if_string() : "no answer") << "\n"
      << a_.log_text();
  EXPECT_TRUE(wait_until([&] { return b_.history_rows(sent.front()) == 0; }, kArrival)) << b_.log_text();
  EXPECT_EQ(a_.history_rows(sent.front()), 0);
  EXPECT_TRUE(fs::exists(clips_on_disk_ / (sent.front() + ".del")));
  // The text B's user still has on the clipboard stays there.
  EXPECT_EQ(b_.paste("UTF8_STRING"), "soon gone everywhere");
}

// Once a clip of the other device has arrived, the status no longer asks the user to add one.
TEST_P(TwoInstancesTest, AClipFromTheOtherDeviceCountsAsAnotherDeviceSeen) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  ASSERT_NO_FATAL_FAILURE(start_devices(true));
  require_running_loops();
  if (IsSkipped()) return;
  const std::string seen = "kst.invoke('get_status', {}).then((s) => [s.other_devices_seen, s.peers_connected])";
  EXPECT_EQ(a_invoke(seen), "[false,0]");
  ASSERT_TRUE(b_.copy("UTF8_STRING", "typed on B"));
  ASSERT_TRUE(wait_until([&] { return a_.paste("UTF8_STRING") == "typed on B"; }, kArrival)) << a_.log_text();
  EXPECT_TRUE(wait_until([&] { return a_invoke(seen) == "[true,0]"; }, 10s)) << a_invoke(seen);
}

// A switch of the sync method restarts A's engine over the same clipboard: what was on it is not
// captured again (nor sent to B as a new clip), whether it was A's own copy or a text B sent; the
// next copy is. (The second switch is B's side of the fault seen by users: a received text that
// a restart took for a new copy went back to its sender.)
TEST_P(TwoInstancesTest, ASyncMethodSwitchDoesNotCaptureTheClipboardAgain) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  ASSERT_NO_FATAL_FAILURE(start_devices(true));
  require_running_loops();
  if (IsSkipped()) return;
  const std::string a_id = a_.device_id();
  const std::string b_id = b_.device_id();
  const std::string mode = GetParam() == Location::kFolder ? "folder" : "webdav";
  std::size_t starts = 1;
  auto switch_a = [&] {
    EXPECT_EQ(a_invoke("kst.invoke('set_sync_mode', {mode: '" + mode + "'})"), "null") << a_.log_text();
    ++starts;
    return wait_until([&] { return count_of(a_.log_text(), "sync loop started, device ") == starts; }, 30s);
  };

  ASSERT_TRUE(a_.copy("UTF8_STRING", "copied before the switch"));
  ASSERT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "copied before the switch"; }, kArrival))
      << b_.log_text();
  ASSERT_TRUE(wait_until([&] { return clip_files(a_id) == 1; }, 10s));
  ASSERT_TRUE(switch_a()) << a_.log_text();

  ASSERT_TRUE(b_.copy("UTF8_STRING", "sent by B before the second switch"));
  ASSERT_TRUE(wait_until([&] { return a_.paste("UTF8_STRING") == "sent by B before the second switch"; }, kArrival))
      << a_.log_text();
  ASSERT_TRUE(wait_until([&] { return clip_files(b_id) == 1; }, 10s));
  ASSERT_TRUE(switch_a()) << a_.log_text();

  // A's writer keeps the order of its captures: a capture made by a restart would reach the
  // location before this one.
  ASSERT_TRUE(a_.copy("UTF8_STRING", "copied after the switch"));
  EXPECT_TRUE(wait_until([&] { return b_.paste("UTF8_STRING") == "copied after the switch"; }, kArrival))
      << b_.log_text();
  EXPECT_TRUE(wait_until([&] { return clip_files(a_id) >= 2; }, 10s));
  EXPECT_EQ(clip_files(a_id), 2u) << a_.log_text();
  EXPECT_EQ(clip_files(), 3u);
  // The capture's line follows the commit that wrote the file.
  EXPECT_TRUE(wait_until([&] { return count_of(a_.log_text(), "captured text/plain clip ") >= 2; }, 10s));
  EXPECT_EQ(count_of(a_.log_text(), "captured text/plain clip "), 2u) << a_.log_text();
}

// A file offered to a device that is not on this network waits, sealed, in that device's outbox
// in the shared folder. The offer the real A wrote for B is then handed to A's own outbox, where
// A's page polls it, saves it into the download folder and so takes it away.
TEST_P(TwoInstancesTest, AFileForAnAbsentDeviceWaitsInItsOutboxUntilSaved) {
  if (GetParam() != Location::kFolder) GTEST_SKIP() << "folder offers need a shared folder";
  ASSERT_NO_FATAL_FAILURE(start_devices(true));
  require_running_loops();
  if (IsSkipped()) return;
  const std::string a_id = a_.device_id(), b_id = b_.device_id();
  const std::string content = "quarterly figures, " + std::string(100'000, 'q');
  const fs::path source = a_.tmp / "figures.txt";
  write_file(source, content);
  EXPECT_EQ(a_invoke("kst.invoke('send_file_path_to_device', {targetDeviceId: '" + b_id + "', path: '" +
                     source.string() + "'})"),
            "null")
      << a_.log_text();
  const auto offers_in = [&](const std::string& id) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shared_ / "outbox" / id, ec))
      if (e.path().extension() == ".kstfile") out.push_back(e.path());
    return out;
  };
  const auto for_b = offers_in(b_id);
  ASSERT_EQ(for_b.size(), 1u) << a_.log_text();
  EXPECT_EQ(read_file(for_b[0]).find("quarterly figures"), std::string::npos);  // sealed on disk
  EXPECT_TRUE(a_invoke("kst.invoke('poll_incoming_lan_files', {})") == "[]");   // not A's

  fs::create_directories(shared_ / "outbox" / a_id);
  fs::rename(for_b[0], shared_ / "outbox" / a_id / for_b[0].filename());
  std::string polled;
  ASSERT_TRUE(wait_until(
      [&] {
        polled = a_invoke("kst.invoke('poll_incoming_lan_files', {})");
        return polled.find("figures.txt") != std::string::npos;
      },
      10s))
      << polled;
  EXPECT_NE(polled.find("\"fromName\":\"desk A\""), std::string::npos) << polled;
  const auto id_at = polled.find("\"transferId\":\"") + 14;
  const std::string transfer_id = polled.substr(id_at, polled.find('"', id_at) - id_at);
  const std::string saved = a_invoke("kst.invoke('save_incoming_lan_file', {transferId: '" + transfer_id + "'})");
  ASSERT_EQ(saved.front(), '"') << saved << a_.log_text();
  EXPECT_EQ(read_file(saved.substr(1, saved.size() - 2)), content);
  EXPECT_TRUE(offers_in(a_id).empty());
  EXPECT_EQ(a_invoke("kst.invoke('poll_incoming_lan_files', {})"), "[]");
}

INSTANTIATE_TEST_SUITE_P(SyncLocations, TwoInstancesTest, ::testing::Values(Location::kFolder, Location::kApache),
                         [](const auto& info) { return info.param == Location::kFolder ? "Folder" : "ApacheWebdav"; });

}  // namespace
}  // namespace kst::test
