// The account runtime against the stand-in account server over real TLS: sign-up, verification
// and the task that links the device, sign-in sentences, relinking, unlinking, and what happens
// without a server or without a keyring.

#include "desktop/account/account_runtime.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/threads.hpp"
#include "tests/support/account_server_suite.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::account {
namespace {

class AccountRuntimeTest : public test::AccountServerSuite {
 protected:
  std::unique_ptr<AccountRuntime> make_runtime(std::string server, platform::CredentialStore* keyring,
                                               std::chrono::milliseconds window = std::chrono::hours(24)) {
    settings::AppConfig config;
    config.device_id = "d0";
    config.device_name = "Desk";
    config.account_server = std::move(server);
    store = std::make_shared<settings::SettingsStore>(*folders, config);
    AccountParts parts;
    parts.settings = store;
    parts.keyring = keyring;
    parts.threads = &platform::linux_thread_launcher();
    parts.clock = &system_clock();
    parts.log = [this](std::string_view line) {
      std::lock_guard g(m);
      logs.emplace_back(line);
    };
    parts.emit = [this](std::string_view event, std::string_view payload) {
      std::lock_guard g(m);
      events.push_back(std::string(event) + " " + std::string(payload));
    };
    parts.credentials_changed = [this](const DeviceCredentials* now) {
      std::lock_guard g(m);
      told.push_back(now ? now->token : std::string("(none)"));
    };
    parts.http.ca_file = srv().ca_file().string();
    parts.build_base = "";
    parts.verify_window = window;
    return std::make_unique<AccountRuntime>(std::move(parts));
  }
  std::vector<std::string> seen_events() {
    std::lock_guard g(m);
    return events;
  }
  bool logged(std::string_view line) {
    std::lock_guard g(m);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  std::shared_ptr<settings::SettingsStore> store;
  platform::MemoryCredentialStore keyring;
  std::mutex m;
  std::vector<std::string> logs, events;
  std::vector<std::string> told;  // each credentials change: the token, or "(none)"
};

template <class T>
std::string message_of(const commands::CmdResult<T>& r) {
  return r.ok() ? std::string("(success)") : r.error().message;
}

std::optional<std::string> kept(const platform::MemoryCredentialStore& k, std::string_view name) {
  return k.peek(platform::kCredentialService, name);
}

TEST_F(AccountRuntimeTest, WithoutAServerEveryServerCommandSaysSo) {
  auto rt = make_runtime("", &keyring);
  EXPECT_FALSE(rt->status().server_configured);
  EXPECT_EQ(message_of(rt->create_account("a@b", "p")), kNoServerSentence);
  EXPECT_EQ(message_of(rt->sign_in("a@b", "p")), kNoServerSentence);
  EXPECT_EQ(message_of(rt->account_link("CODE")), kNoServerSentence);
  EXPECT_EQ(rt->credentials().error().message(), kNoServerSentence);
  EXPECT_TRUE(srv().requests().empty());
}

TEST_F(AccountRuntimeTest, SignUpVerifyAndTheTaskLinksTheDevice) {
  auto rt = make_runtime(srv().base_url(), &keyring);
  const auto created = rt->create_account("  ann@example.org ", "Correct-Horse-9");
  ASSERT_TRUE(created.ok()) << message_of(created);
  EXPECT_FALSE(created.value().pending);
  EXPECT_EQ(srv().requests_to("/register").at(0).body, R"({"email":"ann@example.org","password":"Correct-Horse-9"})");
  AccountStatus pending = rt->status();
  EXPECT_TRUE(pending.pending);
  EXPECT_EQ(pending.pending_email, "ann@example.org");
  EXPECT_FALSE(pending.linked);

  EXPECT_EQ(message_of(rt->verify_code("000 000")),
            "That code is not right, or it has expired. Check the newest email or request a new code.");
  const auto verified = rt->verify_code("246 810");
  ASSERT_TRUE(verified.ok()) << message_of(verified);
  EXPECT_EQ(verified.value(), "Verified. Linking this device...");
  ASSERT_TRUE(test::wait_until([&] { return rt->status().linked; }, std::chrono::seconds(15)));
  ASSERT_TRUE(test::wait_until([&] { return !seen_events().empty(); }, std::chrono::seconds(5)));

  const AccountStatus linked = rt->status();
  EXPECT_EQ(linked.email, "ann@example.org");
  EXPECT_FALSE(linked.pending);
  ASSERT_TRUE(linked.fingerprint);
  EXPECT_EQ(linked.fingerprint->size(), 19u);
  EXPECT_EQ(seen_events(), std::vector<std::string>{"account-status-update null"});
  EXPECT_TRUE(kept(keyring, kDeviceKeyEntry));
  const auto token = kept(keyring, kDeviceTokenEntry);
  ASSERT_TRUE(token);
  EXPECT_EQ(rt->credentials()->token, *token);
  const auto claim = srv().requests_to("/link_claim").at(0);
  EXPECT_NE(claim.body.find(R"("name":"Desk","platform":"linux","pubkey":")"), std::string::npos) << claim.body;
  EXPECT_EQ(srv().requests_to("/link_start").at(0).body, "{}");
  EXPECT_EQ(store->snapshot()->account->api_base, srv().base_url());
}

TEST_F(AccountRuntimeTest, SignInSentencesByOutcome) {
  srv().add_account("bob@example.org", "Right-Pass-1");
  srv().add_account("new@example.org", "Right-Pass-1", false);
  auto rt = make_runtime(srv().base_url(), &keyring);
  EXPECT_EQ(message_of(rt->sign_in("   ", "x")), "That email looks invalid.");
  EXPECT_EQ(message_of(rt->sign_in("bob@example.org", "wrong")), "Check your email and password.");
  EXPECT_EQ(message_of(rt->sign_in("new@example.org", "Right-Pass-1")),
            "Check your email and click the verification link, then try again.");
  srv().script("/login", 403, R"({"error":"suspended"})");
  EXPECT_EQ(message_of(rt->sign_in("bob@example.org", "Right-Pass-1")),
            "This account has been suspended. Contact support.");
  srv().script("/login", 403, R"({"error":"locked"})");
  EXPECT_EQ(message_of(rt->sign_in("bob@example.org", "Right-Pass-1")),
            "Could not reach the server. Check your connection and try again.");
  srv().unscript("/login");
  EXPECT_FALSE(rt->status().linked);

  const auto in = rt->sign_in(" bob@example.org ", "Right-Pass-1");
  ASSERT_TRUE(in.ok()) << message_of(in);
  EXPECT_TRUE(in.value().linked);
  EXPECT_EQ(in.value().email, "bob@example.org");
}

TEST_F(AccountRuntimeTest, LinkWhileLinkedRevokesTheOldToken) {
  srv().add_account("cy@example.org", "Right-Pass-1");
  auto rt = make_runtime(srv().base_url(), &keyring);
  ASSERT_TRUE(rt->sign_in("cy@example.org", "Right-Pass-1").ok());
  const std::string first = rt->credentials()->token;
  const std::string key = *kept(keyring, kDeviceKeyEntry);
  srv().clear_requests();
  const auto again = rt->sign_in("cy@example.org", "Right-Pass-1");
  ASSERT_TRUE(again.ok()) << message_of(again);
  const std::string second = rt->credentials()->token;
  EXPECT_NE(second, first);
  EXPECT_EQ(*kept(keyring, kDeviceKeyEntry), key);  // the same device key is kept
  const auto unlinks = srv().requests_to("/device_unlink");
  ASSERT_EQ(unlinks.size(), 1u);
  EXPECT_EQ(unlinks[0].header("Authorization"), "Bearer " + first);

  const auto usage = rt->filesend_usage();
  ASSERT_TRUE(usage.ok()) << message_of(usage);
  EXPECT_EQ(usage.value().window_days, 30u);
  EXPECT_EQ(srv().requests_to("/usage").back().body, "{}");

  // The server saw both links ask; the old one is listed revoked, this computer's entry online.
  const auto devices = rt->own_devices();
  ASSERT_TRUE(devices.ok()) << message_of(devices);
  ASSERT_EQ(devices.value().size(), 2u);
  const std::string self_id = store->snapshot()->account->device_id;
  for (const auto& d : devices.value()) {
    EXPECT_EQ(d.is_this_device, d.device_id == self_id);
    EXPECT_EQ(d.revoked, !d.is_this_device) << d.device_id;
    if (d.is_this_device) {
      EXPECT_TRUE(d.online);
    }
  }

  srv().clear_requests();
  ASSERT_TRUE(rt->account_unlink().ok());
  EXPECT_EQ(srv().requests_to("/device_unlink").size(), 1u);
  EXPECT_TRUE(keyring.names(platform::kCredentialService).empty());
  EXPECT_FALSE(store->snapshot()->account);
  EXPECT_EQ(rt->credentials().error().message(), "no Kestralon account is linked");
  EXPECT_EQ(message_of(rt->filesend_usage()), "no Kestralon account is linked");
  EXPECT_EQ(message_of(rt->own_devices()), "no Kestralon account is linked");
  EXPECT_TRUE(srv().requests_to("/usage").empty());
  // Whoever reads the credentials elsewhere was told of each change, the unlink last.
  std::lock_guard g(m);
  EXPECT_EQ(told, (std::vector<std::string>{first, second, "(none)"}));
}

// A link written by an older version carries no base: the setting names it, never a built-in address.
TEST_F(AccountRuntimeTest, ALinkStoredWithoutABaseUsesTheSetting) {
  srv().add_account("gil@example.org", "Right-Pass-1");
  auto rt = make_runtime(srv().base_url(), &keyring);
  ASSERT_TRUE(rt->sign_in("gil@example.org", "Right-Pass-1").ok());
  ASSERT_TRUE(store->change([](settings::AppConfig& c) { c.account->api_base.clear(); }).ok());
  EXPECT_EQ(rt->credentials()->api_base, srv().base_url());
  srv().clear_requests();
  ASSERT_TRUE(rt->filesend_usage().ok());
  EXPECT_EQ(srv().requests_to("/usage").size(), 1u);

  ASSERT_TRUE(store->change([](settings::AppConfig& c) { c.account_server.clear(); }).ok());
  EXPECT_FALSE(rt->status().server_configured);
  EXPECT_EQ(rt->credentials().error().message(), kNoServerSentence);
  EXPECT_EQ(message_of(rt->filesend_usage()), kNoServerSentence);
  EXPECT_EQ(srv().requests().size(), 1u);
}

TEST_F(AccountRuntimeTest, WithoutAKeyringNothingIsLinkedOrStored) {
  srv().add_account("dee@example.org", "Right-Pass-1");
  auto rt = make_runtime(srv().base_url(), nullptr);
  const auto in = rt->sign_in("dee@example.org", "Right-Pass-1");
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().context, "sign_in");
  EXPECT_NE(in.error().message.find(kNoKeyringSentence), std::string::npos) << in.error().message;
  EXPECT_FALSE(store->snapshot()->account);
  EXPECT_TRUE(srv().requests_to("/link_claim").empty());
}

TEST_F(AccountRuntimeTest, VerificationTaskEndsWhenItsWindowPasses) {
  auto rt = make_runtime(srv().base_url(), &keyring, std::chrono::milliseconds(1200));
  ASSERT_TRUE(rt->create_account("eve@example.org", "Correct-Horse-9").ok());
  ASSERT_TRUE(test::wait_until([&] { return !rt->status().pending; }, std::chrono::seconds(10)));
  ASSERT_TRUE(test::wait_until([&] { return rt->running_polls() == 0; }, std::chrono::seconds(5)));
  EXPECT_TRUE(logged("account create: verification poll stopped (no verification within 24 hours)"));
  EXPECT_TRUE(srv().requests_to("/login").empty());
  EXPECT_EQ(seen_events().size(), 1u);
}

TEST_F(AccountRuntimeTest, ANewSignUpCancelsTheOldOnesTask) {
  auto rt = make_runtime(srv().base_url(), &keyring);
  ASSERT_TRUE(rt->create_account("f1@example.org", "Correct-Horse-9").ok());
  ASSERT_TRUE(rt->create_account("f2@example.org", "Correct-Horse-9").ok());
  EXPECT_EQ(rt->status().pending_email, "f2@example.org");
  ASSERT_TRUE(
      test::wait_until([&] { return logged("account create: verification poll cancelled"); }, std::chrono::seconds(5)));
  // The cancelled task logs before it marks itself done.
  ASSERT_TRUE(test::wait_until([&] { return rt->running_polls() == 1; }, std::chrono::seconds(5)));
  rt->cancel_pending();
  ASSERT_TRUE(test::wait_until([&] { return rt->running_polls() == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(message_of(rt->verify_code("246810")), "No sign-up is waiting for a code.");
  EXPECT_TRUE(seen_events().empty());
}

}  // namespace
}  // namespace kst::desktop::account
