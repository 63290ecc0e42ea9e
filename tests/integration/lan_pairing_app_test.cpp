// Two kestralon programs pair over the LAN through their pages, on loopback: the joiner (a fresh
// device) waits on its "Connect this computer" screen, the approver (a device of a vault) opens
// Add a device, connects to the joiner's address and shows a code, and the code is typed on the
// joiner. Both end in one vault; a wrong code on the way costs one try and keeps the code. Five
// wrong codes burn it (the approver's page says so), and a code the approver withdrew lets nothing in.
// A device this mesh removed earlier that pairs again is put to the approver's user before it is
// re-admitted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listen_port.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPairingArtefacts = fs::path(KST_ARTEFACT_DIR) / "pairing";

std::size_t vault_devices(const fs::path& root) {
  auto v = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(root));
  return v.ok() && *v ? (*v)->trusted_devices.size() : 0;
}

// The joiner's listener port, as its screen shows it for the address route.
std::optional<int> shown_port(RealApp& app) {
  static const std::regex kPort(R"((\d+)$)");
  std::smatch m;
  const std::string text = app.execute_text("return document.getElementById('pair-wait-own-address').textContent");
  if (!std::regex_search(text, m, kPort)) return std::nullopt;
  return std::stoi(m[1]);
}

// The two programs: a device of a vault and a fresh one, the joiner waiting on its "Connect this
// computer" screen with its address shown.
struct PairingPair {
  std::unique_ptr<RealApp> approver;
  std::unique_ptr<RealApp> joiner;
  int joiner_port = 0;
};

// A device of a vault whose LAN mesh listens on `lan_port` (the prepared device has LAN sync off).
RealAppOptions lan_approver(std::uint16_t lan_port) {
  RealAppOptions o{.program = KST_KESTRALON_BIN};
  o.prepare = real_app_prepared_with([lan_port](desktop::settings::AppConfig& c) {
    c.lan_enabled = true;
    c.lan_port = lan_port;
  });
  return o;
}

std::optional<PairingPair> pairing_pair_start(std::string* why, std::optional<RealAppOptions> approver = {}) {
  PairingPair p;
  p.approver = RealApp::start(approver.value_or(RealAppOptions{.program = KST_KESTRALON_BIN}), why);
  if (!p.approver) return std::nullopt;
  p.joiner = RealApp::start({.program = KST_KESTRALON_BIN, .prepared_device = false}, why);
  if (!p.joiner) return std::nullopt;
  if (!p.approver->wait_script("return document.querySelector('#running') !== null")) {
    *why = "the approver never showed its running page";
    return std::nullopt;
  }
  if (!p.joiner->click_css("#setup-connect") ||
      !p.joiner->wait_script("return document.querySelector('#pair-wait-lan-status').textContent === 'Waiting for your "
                             "other device...'")) {
    *why = "the joiner never waited: " + p.joiner->log_text();
    return std::nullopt;
  }
  std::optional<int> port;
  if (!wait_until([&] { return (port = shown_port(*p.joiner)).has_value(); }, 20s)) {
    *why = "the joiner never showed its address";
    return std::nullopt;
  }
  p.joiner_port = *port;
  return p;
}

// The approver connects to the joiner's typed address; the code it shows, once the joiner asks for it.
std::string approver_shows_code(PairingPair& p) {
  RealApp& approver = *p.approver;
  approver.execute("document.getElementById('adddev-open').click()");
  EXPECT_TRUE(approver.wait_script("return document.getElementById('adddev-overlay').classList.contains('show')"));
  EXPECT_TRUE(approver.send_keys(approver.find("#adddev-address"), "127.0.0.1:" + std::to_string(p.joiner_port)));
  EXPECT_TRUE(approver.click_css("#adddev-address-go"));
  EXPECT_TRUE(
      approver.wait_script("return /^[0-9]{8}$/.test(document.getElementById('adddev-nearby-code').textContent)"))
      << approver.execute_text("return document.getElementById('adddev-nearby-out').textContent");
  EXPECT_TRUE(p.joiner->wait_script("return !document.getElementById('pair-wait-lan-connect').hidden"));
  return approver.execute_text("return document.getElementById('adddev-nearby-code').textContent");
}

// The joiner types `code` once its entry is open again, and sends it once "Add this device" takes
// it (a complete code, an attempt bound).
void joiner_types(RealApp& joiner, const std::string& code) {
  ASSERT_TRUE(joiner.wait_script("return !document.getElementById('pair-wait-lan-code').disabled"));
  joiner.execute("document.getElementById('pair-wait-lan-code').value = ''");
  ASSERT_TRUE(joiner.send_keys(joiner.find("#pair-wait-lan-code"), code));
  ASSERT_TRUE(joiner.wait_script("return !document.getElementById('pair-wait-lan-add').disabled"));
  ASSERT_TRUE(joiner.click_css("#pair-wait-lan-add"));
}

std::string text_of(RealApp& app, std::string_view id) {
  return app.execute_text("return document.getElementById('" + std::string(id) + "').textContent");
}

TEST(LanPairingApp, TheCodeShownOnTheApproverIsTypedOnTheJoinerAndBothEndInOneVault) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  fs::create_directories(kPairingArtefacts);
  std::string why;
  auto approver = RealApp::start({.program = KST_KESTRALON_BIN}, &why);
  ASSERT_TRUE(approver) << why;
  auto joiner = RealApp::start({.program = KST_KESTRALON_BIN, .prepared_device = false}, &why);
  ASSERT_TRUE(joiner) << why;
  ASSERT_TRUE(approver->wait_script("return document.querySelector('#running') !== null"));
  const std::size_t before = vault_devices(approver->sync_folder());
  ASSERT_GE(before, 1u);

  // The joiner waits on its "Connect this computer" screen.
  ASSERT_TRUE(joiner->click_css("#setup-connect"));
  ASSERT_TRUE(joiner->wait_script(
      "return document.querySelector('#pair-wait-lan-status').textContent === 'Waiting for your other device...'"))
      << joiner->execute_text("return document.querySelector('#pair-wait-lan-status').textContent");
  std::optional<int> port;
  ASSERT_TRUE(wait_until([&] { return (port = shown_port(*joiner)).has_value(); }, 20s)) << joiner->log_text();
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-waiting.png"));

  // The approver opens Add a device from its Clipboard tab and connects to the joiner's address.
  ASSERT_TRUE(approver->open_tab("clip"));
  ASSERT_TRUE(approver->click_css("#adddev-open-main"));
  ASSERT_TRUE(approver->wait_script("return document.getElementById('adddev-overlay').classList.contains('show')"));
  EXPECT_TRUE(approver->screenshot(kPairingArtefacts / "add-device-looking.png"));
  ASSERT_TRUE(approver->send_keys(approver->find("#adddev-address"), "127.0.0.1:" + std::to_string(*port)));
  ASSERT_TRUE(approver->click_css("#adddev-address-go"));
  ASSERT_TRUE(
      approver->wait_script("return /^[0-9]{8}$/.test(document.getElementById('adddev-nearby-code').textContent)"))
      << approver->execute_text("return document.getElementById('adddev-nearby-out').textContent");
  const std::string code = approver->execute_text("return document.getElementById('adddev-nearby-code').textContent");
  EXPECT_TRUE(approver->screenshot(kPairingArtefacts / "add-device-code.png"));

  // A wrong code first: one try fewer, the same code still on screen, the joiner waits again.
  ASSERT_TRUE(joiner->wait_script("return !document.getElementById('pair-wait-lan-connect').hidden"));
  const std::string wrong = code == "00000000" ? "11111111" : "00000000";
  ASSERT_TRUE(joiner->send_keys(joiner->find("#pair-wait-lan-code"), wrong));
  ASSERT_TRUE(joiner->click_css("#pair-wait-lan-add"));
  ASSERT_TRUE(approver->wait_script(
      "return document.getElementById('adddev-nearby-out').textContent.includes('Still waiting -- they can try "
      "again.')"))
      << approver->execute_text("return document.getElementById('adddev-nearby-out').textContent");
  ASSERT_TRUE(approver->wait_script(
      "return document.getElementById('adddev-nearby-expiry').textContent.includes('4 tries left')"));
  ASSERT_TRUE(joiner->wait_script(
      "return document.getElementById('pair-wait-lan-out').textContent.startsWith('That code was not accepted. "
      "Check the code')"))
      << joiner->execute_text("return document.getElementById('pair-wait-lan-out').textContent");
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-wrong-code.png"));

  // The right code: the approver's redial reaches the joiner again, which takes it.
  ASSERT_TRUE(joiner->wait_script("return !document.getElementById('pair-wait-lan-add').disabled"));
  joiner->execute("document.getElementById('pair-wait-lan-code').value = ''");
  ASSERT_TRUE(joiner->send_keys(joiner->find("#pair-wait-lan-code"), code));
  // Typed, the code shows in two groups of four.
  EXPECT_EQ(joiner->execute_text("return document.getElementById('pair-wait-lan-code').value"),
            code.substr(0, 4) + "-" + code.substr(4));
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-code-typed.png"));
  ASSERT_TRUE(joiner->wait_script("return !document.getElementById('pair-wait-lan-add').disabled"));
  ASSERT_TRUE(joiner->click_css("#pair-wait-lan-add"));
  ASSERT_TRUE(
      approver->wait_script("return !document.getElementById('adddev-overlay').classList.contains('show')", 30s))
      << approver->execute_text("return document.getElementById('adddev-nearby-out').textContent");
  // The overlay closed itself; the banner outside it says what happened. No name was typed for an
  // address, so the device is "the new device".
  ASSERT_TRUE(approver->wait_script("return !document.getElementById('paired-banner').hidden"));
  EXPECT_EQ(approver->execute_text("return document.getElementById('paired-banner').textContent"),
            "Added the new device. It will sync with this computer automatically.");
  EXPECT_TRUE(approver->screenshot(kPairingArtefacts / "paired-banner.png"));
  EXPECT_EQ(vault_devices(approver->sync_folder()), before + 1);
  EXPECT_TRUE(wait_until([&] { return vault_devices(joiner->data_dir() / "localsync") == 2; }, 20s))
      << joiner->log_text();
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-done.png"));
}

TEST(LanPairingApp, FiveWrongCodesBurnTheCodeAndThePageSaysSo) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  fs::create_directories(kPairingArtefacts);
  std::string why;
  auto p = pairing_pair_start(&why);
  ASSERT_TRUE(p) << why;
  const std::size_t before = vault_devices(p->approver->sync_folder());
  const std::string code = approver_shows_code(*p);
  const std::string wrong = code == "00000000" ? "11111111" : "00000000";
  for (int left = 4; left >= 1; --left) {
    joiner_types(*p->joiner, wrong);
    const std::string tries = left == 1 ? "1 try left" : std::to_string(left) + " tries left";
    ASSERT_TRUE(p->approver->wait_script(
        "return document.getElementById('adddev-nearby-expiry').textContent.includes('" + tries + "')"))
        << text_of(*p->approver, "adddev-nearby-expiry") << " / " << text_of(*p->approver, "adddev-nearby-out");
  }
  joiner_types(*p->joiner, wrong);
  ASSERT_TRUE(p->approver->wait_script(
      "return document.getElementById('adddev-nearby-out').textContent.includes('too many wrong tries')"))
      << text_of(*p->approver, "adddev-nearby-out");
  EXPECT_EQ(text_of(*p->approver, "adddev-nearby-out"),
            "That code has had too many wrong tries and no longer works. Start again on the other device to get a "
            "fresh code. Pick that device again to get a fresh code.");
  EXPECT_EQ(text_of(*p->approver, "adddev-nearby-code"), "") << "a burned code is no longer shown";
  // The back end burned the code at the fifth wrong try.
  EXPECT_TRUE(wait_until(
      [&] { return p->approver->log_text().find("approver wrong code category=PairingBurned") != std::string::npos; },
      20s))
      << p->approver->log_text();
  EXPECT_TRUE(p->approver->screenshot(kPairingArtefacts / "add-device-burned.png"));
  EXPECT_TRUE(p->joiner->screenshot(kPairingArtefacts / "join-burned.png"));
  EXPECT_EQ(vault_devices(p->approver->sync_folder()), before);
}

TEST(LanPairingApp, ACodeTheApproverWithdrewLetsNothingIn) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  fs::create_directories(kPairingArtefacts);
  std::string why;
  auto p = pairing_pair_start(&why);
  ASSERT_TRUE(p) << why;
  const std::size_t before = vault_devices(p->approver->sync_folder());
  const std::string code = approver_shows_code(*p);
  ASSERT_TRUE(p->approver->click_css("#adddev-nearby-cancel"));
  ASSERT_TRUE(p->approver->wait_script("return document.getElementById('adddev-nearby-connect').hidden"));
  joiner_types(*p->joiner, code);
  ASSERT_TRUE(
      p->joiner->wait_script("const t = document.getElementById('pair-wait-lan-out').textContent; "
                             "return t !== '' && t !== 'Checking that code...'",
                             30s))
      << text_of(*p->joiner, "pair-wait-lan-out");
  EXPECT_TRUE(p->joiner->screenshot(kPairingArtefacts / "join-stale-code.png"));
  EXPECT_EQ(vault_devices(p->approver->sync_folder()), before);
  EXPECT_FALSE(std::filesystem::exists(p->joiner->data_dir() / "localsync" / "vault.json"));
}

// A shared folder: the new computer already uses the folder the approver's vault lives in (its
// settings point there, its key is missing), so it waits on "Re-pair this device". After the code,
// it writes nothing into the folder: the approver adds it to the shared vault.json, and it adopts
// that file once it lists it; its own LAN-only folder stays empty.
TEST(LanPairingApp, OnASharedFolderTheJoinerAdoptsTheVaultTheApproverWrote) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  fs::create_directories(kPairingArtefacts);
  std::string why;
  auto approver = RealApp::start({.program = KST_KESTRALON_BIN}, &why);
  ASSERT_TRUE(approver) << why;
  ASSERT_TRUE(approver->wait_script("return document.querySelector('#running') !== null"));
  const fs::path shared = approver->sync_folder();
  auto before = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(shared));
  ASSERT_TRUE(before.ok() && *before);
  const kst::vault::VaultFileV3 original = **before;

  RealAppOptions fresh{.program = KST_KESTRALON_BIN};
  fresh.prepare = [shared](const RealAppHome& home, std::string* why) {
    auto folders =
        platform::make_memory_known_folders({.home = home.home, .config = home.config_dir, .data = home.data_dir});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    if (!settings) return *why = settings.error().to_string(), false;
    auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) {
      c.sync_mode = "folder";
      c.sync_root = shared;
    });
    if (!changed.ok()) return *why = changed.error().to_string(), false;
    return true;
  };
  auto joiner = RealApp::start(fresh, &why);
  ASSERT_TRUE(joiner) << why;
  ASSERT_TRUE(joiner->click_css("#reopen-primary")) << joiner->log_text();
  ASSERT_TRUE(joiner->wait_script(
      "return document.querySelector('#pair-wait-lan-status').textContent === 'Waiting for your other device...'"))
      << text_of(*joiner, "pair-wait-lan-status") << joiner->log_text();
  std::optional<int> port;
  ASSERT_TRUE(wait_until([&] { return (port = shown_port(*joiner)).has_value(); }, 20s)) << joiner->log_text();
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-folder-waiting.png"));

  PairingPair p{std::move(approver), std::move(joiner), *port};
  const std::string code = approver_shows_code(p);
  joiner_types(*p.joiner, code);
  ASSERT_TRUE(
      p.approver->wait_script("return !document.getElementById('adddev-overlay').classList.contains('show')", 30s))
      << text_of(*p.approver, "adddev-nearby-out");
  ASSERT_TRUE(
      wait_until([&] { return p.joiner->log_text().find("setup complete (LAN pairing)") != std::string::npos; }, 60s))
      << text_of(*p.joiner, "pair-wait-lan-out") << p.joiner->log_text();

  // One vault: the same id and the approver's own entry as before, the joiner added beside it.
  auto after = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(shared));
  ASSERT_TRUE(after.ok() && *after);
  EXPECT_EQ((*after)->vault_id, original.vault_id);
  ASSERT_EQ((*after)->trusted_devices.size(), original.trusted_devices.size() + 1);
  EXPECT_EQ((*after)->trusted_devices.front(), original.trusted_devices.front()) << "the approver's entry is kept";
  EXPECT_FALSE(fs::exists(p.joiner->data_dir() / "localsync" / "vault.json")) << "no LAN-only vault was made";
  auto settings = desktop::settings::SettingsStore::open(
      *platform::make_memory_known_folders({.config = p.joiner->config_dir(), .data = p.joiner->data_dir()}));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ((*settings)->snapshot()->sync_mode, "folder");
  EXPECT_EQ((*settings)->snapshot()->sync_root, shared);
  EXPECT_TRUE(p.joiner->wait_script("return document.querySelector('#running') !== null", 30s)) << p.joiner->log_text();
  EXPECT_TRUE(p.joiner->screenshot(kPairingArtefacts / "join-folder-done.png"));
}

// The joiner asks: the approver's LAN listener parks the request, its window shows the "A device
// asked to join" card, "Show code" accepts it and shows a code, and the joiner types it.
// The joiner asks through a host that records what it sends (as anything on the LAN can); that
// host later plays the recording back to the approver, which says on its card that the device is
// already one of its own, and refuses the played-back reply without counting it as a wrong code.
TEST(LanPairingApp, TheJoinerAsksTheApproverShowsTheRequestAndItsCode) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  fs::create_directories(kPairingArtefacts);
  std::string why;
  const auto port = test::unused_listen_port();
  auto p = pairing_pair_start(&why, lan_approver(port));
  ASSERT_TRUE(p) << why;
  const TempDir recorded;
  const auto script = source_dir() / "tests/integration/pair_replayer.py";
  const auto relay_port = std::to_string(test::unused_listen_port());
  auto relay = ChildProcess::start({.argv = {"/usr/bin/python3", script.string(), "record", relay_port, "127.0.0.1",
                                             std::to_string(port), (recorded.path() / "frames").string()},
                                    .env = environment_with({}),
                                    .stdout_path = recorded.path() / "relay.out",
                                    .stderr_path = recorded.path() / "relay.err"});
  ASSERT_TRUE(relay);
  ASSERT_TRUE(
      wait_until([&] { return read_file(recorded.path() / "relay.out").find("listening") != std::string::npos; }, 10s));
  const std::size_t before = vault_devices(p->approver->sync_folder());
  std::string log;
  ASSERT_TRUE(wait_until(
      [&] {
        return (log = p->approver->log_text()).find("lan: listening on port " + std::to_string(port)) !=
               std::string::npos;
      },
      20s))
      << log;
  const std::string lan_port = std::to_string(port);

  RealApp& joiner = *p->joiner;
  joiner.execute("document.getElementById('pair-wait-dial').open = true");
  ASSERT_TRUE(joiner.send_keys(joiner.find("#pair-wait-dial-address"), "127.0.0.1:" + relay_port));
  ASSERT_TRUE(joiner.click_css("#pair-wait-dial-go"));
  ASSERT_TRUE(joiner.wait_script("return !document.getElementById('pair-wait-lan-connect').hidden"))
      << text_of(joiner, "pair-wait-dial-out");
  EXPECT_TRUE(joiner.screenshot(kPairingArtefacts / "join-asked.png"));

  RealApp& approver = *p->approver;
  ASSERT_TRUE(approver.wait_script("return !document.getElementById('pair-request-notice').hidden", 20s))
      << approver.log_text();
  EXPECT_EQ(text_of(approver, "pair-request-body").find("wants to join Kestralon."),
            text_of(approver, "pair-request-body").size() - std::string("wants to join Kestralon.").size());
  EXPECT_TRUE(approver.screenshot(kPairingArtefacts / "request-notice.png"));
  // The Clipboard tab's banner offers the same device from the list the add-a-device screen reads.
  ASSERT_TRUE(approver.wait_script("return !document.getElementById('pair-waiting-banner').hidden", 20s));
  const std::string banner = text_of(approver, "pair-waiting-text");
  const std::string tail = "\" wants to join. It only gets in once you show it a code.";
  EXPECT_TRUE(banner.size() > tail.size() && banner.front() == '"' && banner.ends_with(tail)) << banner;
  EXPECT_EQ(text_of(approver, "pair-waiting-show"), "Show it a code");
  EXPECT_TRUE(approver.screenshot(kPairingArtefacts / "waiting-banner.png"));
  ASSERT_TRUE(approver.click_css("#pair-waiting-later"));
  ASSERT_TRUE(approver.wait_script("return document.getElementById('pair-waiting-banner').hidden"));
  ASSERT_TRUE(approver.click_css("#pair-request-show"));
  ASSERT_TRUE(
      approver.wait_script("return /^[0-9]{8}$/.test(document.getElementById('adddev-nearby-code').textContent)"))
      << text_of(approver, "adddev-nearby-out");
  EXPECT_TRUE(approver.screenshot(kPairingArtefacts / "request-code.png"));
  const std::string code = text_of(approver, "adddev-nearby-code");
  joiner_types(joiner, code);
  ASSERT_TRUE(approver.wait_script("return !document.getElementById('adddev-overlay').classList.contains('show')", 30s))
      << text_of(approver, "adddev-nearby-out");
  // Accepted from the notice card: the banner names the device by the name its request gave.
  ASSERT_TRUE(approver.wait_script("return !document.getElementById('paired-banner').hidden"));
  const std::string paired = text_of(approver, "paired-banner");
  const std::string sync_tail = ". It will sync with this computer automatically.";
  EXPECT_TRUE(paired.starts_with("Added ") && paired.ends_with(sync_tail) &&
              paired.size() > std::string("Added ").size() + sync_tail.size())
      << paired;
  EXPECT_EQ(vault_devices(approver.sync_folder()), before + 1);
  EXPECT_TRUE(wait_until([&] { return vault_devices(joiner.data_dir() / "localsync") == 2; }, 20s))
      << joiner.log_text();

  // The approver's diagnostics list the joiner once their meshes have met.
  const std::string joiner_id = joiner.execute_async_text(
      "const done = arguments[arguments.length - 1];"
      "kst.invoke('get_status', {}).then((s) => done(s.device_id), () => done(''));");
  ASSERT_FALSE(joiner_id.empty());
  ASSERT_TRUE(approver.open_tab("settings"));
  approver.execute(
      "document.getElementById('sect-advanced').open = true; document.getElementById('sect-diagnostics').open = true");
  const std::string listed =
      "document.getElementById('diag-refresh').click(); return [...document.querySelectorAll("
      "'#diag-peers-rows td:first-child')].some((td) => td.textContent === '" +
      joiner_id.substr(0, 8) + "')";
  EXPECT_TRUE(approver.wait_script(listed, 40s)) << text_of(approver, "diag-peers-rows");
  approver.execute("document.getElementById('diag-peers-table').scrollIntoView()");
  EXPECT_TRUE(approver.screenshot(kPairingArtefacts / "diagnostics-peer.png"));
  // Its Device activity lists the joiner too, from the engine's view of what it holds.
  approver.execute(
      "document.getElementById('sect-devices').open = true; document.getElementById('sect-sync-status').open = true");
  EXPECT_TRUE(approver.wait_script(
      "return [...document.querySelectorAll('#sync-status-list li > div:first-child')].some((d) => d.title === '" +
          joiner_id + "')",
      30s))
      << text_of(approver, "sync-status-list") << " | " << text_of(approver, "sync-status-empty");
  approver.execute("document.getElementById('sect-sync-status').scrollIntoView()");
  EXPECT_TRUE(approver.screenshot(kPairingArtefacts / "device-activity.png"));

  // Short secrets never reach a log line: the pairing code, and neither device's 32-hex install id.
  for (RealApp* app : {&approver, &joiner}) {
    const std::string log = app->log_text();
    EXPECT_EQ(log.find(code), std::string::npos) << "the pairing code is in a log";
    const std::string config = read_file(app->config_dir() / "config.json");
    static const std::regex kInstallId(R"re("telemetry_id":\s*"([0-9a-f]{32})")re");
    std::smatch m;
    if (std::regex_search(config, m, kInstallId)) {
      EXPECT_EQ(log.find(m[1].str()), std::string::npos);
    }
  }

  // The recording played back: the card names the device as one of this one's, and showing a code
  // to it anyway costs the code no try (the reply answers another exchange's hello).
  auto replayer = ChildProcess::start({.argv = {"/usr/bin/python3", script.string(), "replay", "127.0.0.1", lan_port,
                                                (recorded.path() / "frames").string()},
                                       .env = environment_with({}),
                                       .stdout_path = recorded.path() / "replay.out",
                                       .stderr_path = recorded.path() / "replay.err"});
  ASSERT_TRUE(replayer);
  ASSERT_TRUE(approver.wait_script("return !document.getElementById('pair-request-notice').hidden", 20s))
      << approver.log_text() << read_file(recorded.path() / "replay.err");
  EXPECT_TRUE(text_of(approver, "pair-request-body")
                  .ends_with(" is already one of your devices. Unless you set it up "
                             "again, dismiss this: something on your network may be "
                             "repeating an old request."))
      << text_of(approver, "pair-request-body");
  EXPECT_TRUE(approver.screenshot(kPairingArtefacts / "request-notice-member.png"));
  ASSERT_TRUE(approver.click_css("#pair-request-show"));
  EXPECT_TRUE(replayer->wait_for(30s).has_value()) << read_file(recorded.path() / "replay.out");
  EXPECT_TRUE(
      approver.wait_script("return document.getElementById('adddev-nearby-out').textContent.includes("
                           "'something on the network changed')",
                           20s))
      << text_of(approver, "adddev-nearby-out");
  const std::string replayed_log = approver.log_text();
  EXPECT_NE(replayed_log.find("approver refused a reply to another exchange v=10"), std::string::npos) << replayed_log;
  EXPECT_EQ(replayed_log.find("approver wrong code"), std::string::npos) << replayed_log;
  EXPECT_EQ(vault_devices(approver.sync_folder()), before + 1);
  ASSERT_TRUE(approver.click_css("#adddev-close"));

  // Removed again from the approver's Devices section, the device leaves the list and is kept in
  // the collapsed list of removed devices, which the mesh membership fills.
  ASSERT_TRUE(approver.open_tab("settings"));
  approver.execute("document.getElementById('sect-devices').open = true");
  ASSERT_TRUE(approver.wait_script("return document.querySelectorAll('#trusted-devices li button').length === 1"))
      << approver.execute_text("return document.getElementById('trusted-devices').textContent");
  approver.execute("document.querySelector('#trusted-devices li button').scrollIntoView({block: 'center'})");
  ASSERT_TRUE(approver.click_css("#trusted-devices li button")) << approver.execute_text(
      "const b = document.querySelector('#trusted-devices li button'); const r = "
      "b.getBoundingClientRect(); return [r.top, r.height, document.elementFromPoint(r.left + "
      "2, r.top + 2)?.outerHTML.slice(0, 200)].join(' | ')");
  ASSERT_TRUE(approver.wait_script("return document.getElementById('confirm-overlay').classList.contains('show')"));
  ASSERT_TRUE(approver.click_css("#confirm-ok"));
  // The removal report, then the list without the device.
  ASSERT_TRUE(
      approver.wait_script("return document.getElementById('confirm-title').textContent === 'Device removed'"
                           " && document.getElementById('confirm-overlay').classList.contains('show')",
                           60s))
      << approver.log_text();
  ASSERT_TRUE(approver.click_css("#confirm-ok"));
  ASSERT_TRUE(approver.wait_script("return !document.getElementById('membership-removed').hidden", 30s))
      << approver.log_text();
  EXPECT_EQ(approver.execute_text("return document.getElementById('membership-removed-summary').textContent"),
            "Removed devices (1)");
  const std::string removed_meta =
      approver.execute_text("return document.querySelector('#membership-removed-list .hint').textContent");
  EXPECT_TRUE(removed_meta.starts_with("Removed on ") && removed_meta.ends_with(". Pair again to re-add."))
      << removed_meta;
  approver.execute(
      "document.getElementById('membership-removed').open = true;"
      " document.getElementById('membership-removed').scrollIntoView({block: 'center', behavior: 'instant'})");
  EXPECT_TRUE(approver.screenshot(kPairingArtefacts / "removed-devices.png"));
}

// A device that the approver's mesh removed earlier pairs again: the approver's page lists it as
// removed before, asks "Re-add ...?" after the code, naming who removed it, and re-admits it on
// "Re-add".
TEST(LanPairingApp, ARemovedDeviceThatPairsAgainIsReAddedWhenTheUserSaysSo) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  fs::create_directories(kPairingArtefacts);
  const std::string comeback = "0badc0de";
  const auto port = test::unused_listen_port();
  RealAppOptions approver_options{.program = KST_KESTRALON_BIN};
  const auto prepared = real_app_prepared_with([port](desktop::settings::AppConfig& c) {
    c.lan_enabled = true;
    c.lan_port = port;
  });
  // The approver's membership journal holds the device as admitted once and removed since.
  approver_options.prepare = [&](const RealAppHome& home, std::string* why) {
    if (!prepared(home, why)) return false;
    auto folders =
        platform::make_memory_known_folders({.home = home.home, .config = home.config_dir, .data = home.data_dir});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    if (!settings.ok()) return *why = settings.error().to_string(), false;
    desktop::mesh::MembershipHandle handle;
    auto journal = desktop::mesh::membership_journal_open(handle, *folders, (*settings)->copy());
    if (!journal) return *why = "the approver's membership journal did not open", false;
    if (auto admitted = journal->admit(comeback, "Old laptop", std::nullopt); !admitted.ok())
      return *why = admitted.error().to_string(), false;
    if (auto removed = journal->remove(comeback); !removed.ok()) return *why = removed.error().to_string(), false;
    return true;
  };
  std::string why;
  auto approver = RealApp::start(approver_options, &why);
  ASSERT_TRUE(approver) << why;
  // The joiner is a fresh device that kept its mesh id.
  RealAppOptions joiner_options{.program = KST_KESTRALON_BIN, .prepared_device = false};
  joiner_options.prepare = [&](const RealAppHome& home, std::string* why_not) {
    // The store keeps a reference to the folders: they live as long as it does.
    auto folders =
        platform::make_memory_known_folders({.home = home.home, .config = home.config_dir, .data = home.data_dir});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    if (!settings.ok()) return *why_not = settings.error().to_string(), false;
    auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) { c.device_id = comeback; });
    if (!changed.ok()) return *why_not = changed.error().to_string(), false;
    return true;
  };
  auto joiner = RealApp::start(joiner_options, &why);
  ASSERT_TRUE(joiner) << why;

  ASSERT_TRUE(approver->wait_script("return document.getElementById('running').style.display === ''", 30s));
  ASSERT_TRUE(approver->open_tab("settings"));
  approver->execute("document.getElementById('sect-devices').open = true");
  ASSERT_TRUE(approver->wait_script("return !document.getElementById('membership-removed').hidden", 20s));
  EXPECT_EQ(text_of(*approver, "membership-removed-summary"), "Removed devices (1)");
  ASSERT_TRUE(wait_until(
      [&] { return approver->log_text().find("lan: listening on port " + std::to_string(port)) != std::string::npos; },
      20s))
      << approver->log_text();

  // The joiner asks by address; the approver's notice card shows it a code.
  ASSERT_TRUE(joiner->click_css("#setup-connect"));
  ASSERT_TRUE(joiner->wait_script(
      "return document.querySelector('#pair-wait-lan-status').textContent === 'Waiting for your other device...'"));
  joiner->execute("document.getElementById('pair-wait-dial').open = true");
  ASSERT_TRUE(joiner->send_keys(joiner->find("#pair-wait-dial-address"), "127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(joiner->click_css("#pair-wait-dial-go"));
  ASSERT_TRUE(approver->wait_script("return !document.getElementById('pair-request-notice').hidden", 20s))
      << approver->log_text();
  ASSERT_TRUE(approver->click_css("#pair-request-show"));
  ASSERT_TRUE(
      approver->wait_script("return /^[0-9]{8}$/.test(document.getElementById('adddev-nearby-code').textContent)"))
      << text_of(*approver, "adddev-nearby-out");
  joiner_types(*joiner, text_of(*approver, "adddev-nearby-code"));

  // Paired, but held back: the approver's page asks once, naming the devices that removed it.
  ASSERT_TRUE(
      approver->wait_script("return document.getElementById('confirm-overlay').classList.contains('show')"
                            " && document.getElementById('confirm-ok').textContent === 'Re-add'",
                            40s))
      << approver->log_text();
  EXPECT_NE(approver->log_text().find("paired device " + comeback + " was removed from this mesh earlier"),
            std::string::npos);
  const std::string title = text_of(*approver, "confirm-title");
  EXPECT_TRUE(title.starts_with("Re-add ") && title.ends_with("?")) << title;
  EXPECT_NE(text_of(*approver, "confirm-body").find(" was removed on this device; pairing again re-admits it."),
            std::string::npos)
      << text_of(*approver, "confirm-body");
  EXPECT_TRUE(approver->screenshot(kPairingArtefacts / "readmit-question.png"));
  ASSERT_TRUE(approver->click_css("#confirm-ok"));
  ASSERT_TRUE(approver->wait_script("return document.getElementById('membership-removed').hidden", 30s))
      << approver->log_text();
  EXPECT_TRUE(wait_until(
      [&] {
        return approver->log_text().find("paired device " + comeback + " granted LAN mesh trust") != std::string::npos;
      },
      20s))
      << approver->log_text();
}

// The lines of `log` that say "error:" (after the time stamp).
std::vector<std::string> error_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(" error: ") != std::string::npos) out.push_back(line);
  return out;
}

// Makes the reads the page's status refresh is drawn from `n` times over, as the program's watch of
// that refresh repeats them while a screen stays up.
bool status_reads_repeat(RealApp& app, int n) {
  for (int i = 0; i < n; ++i)
    if (app.execute_async_text("const done = arguments[arguments.length - 1];"
                               "Promise.allSettled(['get_status', 'device_health', 'media_usage', 'get_peers',"
                               " 'get_history', 'filesend_get_privacy', 'list_trusted_devices_v3',"
                               " 'membership_view_cmd'].map((c) => kst.invoke(c, {}))).then(() => done('read'));") !=
        "read")
      return false;
  return true;
}

// A new computer on its first screen, then waiting on "Connect this computer" on a machine
// without avahi-daemon: states that are expected, not failures, so no "error:" line is written
// and nothing lands in the recent problems a report carries. The waiting screen says at once that
// no device can be discovered, rather than looking for 15 s, and names the cause once, as Add a
// device does. An address where nothing listens is told beside the address field as one that did
// not answer, not as a connection lost.
TEST(LanPairingApp, ANewComputerOnItsFirstAndWaitingScreensLogsNoErrors) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  std::string why;
  auto fresh = RealApp::start({.program = KST_KESTRALON_BIN, .prepared_device = false}, &why);
  ASSERT_TRUE(fresh) << why;
  ASSERT_TRUE(fresh->wait_script("return !document.getElementById('setup-choice').hidden", 30s));
  ASSERT_TRUE(status_reads_repeat(*fresh, 3));
  ASSERT_TRUE(fresh->click_css("#setup-connect"));
  ASSERT_TRUE(fresh->wait_script(
      "return document.querySelector('#pair-wait-lan-status').textContent === 'Waiting for your other device...'"));
  EXPECT_TRUE(
      fresh->wait_script("return !document.getElementById('pair-wait-no-discovery').hidden && "
                         "document.getElementById('pair-wait-found-empty').hidden",
                         6s))
      << text_of(*fresh, "pair-wait-found-empty");
  EXPECT_EQ(text_of(*fresh, "pair-wait-no-discovery"),
            "Could not look for nearby devices: this computer's network discovery service (avahi-daemon) is not "
            "running. Start it, or connect by address.");
  ASSERT_TRUE(status_reads_repeat(*fresh, 3));
  const std::string log = fresh->log_text();
  EXPECT_EQ(error_lines(log), std::vector<std::string>{}) << log;
  const std::string problems = fresh->execute_async_text(
      "const done = arguments[arguments.length - 1];"
      "kst.invoke('diagnostics', {}).then((d) => done(JSON.stringify(d.recentErrors || [])), (e) => done('x'));");
  EXPECT_EQ(problems, "[]");

  const PortReservation nobody = reserve_listen_port();
  ASSERT_NE(nobody.port(), 0);
  ASSERT_TRUE(fresh->click_css("#pair-wait-dial > summary"));
  ASSERT_TRUE(fresh->send_keys(fresh->find("#pair-wait-dial-address"), "127.0.0.1:" + std::to_string(nobody.port())));
  ASSERT_TRUE(fresh->click_css("#pair-wait-dial-go"));
  EXPECT_TRUE(fresh->wait_script(
      "return document.getElementById('pair-wait-dial-out').textContent.startsWith('The other device did not answer "
      "at that address.')",
      15s))
      << text_of(*fresh, "pair-wait-dial-out");
  EXPECT_EQ(fresh->execute_text("return String(document.getElementById('pair-wait-lan-connect').hidden)"), "true")
      << "no code field for a dial that reached nobody";
}

// Two new users' computers without multicast DNS: the first is set up for the local network from
// its own screens, the second joins it by its typed address. The pair made, or the reason it was not.
std::optional<PairingPair> pair_new_computers_by_address(std::string* why) {
  auto approver = RealApp::start({.program = KST_KESTRALON_BIN, .prepared_device = false}, why);
  if (!approver) return std::nullopt;
  const auto fail = [&](std::string what) {
    *why = what + "\n" + approver->log_text();
    return std::nullopt;
  };
  if (!approver->wait_script("return !document.getElementById('setup-choice').hidden", 30s) ||
      !approver->click_css("#setup-start-new") || !approver->click_css("#setup-use-lan") ||
      !approver->wait_script("return !document.getElementById('setup-recovery').hidden", 30s) ||
      !approver->click_css("#setup-recovery-skip") ||
      !approver->wait_script("return !document.getElementById('wiz-done').hidden", 30s) ||
      !approver->click_css("#wiz-done-btn") ||
      !approver->wait_script("return document.querySelector('#running').style.display === ''", 30s))
    return fail("the first computer was not set up for the local network: " + text_of(*approver, "error"));
  auto joiner = RealApp::start({.program = KST_KESTRALON_BIN, .prepared_device = false}, why);
  if (!joiner) return std::nullopt;
  if (!joiner->click_css("#setup-connect") ||
      !joiner->wait_script(
          "return document.querySelector('#pair-wait-lan-status').textContent === 'Waiting for your other device...'"))
    return fail("the second computer never waited: " + joiner->log_text());
  std::optional<int> port;
  if (!wait_until([&] { return (port = shown_port(*joiner)).has_value(); }, 20s))
    return fail("the second computer never showed its address: " + joiner->log_text());
  PairingPair p{std::move(approver), std::move(joiner), *port};
  const std::string code = approver_shows_code(p);
  joiner_types(*p.joiner, code);
  if (!p.approver->wait_script("return !document.getElementById('adddev-overlay').classList.contains('show')", 30s)) {
    *why = "the pairing did not finish: " + text_of(*p.approver, "adddev-nearby-out");
    return std::nullopt;
  }
  return p;
}

// The pairing by a typed address speaks a version that carries both mesh ids: each side grants the
// other LAN trust (nothing is left to grant by hand).
TEST(LanPairingApp, PairingByAddressGrantsLanTrustOnBothSides) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  std::string why;
  auto p = pair_new_computers_by_address(&why);
  ASSERT_TRUE(p) << why;
  EXPECT_TRUE(wait_until([&] { return p->joiner->log_text().find("setup complete") != std::string::npos; }, 30s))
      << p->joiner->log_text();
  for (RealApp* app : {p->approver.get(), p->joiner.get()}) {
    EXPECT_TRUE(wait_until([&] { return app->log_text().find("granted LAN mesh trust") != std::string::npos; }, 30s))
        << app->log_text();
    EXPECT_EQ(app->log_text().find("LAN trust must still be granted by hand"), std::string::npos) << app->log_text();
  }
  EXPECT_NE(p->approver->log_text().find("approver hello sent v=7"), std::string::npos) << p->approver->log_text();
}

// Afterwards each one's status line names the local network and the other device, and a clip copied
// on either reaches the other, with no further step: the pairing told each where the other's LAN
// mesh listens (without multicast DNS nothing else would), and each dials it at once.
TEST(LanPairingApp, AfterPairingByAddressBothStatusLinesNameTheNetworkAndTheOtherDevice) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  std::string why;
  auto p = pair_new_computers_by_address(&why);
  ASSERT_TRUE(p) << why;
  // Each one counts the other as connected and its line says so: as connected, or, once device
  // activity counts the other, as one device that has or has not saved every clip yet.
  const std::string connected =
      "const s = window.kstPage.lastStatus; const t = document.getElementById('health').textContent;"
      "return !!s && s.sync_mode === 'lan_only' && s.peers_connected === 1 && "
      "/2 devices connected|[01] of 1 devices up to date/.test(t) && !t.includes('sync folder');";
  for (RealApp* app : {p->approver.get(), p->joiner.get()})
    EXPECT_TRUE(app->wait_script(connected, 40s))
        << text_of(*app, "health") << " | " << app->execute_text("return JSON.stringify(window.kstPage.lastStatus)")
        << "\n"
        << app->log_text();
  // And a clip copied on either reaches the other's clipboard over the LAN.
  ASSERT_TRUE(
      wait_until([&] { return p->joiner->log_text().find("sync loop started, device ") != std::string::npos; }, 30s))
      << p->joiner->log_text();
  ASSERT_TRUE(p->approver->copy_text("copied after pairing by address"));
  EXPECT_TRUE(wait_until([&] { return p->joiner->clipboard_text() == "copied after pairing by address"; }, 30s))
      << p->joiner->log_text();
  ASSERT_TRUE(p->joiner->copy_text("copied on the joiner"));
  EXPECT_TRUE(wait_until([&] { return p->approver->clipboard_text() == "copied on the joiner"; }, 30s))
      << p->approver->log_text();
}

}  // namespace
}  // namespace kst::test
