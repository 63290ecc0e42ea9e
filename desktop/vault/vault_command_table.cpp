#include "desktop/vault/vault_command_table.hpp"

#include "core/base/secret.hpp"
#include "core/json/codec.hpp"
#include "desktop/vault/device_reset.hpp"
#include "desktop/vault/passphrase_reveal.hpp"
#include "desktop/vault/trusted_device_commands.hpp"
#include "desktop/vault/vault_self_heal.hpp"
#include "desktop/vault/vault_setup_commands.hpp"

namespace kst::desktop::vault {
namespace {

struct VaultPassphraseArgs {
  std::string passphrase;
};
inline json::RecordSpec kst_record(const VaultPassphraseArgs*) {
  return json::record("VaultPassphraseArgs", json::field("passphrase", &VaultPassphraseArgs::passphrase));
}

struct VaultBundleArgs {
  std::string bundle_str;
};
inline json::RecordSpec kst_record(const VaultBundleArgs*) {
  return json::record("VaultBundleArgs", json::field("bundleStr", &VaultBundleArgs::bundle_str));
}

struct VaultJoinArgs {
  std::string bundle_str;
  std::string passphrase;
};
inline json::RecordSpec kst_record(const VaultJoinArgs*) {
  return json::record("VaultJoinArgs", json::field("bundleStr", &VaultJoinArgs::bundle_str),
                      json::field("passphrase", &VaultJoinArgs::passphrase));
}

struct VaultDeviceArgs {
  std::string device_pub;
};
inline json::RecordSpec kst_record(const VaultDeviceArgs*) {
  return json::record("VaultDeviceArgs", json::field("devicePub", &VaultDeviceArgs::device_pub));
}

struct VaultPairArgs {
  std::string new_pub_b64;
  std::string short_code;
  std::string name;
};
inline json::RecordSpec kst_record(const VaultPairArgs*) {
  return json::record("VaultPairArgs", json::field("newPubB64", &VaultPairArgs::new_pub_b64),
                      json::field("shortCode", &VaultPairArgs::short_code), json::field("name", &VaultPairArgs::name));
}

struct VaultPathArgs {
  std::string path;
};
inline json::RecordSpec kst_record(const VaultPathArgs*) {
  return json::record("VaultPathArgs", json::field("path", &VaultPathArgs::path));
}

// The reveal's answer is encoded here so the passphrase can be wiped as soon as its JSON exists.
commands::CommandEntry reveal_passphrase_entry() {
  commands::CommandEntry e = commands::command_entry<commands::CommandNoArgs, VaultContext>(
      "reveal_passphrase", commands::CommandDispatch::kAsync,
      [](const commands::CommandNoArgs&, VaultContext& ctx) { return reveal_passphrase(ctx); });
  e.handler = [](const commands::CommandCall& call) -> commands::CommandOutcome {
    commands::CommandOutcome out;
    auto args = commands::command_args<commands::CommandNoArgs>(call.name, call.args);
    if (!args) return commands::command_detail::plain_text(args.error().message());
    auto ctx = commands::command_detail::injected<VaultContext>(call);
    if (!ctx) return commands::command_detail::plain_text(ctx.error().message());
    auto answer = reveal_passphrase(*ctx.value());
    if (!answer.ok()) {
      out.kind = commands::CommandReply::Kind::kError;
      out.error = std::move(answer.error());
      return out;
    }
    auto text = json::record_encode_checked(answer.value());
    passphrase_reveal_wipe(answer.value());
    if (!text) return commands::command_detail::plain_text(text.error().message());
    out.text = std::move(text).value();
    return out;
  };
  return e;
}

}  // namespace

std::vector<commands::CommandEntry> vault_command_entries() {
  using commands::CmdResult;
  using commands::CmdStatus;
  using commands::command_entry;
  using commands::CommandNoArgs;
  using C = VaultContext;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  // Set-up.
  t.push_back(command_entry<CommandNoArgs, C>("create_new_vault_v3", kAsync,
                                              [](const CommandNoArgs&, C& c) { return create_new_vault_v3(c); }));
  t.push_back(command_entry<CommandNoArgs, C>("join_by_wrap_v3", kAsync,
                                              [](const CommandNoArgs&, C& c) { return join_by_wrap_v3(c); }));
  t.push_back(command_entry<VaultPassphraseArgs, C>("recover_vault_v3", kAsync, [](const VaultPassphraseArgs& a, C& c) {
    return recover_vault_v3(c, a.passphrase);
  }));
  t.push_back(command_entry<VaultPassphraseArgs, C>(
      "unlock_vault", kAsync, [](const VaultPassphraseArgs& a, C& c) { return unlock_vault(c, a.passphrase); }));
  t.push_back(command_entry<VaultJoinArgs, C>(
      "join_vault", kAsync, [](const VaultJoinArgs& a, C& c) { return join_vault(c, a.bundle_str, a.passphrase); }));
  t.push_back(command_entry<CommandNoArgs, C>("generate_join_bundle", kAsync,
                                              [](const CommandNoArgs&, C& c) { return generate_join_bundle(c); }));
  // Synchronous checks.
  t.push_back(command_entry<VaultPathArgs>(
      "vault_exists", kSync, [](const VaultPathArgs& a) -> CmdResult<bool> { return vault_exists(a.path); }));
  t.push_back(command_entry<VaultPathArgs>(
      "incompatible_vault_exists", kSync,
      [](const VaultPathArgs& a) -> CmdResult<bool> { return incompatible_vault_exists(a.path); }));
  t.push_back(command_entry<CommandNoArgs, C>(
      "legacy_sync_passphrase_available", kSync,
      [](const CommandNoArgs&, C& c) -> CmdResult<bool> { return legacy_sync_passphrase_available(c); }));
  t.push_back(command_entry<VaultBundleArgs>("parse_join_bundle", kSync,
                                             [](const VaultBundleArgs& a) { return parse_join_bundle(a.bundle_str); }));
  t.push_back(command_entry<CommandNoArgs, C>(
      "this_device_pairing_payload", kSync, [](const CommandNoArgs&, C& c) { return this_device_pairing_payload(c); }));
  t.push_back(command_entry<CommandNoArgs, C>("copy_this_device_pairing_code", kSync, [](const CommandNoArgs&, C& c) {
    return copy_this_device_pairing_code(c);
  }));
  t.push_back(command_entry<CommandNoArgs, C>("this_device_short_code", kSync,
                                              [](const CommandNoArgs&, C& c) { return this_device_short_code(c); }));
  // Devices and recovery.
  t.push_back(command_entry<VaultPairArgs, C>("pair_new_device", kAsync, [](const VaultPairArgs& a, C& c) {
    return pair_new_device(c, a.new_pub_b64, a.short_code, a.name);
  }));
  t.push_back(command_entry<CommandNoArgs, C>("list_trusted_devices_v3", kAsync,
                                              [](const CommandNoArgs&, C& c) { return list_trusted_devices_v3(c); }));
  t.push_back(command_entry<VaultDeviceArgs, C>("remove_trusted_device_v3", kAsync, [](const VaultDeviceArgs& a, C& c) {
    return remove_trusted_device_v3(c, a.device_pub);
  }));
  t.push_back(command_entry<VaultPassphraseArgs, C>(
      "set_vault_recovery_passphrase", kAsync,
      [](const VaultPassphraseArgs& a, C& c) { return set_vault_recovery_passphrase(c, a.passphrase); }));
  t.push_back(reveal_passphrase_entry());
  t.push_back(command_entry<CommandNoArgs, C>("reset_this_device", kAsync,
                                              [](const CommandNoArgs&, C& c) { return reset_this_device(c); }));
  // Self-heal and the self-repair notice.
  t.push_back(command_entry<CommandNoArgs, C>(
      "vault_heal_now", kSync, [](const CommandNoArgs&, C& c) -> CmdResult<std::string> {
        VaultSelfHealer* heal = c.self_heal;
        if (!heal) return commands::command_error_internal("vault_heal_now", "The vault self-heal is not available.");
        return heal->vault_heal_now();
      }));
  t.push_back(command_entry<CommandNoArgs, C>(
      "selfheal_notice", kSync,
      [](const CommandNoArgs&, C& c) -> CmdResult<std::optional<diagnostics::SelfHealNotice>> {
        VaultSelfHealer* heal = c.self_heal;
        if (!heal) return std::optional<diagnostics::SelfHealNotice>();
        return heal->selfheal_notice();
      }));
  t.push_back(
      command_entry<CommandNoArgs, C>("dismiss_selfheal_notice", kSync, [](const CommandNoArgs&, C& c) -> CmdStatus {
        if (VaultSelfHealer* heal = c.self_heal) heal->dismiss_selfheal_notice();
        return commands::cmd_ok();
      }));
  return t;
}

}  // namespace kst::desktop::vault
