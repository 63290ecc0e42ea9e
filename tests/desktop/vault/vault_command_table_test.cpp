#include "desktop/vault/vault_command_table.hpp"

#include <gtest/gtest.h>

#include "desktop/commands/command_registrar.hpp"
#include "desktop/general/one_shot_commands.hpp"
#include "desktop/pairing/device_fingerprint.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/vault/passphrase_reveal.hpp"
#include "desktop/vault/vault_setup_commands.hpp"
#include "platform/memory/clipboard_memory.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"

namespace kst::desktop::vault {
namespace {

// The family fits the fixed table, and a call reaches its body through the registry.
TEST(VaultCommandTable, RegistersAndAnswers) {
  test_support::VaultDevice d;
  std::vector<std::vector<commands::CommandEntry>> families{vault_command_entries(d.ctx)};
  auto registry = commands::command_registry_from_families(std::move(families), {});
  ASSERT_TRUE(registry.ok()) << registry.error().to_string();

  commands::CommandCall call{"reveal_passphrase", json::Value(json::Object{}), "main"};
  const auto* entry = registry.value().find("reveal_passphrase");
  ASSERT_NE(entry, nullptr);
  const commands::CommandReply reply = registry.value().run(*entry, call);
  ASSERT_TRUE(reply.resolved()) << reply.json;
  EXPECT_EQ(reply.json,
            std::string(R"({"passphrase":null,"guidance":")") + std::string(kRevealNoPassphraseGuidance) + R"("})");

  // This device's fingerprint, of its vault device key, as the pairing screens show fingerprints.
  const auto* fingerprint = registry.value().find("this_device_fingerprint");
  ASSERT_NE(fingerprint, nullptr);
  const commands::CommandReply shown = registry.value().run(
      *fingerprint, commands::CommandCall{"this_device_fingerprint", json::Value(json::Object{}), "main"});
  ASSERT_TRUE(shown.resolved()) << shown.json;
  const std::string expected =
      pairing::device_fingerprint_text(kst::vault::device_public_key(d.device_keys.load_vault_device_key().value()));
  EXPECT_EQ(shown.json, "\"" + expected + "\"");
  EXPECT_EQ(expected.size(), 19u);
}

// The pairing code goes onto the clipboard as the program's own copy, which the sync loop takes
// instead of capturing it; without a clipboard, or when the write fails, the command says so.
TEST(VaultCommandTable, CopyingThePairingCodeMarksItAsTheProgramsOwnCopy) {
  test_support::VaultDevice d;
  platform::MemoryClipboard clipboard;
  Guarded<std::optional<std::string>> own_copy;
  EXPECT_FALSE(copy_this_device_pairing_code(d.ctx).ok());  // no clipboard here
  d.ctx.own_copy = [&](std::string_view text) { return general::clipboard_write_own_text(clipboard, own_copy, text); };
  ASSERT_TRUE(copy_this_device_pairing_code(d.ctx).ok());
  EXPECT_EQ(clipboard.content().text, d.pub_text());
  EXPECT_EQ(general::own_copy_take(own_copy), d.pub_text());

  clipboard.set_faults({.held_by_other = true});
  const auto failed = copy_this_device_pairing_code(d.ctx);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().context, "copy_this_device_pairing_code");
  EXPECT_EQ(failed.error().message.rfind("could not write to the system clipboard: ", 0), 0u) << failed.error().message;
  EXPECT_EQ(general::own_copy_take(own_copy), std::nullopt);
}

// A code or a link a page shows goes the same way, through the registry by its name: noted as
// the program's own, so it never becomes a clip. Nothing, or more than a code or link, is refused.
TEST(VaultCommandTable, APagesCopyOfACodeIsTheProgramsOwnCopy) {
  test_support::VaultDevice d;
  platform::MemoryClipboard clipboard;
  Guarded<std::optional<std::string>> own_copy;
  d.ctx.own_copy = [&](std::string_view text) { return general::clipboard_write_own_text(clipboard, own_copy, text); };
  std::vector<std::vector<commands::CommandEntry>> families{vault_command_entries(d.ctx)};
  auto registry = commands::command_registry_from_families(std::move(families), {});
  ASSERT_TRUE(registry.ok()) << registry.error().to_string();
  const auto* entry = registry.value().find("copy_own_text");
  ASSERT_NE(entry, nullptr);
  json::Object args;
  args.set("text", "https://share.example/l/AbC#key");
  const auto reply = registry.value().run(*entry, {"copy_own_text", json::Value(std::move(args)), "main"});
  ASSERT_TRUE(reply.resolved()) << reply.json;
  EXPECT_EQ(clipboard.content().text, "https://share.example/l/AbC#key");
  EXPECT_EQ(general::own_copy_take(own_copy), "https://share.example/l/AbC#key");

  EXPECT_EQ(copy_own_text(d.ctx, "").error().message, "There is nothing to copy.");
  EXPECT_EQ(copy_own_text(d.ctx, std::string(kOwnCopyMaxBytes + 1, 'a')).error().message,
            "That text is too long to copy here.");
  EXPECT_EQ(clipboard.content().text, "https://share.example/l/AbC#key");
  EXPECT_EQ(general::own_copy_take(own_copy), std::nullopt);
}

}  // namespace
}  // namespace kst::desktop::vault
