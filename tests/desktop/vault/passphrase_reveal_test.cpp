/*
 * Takes one device through the three outcomes of revealing a passphrase: none stored, declined,
 * and shown. The steps build on each other, since the passphrase written after the first call is
 * what the next two ask about.
 */
#include "desktop/vault/passphrase_reveal.hpp"

#include <gtest/gtest.h>

#include "desktop/keyguard/keychain.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"

namespace kst::desktop::vault {
namespace {

TEST(PassphraseReveal, GuidanceCancelAndShow) {
  test_support::VaultDevice d;
  auto none = reveal_passphrase(d.ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), (PassphraseReveal{std::nullopt, std::string(kRevealNoPassphraseGuidance)}));
  EXPECT_TRUE(d.dialog.shown.empty());  // nothing to show, nothing asked

  ASSERT_TRUE(
      d.keyguard
          .keyguard_write_secret(platform::kCredentialService, keyguard::kVaultPassphraseEntry, "older passphrase")
          .ok());
  d.dialog.answer = false;
  auto cancelled = reveal_passphrase(d.ctx);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message, "Reveal cancelled.");
  EXPECT_EQ(cancelled.error().context, "command");
  // One entry in total, because the call made without a stored passphrase never asked.
  EXPECT_EQ(d.dialog.shown, std::vector<std::string>{"Confirm|Show your sync passphrase on screen?"});

  d.dialog.answer = true;
  auto shown = reveal_passphrase(d.ctx);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value(), (PassphraseReveal{"older passphrase", std::nullopt}));
  passphrase_reveal_wipe(shown.value());
  // The wipe empties the string but leaves the optional set, so it can still be dereferenced here.
  EXPECT_TRUE(shown.value().passphrase->empty());
}

}  // namespace
}  // namespace kst::desktop::vault
