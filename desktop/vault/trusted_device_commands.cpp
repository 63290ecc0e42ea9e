#include "desktop/vault/trusted_device_commands.hpp"

#include <algorithm>
#include <optional>

#include "core/base/bytes.hpp"
#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/base/secret.hpp"
#include "core/error/core_error.hpp"
#include "core/format/sync_method.hpp"
#include "core/pairing/candidate_key.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/recovery.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "core/vault/vault_store.hpp"
#include "desktop/commands/pairing_errors.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "desktop/vault/clip_reseal.hpp"
#include "desktop/vault/trusted_device_rows.hpp"
#include "desktop/vault/vault_keyed_files.hpp"
#include "desktop/vault/vault_setup_commands.hpp"

namespace kst::desktop::vault {
namespace {

using commands::CmdResult;
using commands::CmdStatus;
using kst::vault::VaultFileV3;
using kst::vault::VaultKey;

Result<VaultFileV3> devices_load_v3(const storage::SyncBackend& backend) {
  KST_TRY(auto vault, kst::vault::vault_load_v3(backend));
  if (!vault) return core_error(CoreError::plain(CoreErrorCode::kNoVault));
  return std::move(*vault);
}

Result<DeviceRemovalResult> remove_trusted_device_v3_blocking(VaultContext& ctx, const settings::AppConfig& copy,
                                                              std::string_view target,
                                                              const kst::vault::DeviceSecret& secret) {
  KST_TRY(const format::SyncMethod method, format::sync_method_in_force(copy.sync_mode, copy.webdav_url));
  KST_TRY(auto backend, ctx.backend(copy, true));
  KST_TRY(VaultFileV3 loaded, devices_load_v3(*backend));
  DeviceRemovalResult out;
  if (!kst::vault::vault_find_device(loaded, target)) {
    out.remaining_devices = static_cast<std::uint32_t>(loaded.trusted_devices.size());
    return out;
  }
  const auto own_public = kst::vault::device_public_key(secret);
  KST_TRY(VaultKey old_key, kst::vault::vault_unwrap_key_for_device(loaded, secret, own_public));

  kst::vault::BackendVaultStore store(*backend);
  KST_TRY(auto outcome,
          kst::vault::vault_revoke_device(store, secret, target, method == format::SyncMethod::kLanOnly, ctx.clock));
  if (auto* kept = std::get_if<kst::vault::RevokeRemovedKeyKept>(&outcome)) {
    vault_unwrap_own_and_backup(ctx, kept->vault, secret);
    log_line("removed a trusted device from this device's private vault (no rekey: the vault is not shared)");
    out.removed = true;
    out.remaining_devices = static_cast<std::uint32_t>(kept->vault.trusted_devices.size());
    return out;
  }
  auto& rekeyed = std::get<kst::vault::RevokeRekeyed>(outcome);
  // While the old key is still the cached one: what cannot be carried stays readable under it,
  // and the vault's key history keeps it for the next engine start to try again.
  out.files_not_resealed =
      vault_keyed_files_reseal(vault_keyed_files(ctx.folders, ctx.clip_store_dir, copy), crypto::key_view(old_key),
                               crypto::key_view(rekeyed.key), ctx.clock);
  // The vault is already rekeyed: without the new key cached this device could not read it.
  KST_TRY_STATUS(ctx.device_keys.store_vault_key(rekeyed.key));
  vault_unwrap_own_and_backup(ctx, rekeyed.vault, secret);
  log_line("revoked a trusted device and rekeyed the v3 vault");
  const ResealTotals totals = sync_folder_reseal_after_rekey(*backend, rekeyed.vault, rekeyed.key);
  log_line("re-sealed " + std::to_string(totals.resealed) + " clips under the new vault key (" +
           std::to_string(totals.not_resealed) + " left)");
  out.removed = true;
  out.rekeyed = true;
  out.remaining_devices = static_cast<std::uint32_t>(rekeyed.vault.trusted_devices.size());
  out.recovery_cleared = rekeyed.recovery_cleared;
  out.clips_resealed = totals.resealed;
  out.clips_not_resealed = totals.not_resealed;
  return out;
}

Status set_recovery_blocking(VaultContext& ctx, const settings::AppConfig& copy, std::string_view passphrase,
                             const kst::vault::DeviceSecret& secret) {
  KST_TRY(auto backend, ctx.backend(copy, true));
  kst::vault::BackendVaultStore store(*backend);
  const auto own_public = kst::vault::device_public_key(secret);
  std::string mark;
  auto change = [&](std::uint32_t, const VaultFileV3& loaded) -> Result<std::optional<VaultFileV3>> {
    KST_TRY(VaultKey key, kst::vault::vault_unwrap_key_for_device(loaded, secret, own_public));
    VaultFileV3 copy_vault = loaded;
    KST_TRY_STATUS(kst::vault::vault_set_recovery_passphrase_core(copy_vault, key, as_bytes(passphrase)));
    if (!copy_vault.recovery_v2)
      return core_error(CoreError::malformed_vault("setting a recovery passphrase produced no recovery wrap"));
    mark = copy_vault.recovery_v2->recovery_pub;
    return std::optional<VaultFileV3>(std::move(copy_vault));
  };
  auto verify = [&](const VaultFileV3& reloaded) {
    return reloaded.recovery_v2.has_value() && reloaded.recovery_v2->recovery_pub == mark;
  };
  KST_TRY(VaultFileV3 now, kst::vault::vault_update_verified(store, change, verify));
  vault_unwrap_own_and_backup(ctx, now, secret);
  log_line("recovery passphrase set");
  return {};
}

Status pair_new_device_blocking(VaultContext& ctx, const settings::AppConfig& copy, std::string_view new_pub_b64,
                                std::string_view short_code, std::string_view name,
                                const kst::vault::DeviceSecret& secret) {
  KST_TRY(auto backend, ctx.backend(copy, true));
  // Every way the check can fail gets the same sentence: the user re-reads the new device's screen.
  auto key = kst::pairing::candidate_device_key_decode(settings::trim_unicode_space(new_pub_b64), short_code);
  if (!key) return commands::pair_code_mismatch_error();
  kst::vault::PublicKey pub{};
  std::copy(key->begin(), key->end(), pub.begin());
  kst::vault::BackendVaultStore store(*backend);
  KST_TRY(auto vault, kst::vault::vault_pair_new_device(store, secret, pub, name));
  vault_unwrap_own_and_backup(ctx, vault, secret);
  log_line("paired a new device into the v3 vault");
  return {};
}

}  // namespace

void vault_unwrap_own_and_backup(VaultContext& ctx, const VaultFileV3& vault, const kst::vault::DeviceSecret& secret) {
  auto key = kst::vault::vault_unwrap_key_for_device(vault, secret, kst::vault::device_public_key(secret));
  if (!key) return;
  auto dir = settings::config_dir(ctx.folders);
  if (!dir) return;
  kst::vault::vault_backup_save(dir.value(), vault, key.value(), secret);
}

CmdResult<std::vector<TrustedDeviceRow>> list_trusted_devices_v3(VaultContext& ctx) {
  const settings::AppConfig copy = ctx.settings.copy();
  // A device not set up yet has no location or no vault: its list is empty, which is no error,
  // whatever its keychain says (before set-up a keyring may have no collection to read yet).
  // Settings naming a method this version does not know open no location either (the status says so).
  const auto method = format::sync_method_in_force(copy.sync_mode, copy.webdav_url);
  if (!method) return std::vector<TrustedDeviceRow>();
  bool located = false;
  switch (*method) {
    case format::SyncMethod::kFolder:
    case format::SyncMethod::kLanOnly:
      located = copy.sync_root.has_value();
      break;
    case format::SyncMethod::kWebdav:
      located = !copy.webdav_url.empty();
      break;
  }
  if (!located) return std::vector<TrustedDeviceRow>();
  // Asked on every status refresh: the public half, kept, not a keychain read each time.
  auto pub = ctx.device_keys.vault_device_public_key();
  if (!pub) return commands::command_error("list_trusted_devices_v3", pub.error());
  const std::string own = kst::vault::device_pub_text(pub.value());
  auto rows = [&]() -> Result<std::vector<TrustedDeviceRow>> {
    KST_TRY(auto backend, ctx.backend(copy, true));
    KST_TRY(auto loaded, kst::vault::vault_load_v3(*backend));
    if (!loaded) return std::vector<TrustedDeviceRow>();
    return trusted_device_rows_collect(loaded->trusted_devices, own, copy.trusted_devices,
                                       settings::device_display_name(copy));
  }();
  if (!rows) return commands::command_error("list_trusted_devices_v3", rows.error());
  return std::move(rows).value();
}

CmdResult<DeviceRemovalResult> remove_trusted_device_v3(VaultContext& ctx, std::string_view device_pub) {
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error("remove_trusted_device_v3", secret.error());
  if (device_pub == kst::vault::device_pub_text(kst::vault::device_public_key(secret.value())))
    return commands::command_error_from_message("Use \"Reset this device\" to remove this device itself.");
  const settings::AppConfig copy = ctx.settings.copy();
  auto removed = remove_trusted_device_v3_blocking(ctx, copy, device_pub, secret.value());
  if (!removed) return commands::command_error("remove_trusted_device_v3", removed.error());
  DeviceRemovalResult out = removed.value();
  if (out.removed) out.mesh_removed = ctx.services.mesh_remove_device(device_pub);
  // Only a new vault key needs a fresh engine: a removal from this device's own vault (LAN-only)
  // changes no key, and the mesh has already dropped the device. Shared files follows the new key
  // and the new vault copy's trust by itself: stopping it would turn sharing off.
  // Whatever the mesh could do: the deletions still owed to the removed device's ids go, from the
  // ledger itself, even when no membership journal opened above. The peer book needs nothing
  // here: the engine's start below keeps only the members' entries, drops the stale ones and
  // writes it again.
  if (out.rekeyed) {
    std::vector<std::string> ids;
    for (const auto& t : copy.trusted_devices)
      if (t.device_pub && *t.device_pub == device_pub) ids.push_back(t.id);
    if (!ids.empty()) ctx.services.pending_deletes_clear_peers(ids);
    ctx.services.stop_sync_engine();
    // The removal and the rekey stay done; the page hears that syncing did not come back.
    if (auto started = ctx.services.start_sync_engine(); !started)
      return commands::command_error("remove_trusted_device_v3", started.error());
  }
  return out;
}

CmdStatus set_vault_recovery_passphrase(VaultContext& ctx, std::string passphrase) {
  struct Wipe {
    std::string& s;
    ~Wipe() { secure_wipe(s); }
  } wipe{passphrase};
  if (passphrase.size() < kVaultPassphraseMinBytes)
    return commands::command_error_with_kind("set_vault_recovery_passphrase", ErrorKind::kValidation,
                                             "Recovery password must be at least 8 characters.");
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error("set_vault_recovery_passphrase", secret.error());
  const settings::AppConfig copy = ctx.settings.copy();
  Status st = set_recovery_blocking(ctx, copy, passphrase, secret.value());
  if (!st) return commands::command_error_vault("set_vault_recovery_passphrase", st.error());
  return commands::cmd_ok();
}

CmdStatus pair_new_device(VaultContext& ctx, std::string_view new_pub_b64, std::string_view short_code,
                          std::string_view name) {
  const std::string trimmed(settings::trim_unicode_space(name));
  if (trimmed.empty()) return commands::command_error_from_message("Enter a name for the new device.");
  const settings::AppConfig copy = ctx.settings.copy();
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return commands::command_error("pair_new_device", secret.error());
  Status st = pair_new_device_blocking(ctx, copy, new_pub_b64, short_code, trimmed, secret.value());
  if (!st) return commands::command_error_vault("pair_new_device", st.error());
  return commands::cmd_ok();
}

}  // namespace kst::desktop::vault
