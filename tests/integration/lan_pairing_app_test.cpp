// Two kestralon programs pair over the LAN through their pages, on loopback: the joiner (a fresh
// device) waits on its "Connect this computer" screen, the approver (a device of a vault) opens
// Add a device, connects to the joiner's address and shows a code, and the code is typed on the
// joiner. Both end in one vault; a wrong code on the way costs one try and keeps the code.

#include <gtest/gtest.h>

#include <regex>

#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "tests/support/real_app_fixture.hpp"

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
  const std::string text = app.execute_text("return document.getElementById('pair-wait-address').textContent");
  if (!std::regex_search(text, m, kPort)) return std::nullopt;
  return std::stoi(m[1]);
}

bool eventually_true(const std::function<bool()>& f, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);  // polling a file another process writes
  }
  return true;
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
  ASSERT_TRUE(eventually_true([&] { return (port = shown_port(*joiner)).has_value(); })) << joiner->log_text();
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-waiting.png"));

  // The approver opens Add a device and connects to the joiner's address.
  approver->execute("document.getElementById('adddev-open').click()");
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
  ASSERT_TRUE(joiner->wait_script("return !document.getElementById('pair-wait-code-row').hidden"));
  const std::string wrong = code == "00000000" ? "11111111" : "00000000";
  ASSERT_TRUE(joiner->send_keys(joiner->find("#pair-wait-code"), wrong));
  ASSERT_TRUE(joiner->click_css("#pair-wait-code-go"));
  ASSERT_TRUE(approver->wait_script(
      "return document.getElementById('adddev-nearby-out').textContent.includes('Still waiting -- they can try "
      "again.')"))
      << approver->execute_text("return document.getElementById('adddev-nearby-out').textContent");
  ASSERT_TRUE(approver->wait_script(
      "return document.getElementById('adddev-nearby-expiry').textContent.includes('4 tries left')"));
  ASSERT_TRUE(joiner->wait_script(
      "return document.getElementById('pair-wait-code-out').textContent.includes('Waiting for the other device to try "
      "again')"))
      << joiner->execute_text("return document.getElementById('pair-wait-code-out').textContent");
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-wrong-code.png"));

  // The right code: the approver's redial reaches the joiner again, which takes it.
  ASSERT_TRUE(joiner->wait_script("return !document.getElementById('pair-wait-code').disabled"));
  ASSERT_TRUE(joiner->send_keys(joiner->find("#pair-wait-code"), code));
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-code-typed.png"));
  ASSERT_TRUE(joiner->click_css("#pair-wait-code-go"));
  ASSERT_TRUE(
      approver->wait_script("return !document.getElementById('adddev-overlay').classList.contains('show')", 30s))
      << approver->execute_text("return document.getElementById('adddev-nearby-out').textContent");
  EXPECT_EQ(vault_devices(approver->sync_folder()), before + 1);
  EXPECT_TRUE(eventually_true([&] { return vault_devices(joiner->data_dir() / "localsync") == 2; }))
      << joiner->log_text();
  EXPECT_TRUE(joiner->screenshot(kPairingArtefacts / "join-done.png"));
}

}  // namespace
}  // namespace kst::test
