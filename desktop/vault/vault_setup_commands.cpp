/*
 * Carries out the set-up commands that give this device a vault key, and answers the small
 * questions the set-up screens ask about folders, bundles and this device's identity. A command
 * that obtains a key takes a copy of the settings, gets the key in a `_blocking` helper, and hands
 * it to one of two finishing steps, which store the key and then start the sync engine. Failures
 * to get the key go through `setup_failure`; the outcome of the finishing step goes through
 * `setup_complete`. Only replacing a vault has a step in between, which forgets the old setup's
 * devices.
 */
#include "desktop/vault/vault_setup_commands.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/log.hpp"
#include "core/base/secret.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/sync_method.hpp"
#include "core/vault/device_code.hpp"
#include "core/vault/join_bundle.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/recovery.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/pairing/device_fingerprint.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/vault/mesh_forget.hpp"

namespace kst::desktop::vault {
namespace {

using commands::CmdError;
using commands::CmdResult;
using commands::CmdStatus;
using kst::vault::VaultKey;

// A passphrase kept as a command argument, wiped when the command ends.
struct WipedText {
  std::string text;
  explicit WipedText(std::string t) : text(std::move(t)) {}
  // Deleting the copies also leaves the type without a move, so the text stays in this one object
  // until the destructor wipes it.
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { secure_wipe(text); }
};

// For a location that could be read but gave no vault: the loaders answer that with an empty
// optional, not with an error.
Error setup_no_vault() { return core_error(CoreError::plain(CoreErrorCode::kNoVault)); }

// A failed vault operation of a set-up command: its sentence is logged, listed and answered.
CmdError setup_failure(VaultContext& ctx, std::string_view command, std::string_view log_what, const Error& err) {
  // The sentence is made once, so the log, the recent problems and the answer say the same.
  // `log_what` names the operation in the log, `command` names it in the list.
  const std::string sentence = commands::vault_error_user_text(err);
  log_line("error: " + std::string(log_what) + ": " + sentence);
  // A clock before 1970 is recorded as 0; without the clamp, -1 ms would turn into the largest
  // unsigned value.
  if (ctx.recent_errors)
    ctx.recent_errors->push(static_cast<std::uint64_t>(std::max<std::int64_t>(0, ctx.clock.wall_ms())), command,
                            sentence);
  return commands::command_error_from_message(sentence);
}

// Runs the finishing step after a key was obtained, then writes the success line.
CmdStatus setup_complete(Status finished, std::string_view success_line) {
  // The finishing step has already run when this is entered, since it is evaluated as the
  // argument. Its error is answered here without being logged or listed.
  if (!finished) return commands::command_error_from_message(commands::error_display_text(finished.error()));
  log_line(success_line);
  return commands::cmd_ok();
}

// An error means the location could not be reached or read; an empty optional means it holds no v3
// vault. Callers must check both.
Result<std::optional<kst::vault::VaultFileV3>> setup_load_v3(VaultContext& ctx, const settings::AppConfig& copy) {
  KST_TRY(auto backend, ctx.backend(copy, true));
  return kst::vault::vault_load_v3(*backend);
}

// How a new vault meets a location that already holds one: refused, or the old file kept aside.
enum class VaultCreate : std::uint8_t { kOnlyWhereNone, kKeepingOld };

// The vault is first made in memory, then written, then backed up. The key is handed out only
// after the write succeeded, so a failed creation leaves the caller with nothing to store.
Result<VaultKey> create_new_vault_v3_blocking(VaultContext& ctx, const settings::AppConfig& copy,
                                              const kst::vault::DeviceSecret& secret, std::string_view name,
                                              VaultCreate how) {
  KST_TRY(auto backend, ctx.backend(copy, true));
  const auto pub = kst::vault::device_public_key(secret);
  KST_TRY(auto created, kst::vault::vault_create_v3(pub, name, ctx.clock));
  if (how == VaultCreate::kKeepingOld) {
    KST_TRY(std::string kept, kst::vault::vault_replace_keeping_old(*backend, created.vault, ctx.clock.wall_ms()));
    // An empty name means there was no old file to keep, which is not a failure.
    if (!kept.empty()) log_line("vault: the setup this one replaces is kept as " + kept);
  } else {
    KST_TRY_STATUS(kst::vault::vault_write_create_only(*backend, created.vault));
  }
  // The backup is a convenience: without a config folder it is skipped and the creation still
  // succeeds. It comes after the write, so a vault that never reached the location is not backed
  // up.
  if (auto dir = settings::config_dir(ctx.folders))
    kst::vault::vault_backup_save(dir.value(), created.vault, created.key, secret);
  log_line("v3 vault created");
  // Members of a local are not moved on return by themselves, hence the explicit move.
  return std::move(created.key);
}

// Has three answers: an error, a key, or an empty optional when the vault was read but holds no
// key wrapped for this device.
Result<std::optional<VaultKey>> join_by_wrap_v3_blocking(VaultContext& ctx, const settings::AppConfig& copy,
                                                         const kst::vault::DeviceSecret& secret) {
  KST_TRY(auto vault, setup_load_v3(ctx, copy));
  if (!vault) return setup_no_vault();
  return kst::vault::vault_try_unwrap_key_for_device(*vault, secret, kst::vault::device_public_key(secret));
}

Result<VaultKey> recover_vault_v3_blocking(VaultContext& ctx, const settings::AppConfig& copy,
                                           std::string_view passphrase) {
  KST_TRY(auto vault, setup_load_v3(ctx, copy));
  if (!vault) return setup_no_vault();
  KST_TRY(VaultKey key, kst::vault::vault_recover_with_passphrase(*vault, as_bytes(passphrase)));
  log_line("vault recovered via recovery passphrase");
  return key;
}

Result<VaultKey> unlock_vault_blocking(VaultContext& ctx, const settings::AppConfig& copy,
                                       std::string_view passphrase) {
  KST_TRY(auto backend, ctx.backend(copy, true));
  // Passphrase unlocking works on the older v2 vault file, while recovery above reads the v3 one.
  KST_TRY(auto vault, kst::vault::vault_load_v2(*backend));
  if (!vault) return setup_no_vault();
  KST_TRY(VaultKey key, kst::vault::vault_unlock_with_passphrase(*vault, as_bytes(passphrase)));
  log_line("vault unlocked");
  return key;
}

Result<VaultKey> join_vault_blocking(VaultContext& ctx, std::string_view bundle_text, std::string_view passphrase,
                                     const settings::AppConfig& copy) {
  // A malformed bundle ends the join here, before the passphrase is tried.
  KST_TRY(auto bundle, kst::vault::join_bundle_parse(bundle_text));
  // The bundle is turned back into a v2 vault file in memory, which is what lets the passphrase be
  // checked without the storage.
  const auto vault = kst::vault::join_bundle_to_vault_file(bundle);
  // The passphrase is proven before the storage is touched.
  KST_TRY(VaultKey key, kst::vault::vault_unlock_with_passphrase(vault, as_bytes(passphrase)));
  KST_TRY(auto backend, ctx.backend(copy, true));
  // If this write fails, the join fails too, and the unlocked key is dropped without being stored
  // on this device.
  KST_TRY_STATUS(kst::vault::vault_write_v2_create_only(*backend, vault));
  log_line("vault joined via bundle");
  return key;
}

}  // namespace

// The key is stored before the engine starts, so a refused store ends the set-up with the engine
// untouched. If the start fails instead, the key stays stored.
Status vault_setup_finish(VaultContext& ctx, const VaultKey& key) {
  KST_TRY_STATUS(ctx.device_keys.store_vault_key(key));
  KST_TRY(bool running, ctx.services.start_sync_engine());
  (void)running;  // false: the settings do not name a location the engine can use yet
  // The hook is optional. The event carries only the word for the sync method, and nothing is sent
  // when the settings have no method in force.
  if (ctx.telemetry_event) {
    const settings::AppConfig c = ctx.settings.copy();
    if (auto method = format::sync_method_in_force(c.sync_mode, c.webdav_url))
      ctx.telemetry_event("setup_done", format::sync_method_word(*method));
  }
  return {};
}

// The passphrase is kept only so that it can be shown again: a keychain that refuses it costs the
// reveal, not the set-up. A passphrase set-up joins an existing vault, so it is not counted as a
// finished set-up.
Status vault_setup_finish_passphrase(VaultContext& ctx, const VaultKey& key, std::string_view passphrase) {
  KST_TRY_STATUS(ctx.device_keys.store_vault_key(key));
  if (Status kept =
          ctx.keyguard.keyguard_write_secret(platform::kCredentialService, keyguard::kVaultPassphraseEntry, passphrase);
      !kept)
    log_line("warn: store passphrase for reveal failed: store passphrase in OS keychain");
  // Reached whether or not the passphrase was kept: only the key store and this start can fail the
  // step.
  KST_TRY(bool running, ctx.services.start_sync_engine());
  (void)running;
  return {};
}

namespace {

// The devices of the setup a fresh vault replaces are not members of the new one, so the LAN
// must stop trusting them as well. The mesh stops first (its running journal goes with it); then
// the remembered peers, the journal, the per-peer deletions and the trusted rows in the settings
// go, and the engine's next start brings the mesh back with this device alone.
void forget_replaced_setup(VaultContext& ctx) {
  ctx.services.stop_sync_engine();
  std::vector<std::string> problems = forget_mesh_members(ctx.services);
  // A failed save joins the other problems instead of returning, so one list reports them all.
  if (Status st = ctx.settings.change([](settings::AppConfig& c) { c.trusted_devices.clear(); }); !st)
    problems.push_back("trusted devices in the settings: " + commands::error_display_text(st.error()));
  // Warnings only: the new vault is already written by now, so stopping here would leave it
  // without a stored key.
  for (const auto& p : problems) log_line("warn: the fresh start could not clear the " + p);
}

CmdStatus create_vault_command(VaultContext& ctx, std::string_view command, VaultCreate how) {
  const settings::AppConfig copy = ctx.settings.copy();
  // Checked before the device key is loaded, so nothing is touched while no location is chosen.
  if (!settings::sync_location_configured(copy))
    return commands::command_error_from_message("Choose a sync folder first.");
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error(command, secret.error());
  auto key = create_new_vault_v3_blocking(ctx, copy, secret.value(), settings::device_display_name(copy), how);
  if (!key) return setup_failure(ctx, command, "create v3 vault", key.error());
  // The place of this step matters. It follows the creation, so a failed replacement leaves the
  // old peers and the running engine as they were, and it precedes the finishing step, which
  // starts the engine that this one stops.
  if (how == VaultCreate::kKeepingOld) forget_replaced_setup(ctx);
  return setup_complete(vault_setup_finish(ctx, key.value()), "setup complete (v3 created), engine running");
}

}  // namespace

// Leaves the mesh and the trusted devices alone, since there is no earlier setup to forget.
CmdStatus create_new_vault_v3(VaultContext& ctx) {
  return create_vault_command(ctx, "create_new_vault_v3", VaultCreate::kOnlyWhereNone);
}

CmdStatus replace_vault_v3(VaultContext& ctx) {
  return create_vault_command(ctx, "replace_vault_v3", VaultCreate::kKeepingOld);
}

// False is an ordinary answer, not a failure: this device is not yet able to open the vault.
// Nothing has been stored then, so the command can be called again later.
CmdResult<bool> join_by_wrap_v3(VaultContext& ctx) {
  const settings::AppConfig copy = ctx.settings.copy();
  if (!settings::sync_location_configured(copy))
    return commands::command_error_from_message("Choose a sync folder first.");
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error("join_by_wrap_v3", secret.error());
  auto key = join_by_wrap_v3_blocking(ctx, copy, secret.value());
  if (!key) return setup_failure(ctx, "join_by_wrap_v3", "join by wrap", key.error());
  if (!key.value()) return false;
  CmdStatus done =
      setup_complete(vault_setup_finish(ctx, *key.value()), "setup complete (paired via QR), engine running");
  // The two result types differ, so the error is carried over by hand.
  if (!done.ok()) return std::move(done.error());
  return true;
}

CmdStatus recover_vault_v3(VaultContext& ctx, std::string passphrase) {
  // Taking the passphrase over at once means each return below wipes it.
  WipedText pass(std::move(passphrase));
  // The limit counts bytes, not letters: in UTF-8, six letters of which two are accented (two
  // bytes each) count as 8.
  if (pass.text.size() < kVaultPassphraseMinBytes)
    return commands::command_error_from_message("Recovery password must be at least 8 characters.");
  const settings::AppConfig copy = ctx.settings.copy();
  auto key = recover_vault_v3_blocking(ctx, copy, pass.text);
  if (!key) return setup_failure(ctx, "recover_vault_v3", "recover vault", key.error());
  // Uses the plain finishing step, so the recovery passphrase is not written to the keychain and
  // the set-up is counted.
  return setup_complete(vault_setup_finish(ctx, key.value()), "setup complete (recovered), engine running");
}

CmdStatus unlock_vault(VaultContext& ctx, std::string passphrase) {
  WipedText pass(std::move(passphrase));
  if (pass.text.size() < kVaultPassphraseMinBytes)
    return commands::command_error_from_message("Older setup password must be at least 8 characters.");
  const settings::AppConfig copy = ctx.settings.copy();
  if (!settings::sync_location_configured(copy))
    return commands::command_error_internal("unlock_vault", "Choose a sync folder or configure WebDAV first.");
  auto key = unlock_vault_blocking(ctx, copy, pass.text);
  if (!key) return setup_failure(ctx, "unlock_vault", "unlock vault", key.error());
  // `pass` lives until the command returns, so the finishing step can still read it to keep it for
  // the reveal.
  return setup_complete(vault_setup_finish_passphrase(ctx, key.value(), pass.text),
                        "setup complete (unlocked), engine running");
}

CmdStatus join_vault(VaultContext& ctx, std::string_view bundle, std::string passphrase) {
  WipedText pass(std::move(passphrase));
  if (pass.text.size() < kVaultPassphraseMinBytes)
    return commands::command_error_from_message("Passphrase must be at least 8 characters.");
  const settings::AppConfig copy = ctx.settings.copy();
  if (!settings::sync_location_configured(copy))
    return commands::command_error_internal("join_vault", "Choose a sync folder or configure WebDAV first.");
  // The bundle brings the vault itself, so unlike `unlock_vault` this does not need one at the
  // location beforehand; it writes it there.
  auto key = join_vault_blocking(ctx, bundle, pass.text, copy);
  if (!key) return setup_failure(ctx, "join_vault", "join vault", key.error());
  return setup_complete(vault_setup_finish_passphrase(ctx, key.value(), pass.text),
                        "setup complete (joined), engine running");
}

CmdResult<std::string> generate_join_bundle(VaultContext& ctx) {
  const settings::AppConfig copy = ctx.settings.copy();
  // The lambda gives `KST_TRY` a `Result` to return into, so the errors of all its steps are
  // turned into a command error in one place below.
  auto text = [&]() -> Result<std::string> {
    KST_TRY(auto backend, ctx.backend(copy, true));
    KST_TRY(auto vault, kst::vault::vault_load_v2(*backend));
    if (!vault) return setup_no_vault();
    return kst::vault::join_bundle_encode(kst::vault::vault_file_to_join_bundle(*vault));
  }();
  if (!text) return commands::command_error("generate_join_bundle", text.error());
  return std::move(text).value();
}

// Looks at the folder it is given, not at the configured location. A folder that cannot be opened
// or read also answers false, so false does not prove that no vault is there.
bool vault_exists(std::string_view path) {
  auto folder = kst::vault::sync_folder_open(std::filesystem::path(std::string(path)));
  if (!folder) return false;
  auto present = kst::vault::vault_v3_present_local(folder.value());
  return present.ok() && present.value();
}

bool incompatible_vault_exists(std::string_view path) {
  auto folder = kst::vault::sync_folder_open(std::filesystem::path(std::string(path)));
  if (!folder) return false;
  // A failed check counts as false here too, so callers cannot tell it from a folder without such
  // a vault.
  auto present = kst::vault::vault_incompatible_present_folder(folder.value());
  return present.ok() && present.value();
}

bool legacy_sync_passphrase_available(VaultContext& ctx) {
  const settings::AppConfig copy = ctx.settings.copy();
  // Asks for the location unprepared, so a mere question creates no folders. A valid v3 vault
  // makes the old passphrase irrelevant; if the location or the probe fails, the answer rests on
  // the stored passphrase alone.
  if (auto backend = ctx.backend(copy, false)) {
    auto probe = kst::vault::vault_probe(*backend.value());
    if (probe && probe.value().kind == kst::vault::VaultProbeResult::Kind::kValidV3) return false;
  }
  auto pass = ctx.device_keys.load_vault_passphrase();
  if (!pass || !pass.value()) return false;
  // Only its presence matters, so the loaded copy is wiped before answering.
  secure_wipe(*pass.value());
  return true;
}

// Reads the text alone, with no passphrase and no storage, so a bundle accepted here can still be
// refused by `join_vault`.
CmdResult<JoinBundleInfo> parse_join_bundle(std::string_view bundle) {
  auto parsed = kst::vault::join_bundle_parse(bundle);
  if (!parsed) return commands::command_error_with_context("parse_join_bundle", core_error_of(parsed.error()));
  return join_bundle_info(parsed.value().vault_id, "");
}

// The payload is the public key as text; the secret is loaded only to derive it and is not part of
// the answer.
CmdResult<std::string> this_device_pairing_payload(VaultContext& ctx) {
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error("this_device_pairing_payload", secret.error());
  return kst::vault::device_pub_text(kst::vault::device_public_key(secret.value()));
}

namespace {

CmdStatus own_copy_command(VaultContext& ctx, std::string_view context, std::string_view text) {
  // The hook is set when the vault service starts and may be empty, so it is tested before the
  // call.
  if (!ctx.own_copy)
    return commands::command_error_internal(context, "could not write to the system clipboard: no clipboard");
  if (auto st = ctx.own_copy(text); !st)
    return commands::command_error_internal(context,
                                            "could not write to the system clipboard: " + st.error().to_string());
  return commands::cmd_ok();
}

}  // namespace

commands::CmdStatus copy_this_device_pairing_code(VaultContext& ctx) {
  auto payload = this_device_pairing_payload(ctx);
  if (!payload.ok()) return payload.error();
  return own_copy_command(ctx, "copy_this_device_pairing_code", payload.value());
}

commands::CmdStatus copy_own_text(VaultContext& ctx, std::string_view text) {
  // Refused before the clipboard is reached, so an empty text does not replace what the user has
  // there.
  if (text.empty()) return commands::command_error_from_message("There is nothing to copy.");
  // The limit is in bytes and inclusive: a text of exactly `kOwnCopyMaxBytes` is still copied.
  if (text.size() > kOwnCopyMaxBytes)
    return commands::command_error_from_message("That text is too long to copy here.");
  return own_copy_command(ctx, "copy_own_text", text);
}

// Derived anew from the device key on each call, as are the short code and the pairing payload, so
// the three describe the same key as long as the stored one stays the same.
CmdResult<std::string> this_device_fingerprint(VaultContext& ctx) {
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error("this_device_fingerprint", secret.error());
  return pairing::device_fingerprint_text(kst::vault::device_public_key(secret.value()));
}

CmdResult<std::string> this_device_short_code(VaultContext& ctx) {
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error("this_device_short_code", secret.error());
  return kst::vault::device_short_code(kst::vault::device_public_key(secret.value()));
}

}  // namespace kst::desktop::vault
