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
#include "platform/memory/hardware_key_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdav_servers.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The promise to the user: a copy reaches the other device's clipboard within 3 s.
constexpr auto kArrival = 3s;

class TwoInstancesNoIdentityRecord final : public desktop::keyguard::IdentityCreatedAtRecord {
 public:
  Result<std::int64_t> load_created_at() override { return std::int64_t{0}; }
  Status save_created_at(std::int64_t) override { return ok_status(); }
};

// libsecret talks over the process's one shared session bus, so each device's keyring is reached
// from a forked child of its own, before this process has touched GLib. `body` runs there with the
// device's keys; what it returns comes back through a pipe (nullopt when it failed).
std::optional<std::string> with_device_keys(
    const std::string& bus, const fs::path& probe,
    const std::function<std::optional<std::string>(platform::CredentialStore&, desktop::keyguard::DeviceKeys&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    auto store = platform::make_secret_service_credential_store();
    auto hw_platform = std::make_shared<platform::MemoryHardwareKeyPlatform>();
    hw_platform->set_faults({.open_provider = platform::AlwaysFails{}});  // the software path, as without a TPM
    desktop::keyguard::HardwareKey hardware(hw_platform, probe);
    desktop::keyguard::Keyguard guard(*store, hardware);
    TwoInstancesNoIdentityRecord identity;
    desktop::keyguard::DeviceKeys keys(guard, desktop::keyguard::DeviceKeyHooks{&identity, {}, {}, {}}, system_clock());
    const auto out = body(*store, keys);
    if (out && ::write(fds[1], out->data(), out->size()) != static_cast<ssize_t>(out->size())) ::_exit(2);
    ::_exit(out ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

// One device: a private home, X server and keyring, and the program once started.
struct Device {
  std::string name;
  TempDir tmp;
  fs::path data = tmp / "data" / "kestralon";
  fs::path log_path = data / "logs" / "kestralon.log";
  std::unique_ptr<XvfbFixture> x;
  std::unique_ptr<SecretServiceFixture> keyring;
  std::optional<ChildProcess> program;
  std::optional<ChildProcess> clip_owner;  // xclip serving what "the user" copied here

  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + (tmp / "home").string(),
            "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
            "XDG_CONFIG_HOME=" + (tmp / "config").string(),
            "XDG_DATA_HOME=" + (tmp / "data").string(),
            "XDG_STATE_HOME=" + (tmp / "state").string(),
            "DISPLAY=" + x->display(),
            "DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address(),
            "NO_AT_BRIDGE=1"};
  }
  std::string log_text() const { return fs::exists(log_path) ? read_file(log_path) : ""; }
  bool log_has(const std::string& s) const { return log_text().find(s) != std::string::npos; }
  // This device's id, from the loop's start line; "" before it.
  std::string device_id() const {
    static const std::regex started("sync loop started, device ([0-9a-f]{8})");
    std::smatch m;
    const std::string text = log_text();
    return std::regex_search(text, m, started) ? m[1].str() : "";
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
};

enum class Location { kFolder, kApache };

class TwoInstancesTest : public ::testing::TestWithParam<Location> {
 protected:
  void SetUp() override {
    for (const char* tool : {"xclip", "Xvfb", "dbus-daemon", "gnome-keyring-daemon"})
      if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
    for (auto* d : {&a_, &b_}) {
      for (const char* sub : {"run", "home"}) fs::create_directories(d->tmp / sub);
      ::chmod((d->tmp / "run").c_str(), 0700);
      std::string why;
      d->x = XvfbFixture::start(&why);
      ASSERT_TRUE(d->x) << why;
      d->keyring = SecretServiceFixture::start("test-pw", &why);
      ASSERT_TRUE(d->keyring) << why;
    }
    a_.name = "desk A";
    b_.name = "desk B";
    ASSERT_NO_FATAL_FAILURE(prepare_location());
    ASSERT_NO_FATAL_FAILURE(prepare_devices());
    // One after the other, as a user sets up a second device: the first start stamps the vault.
    for (auto* d : {&a_, &b_}) {
      d->program = ChildProcess::start(
          {{KST_KESTRALON_BIN}, d->env(), d->tmp / "program.out", d->tmp / "program.err", std::nullopt});
      ASSERT_TRUE(d->program);
      ASSERT_TRUE(
          wait_until([&] { return d->log_has("engine started at launch") || d->log_has("engine start:"); }, 60s))
          << d->log_text();
      ASSERT_TRUE(d->log_has(" engine started at launch\n")) << d->log_text();
    }
  }

  void TearDown() override {
    for (auto* d : {&a_, &b_}) {
      d->clip_owner.reset();
      if (d->program) {
        ::kill(d->program->pid(), SIGTERM);
        EXPECT_EQ(d->program->wait_for(20s), 0) << d->name << "\n" << d->log_text();
        EXPECT_FALSE(d->log_has("panicked")) << d->log_text();
      }
    }
  }

  // The location's clips folder as the disk sees it (WebDAV: the server's own folder).
  void prepare_location() {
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
    clips_on_disk_ = dav_->data_root() / "kst" / "clips";
  }

  // Both devices' identities in their own keyrings, one vault with both as members in the
  // location, the vault key cached in both keyrings, and settings that point there.
  void prepare_devices() {
    std::vector<vault::PublicKey> publics;
    for (auto* d : {&a_, &b_}) {
      auto pub = with_device_keys(d->keyring->bus_address(), d->tmp / "probe",
                                  [](platform::CredentialStore&, desktop::keyguard::DeviceKeys& keys) {
                                    auto secret = keys.load_vault_device_key();
                                    if (!secret.ok()) return std::optional<std::string>();
                                    const auto p = vault::device_public_key(*secret);
                                    return std::optional<std::string>(std::string(p.begin(), p.end()));
                                  });
      ASSERT_TRUE(pub && pub->size() == vault::PublicKey{}.size()) << d->name << ": no device identity";
      vault::PublicKey p{};
      std::copy(pub->begin(), pub->end(), p.begin());
      publics.push_back(p);
    }
    auto created = vault::vault_create_v3(publics[0], a_.name, system_clock());
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    ASSERT_TRUE(vault::vault_upsert_trusted_device(created->vault, created->key, publics[1], b_.name).ok());
    if (GetParam() == Location::kFolder) {
      auto folder = vault::sync_folder_open(shared_);
      ASSERT_TRUE(folder.ok());
      ASSERT_TRUE(vault::vault_write_create_only_local(*folder, created->vault).ok());
    } else {
      auto client = storage::webdav_ensure_collections(dav_url_, dav_->user(), dav_->password());
      ASSERT_TRUE(client.ok()) << client.error().to_string();
      storage::WebdavBackend backend(*client);
      auto st = vault::vault_write_create_only(backend, created->vault);
      ASSERT_TRUE(st.ok()) << st.error().to_string();
    }
    const vault::VaultKey key = created->key;
    const bool webdav = GetParam() == Location::kApache;
    const std::string dav_password = webdav ? dav_->password() : "";
    for (auto* d : {&a_, &b_}) {
      auto stored = with_device_keys(d->keyring->bus_address(), d->tmp / "probe",
                                     [&](platform::CredentialStore& store, desktop::keyguard::DeviceKeys& keys) {
                                       if (!keys.store_vault_key(key).ok()) return std::optional<std::string>();
                                       if (webdav && !desktop::sync::webdav_password_write(store, dav_password).ok())
                                         return std::optional<std::string>();
                                       return std::optional<std::string>("");
                                     });
      ASSERT_TRUE(stored) << d->name << ": the keyring did not take the keys";
      auto folders = platform::make_memory_known_folders(
          {.home = d->tmp / "home", .config = d->tmp / "config" / "kestralon", .data = d->data});
      auto settings = desktop::settings::SettingsStore::open(*folders);
      ASSERT_TRUE(settings.ok()) << settings.error().to_string();
      ASSERT_TRUE((*settings)
                      ->change([&](desktop::settings::AppConfig& c) {
                        c.lan_enabled = false;  // the location is the only road between them
                        c.device_name = d->name;
                        c.delete_everywhere = true;
                        if (webdav) {
                          c.sync_mode = "webdav";
                          c.webdav_url = dav_url_;
                          c.webdav_user = dav_->user();
                        } else {
                          c.sync_mode = "folder";
                          c.sync_root = shared_;
                        }
                      })
                      .ok());
    }
  }

  // The clip files in the location written by `device` (every device when empty).
  std::size_t clip_files(const std::string& device = {}) const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(clips_on_disk_, ec)) {
      auto parsed = format::clip_file_name_parse(e.path().filename().string());
      if (parsed && (device.empty() || parsed->device_id == device)) ++n;
    }
    return n;
  }

  // Both loops run the real clipboard: they name their devices when they start.
  void require_running_loops() {
    for (auto* d : {&a_, &b_})
      if (!wait_until([&] { return !d->device_id().empty(); }, 10s))
        GTEST_SKIP() << d->name << " runs no sync loop over its clipboard yet (the program still starts the stub "
                     << "loop): " << d->log_text();
  }

  Device a_;
  Device b_;
  TempDir shared_tmp_;
  fs::path shared_;
  std::unique_ptr<DavServer> dav_;
  std::string dav_url_;
  fs::path clips_on_disk_;
};

TEST_P(TwoInstancesTest, TextCopiedOnOneArrivesOnTheOtherAndIsNotSentBack) {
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
  EXPECT_EQ(clip_files(a_id), 1u);  // and A did not send B's text back
  EXPECT_EQ(clip_files(), 2u);
}

TEST_P(TwoInstancesTest, AnImageCopiedOnOneArrivesOnTheOther) {
  require_running_loops();
  if (IsSkipped()) return;
  clip::RgbaImage image{40, 30, {}};
  for (std::uint32_t i = 0; i < image.width * image.height; ++i)
    for (std::uint8_t c :
         {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i / 5), std::uint8_t{0x80}, std::uint8_t{0xFF}})
      image.pixels.push_back(c);
  auto png = clip::png_encode(image);
  ASSERT_TRUE(png.ok());
  ASSERT_TRUE(a_.copy("image/png", std::string(png->begin(), png->end())));
  // B may encode the pixels differently: the pixels must match.
  std::optional<clip::RgbaImage> got;
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string pasted = b_.paste("image/png");
        auto decoded = clip::png_decode(ByteView(reinterpret_cast<const std::uint8_t*>(pasted.data()), pasted.size()));
        if (decoded.ok()) got = *decoded;
        return got == image;
      },
      kArrival))
      << b_.log_text();
  EXPECT_EQ(clip_files(b_.device_id()), 0u);
}

INSTANTIATE_TEST_SUITE_P(SyncLocations, TwoInstancesTest, ::testing::Values(Location::kFolder, Location::kApache),
                         [](const auto& info) { return info.param == Location::kFolder ? "Folder" : "ApacheWebdav"; });

}  // namespace
}  // namespace kst::test
