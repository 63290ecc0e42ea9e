/*
 * Maps command names to the vault functions. Each argument struct has a kst_record overload that
 * ties JSON keys to its fields; command_entry pairs a name and a dispatch mode with a lambda that
 * passes the decoded arguments on. The entries share one VaultContext through a raw pointer, so
 * the table holds no state of its own. Revealing the passphrase is the exception: it has a handler
 * of its own, because its answer must be wiped after encoding.
 */
#include "desktop/vault/vault_command_table.hpp"

#include "core/base/secret.hpp"
#include "core/json/codec.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/vault/device_reset.hpp"
#include "desktop/vault/passphrase_reveal.hpp"
#include "desktop/vault/trusted_device_commands.hpp"
#include "desktop/vault/vault_self_heal.hpp"
#include "desktop/vault/vault_setup_commands.hpp"

namespace kst::desktop::vault {
namespace {

// Shared by recover_vault_v3, unlock_vault and set_vault_recovery_passphrase, so a change to this
// shape changes all three commands.
struct VaultPassphraseArgs {
  std::string passphrase;
};
// The pointer only selects the overload by type; it is unnamed and never read. The other
// kst_record overloads work the same way.
inline json::RecordSpec kst_record(const VaultPassphraseArgs*) {
  return json::record("VaultPassphraseArgs", json::field("passphrase", &VaultPassphraseArgs::passphrase));
}

struct VaultBundleArgs {
  std::string bundle_str;
};
// JSON keys are camelCase while the fields are snake_case: {"bundleStr": "x"} fills bundle_str.
// The key strings are the contract with the caller, so renaming a field is harmless but renaming a
// key is not.
inline json::RecordSpec kst_record(const VaultBundleArgs*) {
  return json::record("VaultBundleArgs", json::field("bundleStr", &VaultBundleArgs::bundle_str));
}

// Bundle and passphrase travel in one call; parse_join_bundle takes the bundle alone, through
// VaultBundleArgs.
struct VaultJoinArgs {
  std::string bundle_str;
  std::string passphrase;
};
inline json::RecordSpec kst_record(const VaultJoinArgs*) {
  return json::record("VaultJoinArgs", json::field("bundleStr", &VaultJoinArgs::bundle_str),
                      json::field("passphrase", &VaultJoinArgs::passphrase));
}

// The value is compared as text with this device's own key in remove_trusted_device_v3, which
// refuses a match and points to the reset instead.
struct VaultDeviceArgs {
  std::string device_pub;
};
inline json::RecordSpec kst_record(const VaultDeviceArgs*) {
  return json::record("VaultDeviceArgs", json::field("devicePub", &VaultDeviceArgs::device_pub));
}

// All three are passed on as received: pair_new_device trims the name and the device code itself,
// and refuses a name that is empty after trimming.
struct VaultPairArgs {
  std::string new_pub_b64;
  std::string short_code;
  std::string name;
};
inline json::RecordSpec kst_record(const VaultPairArgs*) {
  return json::record("VaultPairArgs", json::field("newPubB64", &VaultPairArgs::new_pub_b64),
                      json::field("shortCode", &VaultPairArgs::short_code), json::field("name", &VaultPairArgs::name));
}

struct OwnCopyArgs {
  std::string text;
};
inline json::RecordSpec kst_record(const OwnCopyArgs*) {
  return json::record("OwnCopyArgs", json::field("text", &OwnCopyArgs::text));
}

// Used by the two checks that look at a folder named by the caller rather than at the context's
// settings.
struct VaultPathArgs {
  std::string path;
};
inline json::RecordSpec kst_record(const VaultPathArgs*) {
  return json::record("VaultPathArgs", json::field("path", &VaultPathArgs::path));
}

// The reveal's answer is encoded here so the passphrase can be wiped as soon as its JSON exists.
commands::CommandEntry reveal_passphrase_entry(VaultContext* ctx) {
  // command_entry supplies the name and the dispatch mode; the handler it builds is then replaced
  // by the one below.
  commands::CommandEntry e = commands::command_entry<commands::CommandNoArgs>(
      "reveal_passphrase", commands::CommandDispatch::kAsync,
      [ctx](const commands::CommandNoArgs&) { return reveal_passphrase(*ctx); });
  e.handler = [ctx](const commands::CommandCall& call) -> commands::CommandOutcome {
    commands::CommandOutcome out;
    auto args = commands::command_args<commands::CommandNoArgs>(call.name, call.args);
    // Arguments are decoded before anything is revealed, so a malformed call ends here without a
    // dialog.
    if (!args) return commands::command_detail::plain_text(args.error().message());
    auto answer = reveal_passphrase(*ctx);
    // A refusal, such as a cancelled dialog, carries no passphrase: reveal_passphrase has wiped
    // its copy by then, so there is nothing to wipe here.
    if (!answer.ok()) {
      out.kind = commands::CommandReply::Kind::kError;
      out.error = std::move(answer.error());
      return out;
    }
    auto text = json::record_encode_checked(answer.value());
    // Must come after the encoding, which reads the passphrase, and before the check of its
    // result, so that a failed encoding leaves by the return below with the passphrase already
    // wiped.
    passphrase_reveal_wipe(answer.value());
    if (!text) return commands::command_detail::plain_text(text.error().message());
    out.text = std::move(text).value();
    return out;
  };
  return e;
}

}  // namespace

// The context must outlive the returned entries and stay at the same address, since their handlers
// keep a pointer to it.
std::vector<commands::CommandEntry> vault_command_entries(VaultContext& context) {
  using commands::CmdResult;
  using commands::CmdStatus;
  using commands::command_entry;
  using commands::CommandNoArgs;
  // The lambdas capture this pointer by value, so they stay valid after this function returns.
  VaultContext* c = &context;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  // Set-up.
  t.push_back(command_entry<CommandNoArgs>("create_new_vault_v3", kAsync,
                                           [c](const CommandNoArgs&) { return create_new_vault_v3(*c); }));
  t.push_back(command_entry<CommandNoArgs>("replace_vault_v3", kAsync,
                                           [c](const CommandNoArgs&) { return replace_vault_v3(*c); }));
  t.push_back(command_entry<CommandNoArgs>("join_by_wrap_v3", kAsync,
                                           [c](const CommandNoArgs&) { return join_by_wrap_v3(*c); }));
  // Recovering and unlocking take the same arguments but call different functions, so the command
  // name alone decides which one runs.
  t.push_back(command_entry<VaultPassphraseArgs>(
      "recover_vault_v3", kAsync, [c](const VaultPassphraseArgs& a) { return recover_vault_v3(*c, a.passphrase); }));
  t.push_back(command_entry<VaultPassphraseArgs>(
      "unlock_vault", kAsync, [c](const VaultPassphraseArgs& a) { return unlock_vault(*c, a.passphrase); }));
  t.push_back(command_entry<VaultJoinArgs>(
      "join_vault", kAsync, [c](const VaultJoinArgs& a) { return join_vault(*c, a.bundle_str, a.passphrase); }));
  t.push_back(command_entry<CommandNoArgs>("generate_join_bundle", kAsync,
                                           [c](const CommandNoArgs&) { return generate_join_bundle(*c); }));
  // Synchronous checks.
  t.push_back(command_entry<VaultPathArgs>(
      "vault_exists", kSync, [](const VaultPathArgs& a) -> CmdResult<bool> { return vault_exists(a.path); }));
  // The path checks capture nothing and so work without any context. The explicit CmdResult<bool>
  // return type wraps the function's answer in the result form that the command needs.
  t.push_back(command_entry<VaultPathArgs>(
      "incompatible_vault_exists", kSync,
      [](const VaultPathArgs& a) -> CmdResult<bool> { return incompatible_vault_exists(a.path); }));
  t.push_back(command_entry<CommandNoArgs>(
      "legacy_sync_passphrase_available", kSync,
      [c](const CommandNoArgs&) -> CmdResult<bool> { return legacy_sync_passphrase_available(*c); }));
  t.push_back(command_entry<VaultBundleArgs>("parse_join_bundle", kSync,
                                             [](const VaultBundleArgs& a) { return parse_join_bundle(a.bundle_str); }));
  t.push_back(command_entry<CommandNoArgs>("this_device_pairing_payload", kSync,
                                           [c](const CommandNoArgs&) { return this_device_pairing_payload(*c); }));
  t.push_back(command_entry<CommandNoArgs>("copy_this_device_pairing_code", kSync,
                                           [c](const CommandNoArgs&) { return copy_this_device_pairing_code(*c); }));
  t.push_back(command_entry<OwnCopyArgs>("copy_own_text", kSync,
                                         [c](const OwnCopyArgs& a) { return copy_own_text(*c, a.text); }));
  t.push_back(command_entry<CommandNoArgs>("this_device_short_code", kSync,
                                           [c](const CommandNoArgs&) { return this_device_short_code(*c); }));
  t.push_back(command_entry<CommandNoArgs>("this_device_fingerprint", kSync,
                                           [c](const CommandNoArgs&) { return this_device_fingerprint(*c); }));
  // Devices and recovery.
  t.push_back(command_entry<VaultPairArgs>("pair_new_device", kAsync, [c](const VaultPairArgs& a) {
    return pair_new_device(*c, a.new_pub_b64, a.short_code, a.name);
  }));
  t.push_back(command_entry<CommandNoArgs>("list_trusted_devices_v3", kAsync,
                                           [c](const CommandNoArgs&) { return list_trusted_devices_v3(*c); }));
  // Asynchronous, as a removal can rekey the vault, re-seal the stored clips and restart the sync
  // engine before it answers.
  t.push_back(command_entry<VaultDeviceArgs>("remove_trusted_device_v3", kAsync, [c](const VaultDeviceArgs& a) {
    return remove_trusted_device_v3(*c, a.device_pub);
  }));
  t.push_back(command_entry<VaultPassphraseArgs>(
      "set_vault_recovery_passphrase", kAsync,
      [c](const VaultPassphraseArgs& a) { return set_vault_recovery_passphrase(*c, a.passphrase); }));
  t.push_back(reveal_passphrase_entry(c));
  t.push_back(command_entry<CommandNoArgs>("reset_this_device", kAsync,
                                           [c](const CommandNoArgs&) { return reset_this_device(*c); }));
  // Self-heal and the self-repair notice.
  t.push_back(
      command_entry<CommandNoArgs>("vault_heal_now", kSync, [c](const CommandNoArgs&) -> CmdResult<std::string> {
        // The healer is read from the context on each call, not when the table is built, so one
        // attached or detached later is respected. Null is a valid state, and the three commands
        // treat it differently.
        VaultSelfHealer* heal = c->self_heal;
        if (!heal) return commands::command_error_internal("vault_heal_now", "The vault self-heal is not available.");
        return heal->vault_heal_now();
      }));
  t.push_back(command_entry<CommandNoArgs>(
      "selfheal_notice", kSync, [c](const CommandNoArgs&) -> CmdResult<std::optional<diagnostics::SelfHealNotice>> {
        VaultSelfHealer* heal = c->self_heal;
        // Without a healer there is no notice to show, so the answer is an empty optional and not
        // an error, unlike vault_heal_now.
        if (!heal) return std::optional<diagnostics::SelfHealNotice>();
        return heal->selfheal_notice();
      }));
  t.push_back(command_entry<CommandNoArgs>("dismiss_selfheal_notice", kSync, [c](const CommandNoArgs&) -> CmdStatus {
    // Dismissing succeeds even without a healer, as no notice can be showing then.
    if (VaultSelfHealer* heal = c->self_heal) heal->dismiss_selfheal_notice();
    return commands::cmd_ok();
  }));
  return t;
}

}  // namespace kst::desktop::vault
