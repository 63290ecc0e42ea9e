/*
 * Brings the vault file in the sync location back when it is missing or unreadable, and settles
 * which vault key this device runs with. At a start, `vault_recovery_at_start` tries the backup,
 * then a local rebuild, then the self-heal step, and reports whether the engine can use the vault;
 * `vault_adopt_rotated_key` then reads the vault and builds the keyring.
 * `vault_repair_before_pairing` is the stricter path for an approval: there a failure is returned,
 * where the start's repairs log it or pass over it.
 */
#include "desktop/sync/vault_recovery.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/sync/storage_readiness.hpp"

namespace kst::desktop::sync {

namespace {

using ProbeKind = kst::vault::VaultProbeResult::Kind;

// Writes this device's saved copy of the vault back, but only over a vault that is absent or
// unreadable. Each doubt on the way ends the attempt without a write, and the caller is not told:
// the steps after it probe the location again for themselves.
void recovery_restore_backup(const RecoveryContext& ctx, const settings::AppConfig& copy,
                             const kst::vault::VaultKey& key) {
  const auto config_dir = ctx.folders.config_dir();
  if (!config_dir) return;
  auto backup = kst::vault::vault_backup_load(*config_dir);
  if (!backup) return;
  auto backend = sync_backend_from_config_prepared(copy, ctx.backend);
  if (!backend) return;
  auto probe = kst::vault::vault_probe(*backend.value());
  if (!probe) return;
  const ProbeKind kind = probe.value().kind;
  if (kind == ProbeKind::kValidV3 || kind == ProbeKind::kOtherVersion) return;
  // An absent current vault may still have an older one beside it. A failed check counts as a
  // find, so nothing is written unless the location is known to hold neither.
  if (kind == ProbeKind::kAbsent) {
    auto incompatible = kst::vault::vault_incompatible_present(*backend.value());
    if (!incompatible || incompatible.value()) return;
  }
  if (backup->v != kst::vault::kVaultVersionV3) return;
  // Read only for a vault that needs the copy (a keychain round trip, at every start otherwise).
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return;
  const auto pub = kst::vault::device_public_key(secret.value());
  // The copy has to fit both the cached key and this device's secret; otherwise a backup left from
  // another vault could take the place of this one.
  if (!kst::vault::vault_key_matches(*backup, key, secret.value(), pub)) return;
  // Create-only for an absent vault, so a file another device wrote since the probe is not
  // replaced. An unreadable file already fills the slot, and needs the publishing call instead.
  Status written = kind == ProbeKind::kAbsent ? kst::vault::vault_write_create_only(*backend.value(), *backup)
                                              : kst::vault::vault_publish_new_v3(*backend.value(), *backup);
  if (!written) {
    log_line("startup: vault backup not restored (the slot was taken or unwritable): " + written.error().to_string());
    return;
  }
  log_fmt("startup: vault.json was missing/unreadable; restored this device's last-good copy ({} devices)",
          backup->trusted_devices.size());
  // The notice comes after the write, so it tells only of a restore that happened; failing to
  // record it does not undo the restore.
  Status noted = ctx.settings.record_selfheal_notice(
      settings::SelfHealRecord{static_cast<std::uint64_t>(ctx.clock.wall_ms()), "device_list_backup",
                               "It restored the device list from its backup."});
  if (!noted) log_line("warn: could not record the self-heal notice: " + noted.error().to_string());
}

// Rebuilds the vault from the cached key, for a LAN-only device on its default folder. It runs
// after the backup attempt because it has only this device's key and name to offer, while the
// backup holds the full device list; once that is restored, the first probe finds a valid vault
// and this returns.
void recovery_local_repair(const RecoveryContext& ctx, const settings::AppConfig& copy,
                           const kst::vault::VaultKey& key) {
  if (!settings::lan_only_uses_default_root(copy, ctx.folders)) return;
  auto backend = sync_backend_from_config_prepared(copy, ctx.backend);
  if (!backend) return;
  auto first = kst::vault::vault_probe(*backend.value());
  if (!first) return;
  if (first.value().kind == ProbeKind::kValidV3 || first.value().kind == ProbeKind::kOtherVersion) return;
  // Looks again before writing; if the vault is absent now, the location must also be known to
  // hold no older one.
  auto second = kst::vault::vault_probe(*backend.value());
  if (second && second.value().kind == ProbeKind::kAbsent) {
    auto incompatible = kst::vault::vault_incompatible_present(*backend.value());
    if (!incompatible || incompatible.value()) return;
  }
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return;
  const auto pub = kst::vault::device_public_key(secret.value());
  auto made = kst::vault::vault_create_or_adopt(*backend.value(), key, secret.value(), pub,
                                                settings::device_display_name(copy), ctx.clock);
  if (!made) {
    log_line("startup: local vault repair skipped: " + made.error().to_string());
    return;
  }
  log_line("startup: repaired a missing/corrupt vault.json locally from the cached vault key (v3)");
}

}  // namespace

// False means the vault needs the guided set-up again, true that the start can go on, and an error
// that the location could not be opened. Failed repairs do not stop the start by themselves.
Result<bool> vault_recovery_at_start(const RecoveryContext& ctx, VaultSelfHeal& heal_step,
                                     const settings::AppConfig& copy, const kst::vault::VaultKey& cached_key) {
  recovery_restore_backup(ctx, copy, cached_key);
  recovery_local_repair(ctx, copy, cached_key);

  // The self-heal works on whatever the two repairs left in the location, so it has to come after
  // them.
  const HealOutcome heal = heal_step.vault_heal(copy, cached_key);
  switch (heal.kind) {
    case HealOutcome::Kind::kProofStamped:
      log_line(
          "startup: stamped the vault's currency proof (it had none), so a device that loses its device-list entry "
          "can repair itself");
      break;
    case HealOutcome::Kind::kFailed:
      log_line("startup: vault self-heal did not complete; will retry later");
      break;
    case HealOutcome::Kind::kNeedsUser:
      log_line(fmt::format("startup: vault self-heal refused ({}) -- this device is not in the vault's device list",
                           heal.notice ? heal.notice->kind : std::string()));
      break;
    default:
      break;
  }

  auto backend = sync_backend_from_config_prepared(copy, ctx.backend);
  if (!backend) return std::move(backend).error();
  auto v3 = kst::vault::vault_v3_present(*backend.value());
  auto incompatible = kst::vault::vault_incompatible_present(*backend.value());
  // Only an older vault that was surely found, with no readable sign of a current one, gives
  // false. If the check for older vaults fails, the start goes on.
  if (incompatible.ok() && incompatible.value() && !(v3.ok() && v3.value())) {
    log_line("startup: folder vault is an older version; routing to guided re-setup");
    return false;
  }
  return true;
}

// Picks between the cached key and the one the vault wraps for this device. Without a location or
// a loadable vault, the cached key is used alone.
crypto::VaultKeyring vault_adopt_rotated_key(const RecoveryContext& ctx, const settings::AppConfig& copy,
                                             const kst::vault::VaultKey& cached_key) {
  crypto::VaultKeyring fallback;  // the cached key at epoch 0, no history
  fallback.current = cached_key;
  auto backend = sync_backend_from_config_prepared(copy, ctx.backend);
  if (!backend) return fallback;
  auto loaded = kst::vault::vault_load_v3(*backend.value());
  if (!loaded || !loaded.value()) return fallback;
  const kst::vault::VaultFileV3& v = *loaded.value();

  kst::vault::VaultKey chosen = cached_key;
  bool refused = false;
  auto secret = ctx.device_keys.load_vault_device_key();
  auto candidate = secret ? kst::vault::vault_try_unwrap_key_for_device(v, secret.value(),
                                                                        kst::vault::device_public_key(secret.value()))
                          : Result<std::optional<kst::vault::VaultKey>>(std::move(secret).error());
  // When the vault yields no key for this device, `chosen` stays the cached key and is not marked
  // refused, so the keyring is still built from the vault below.
  if (candidate && candidate.value()) {
    const kst::vault::VaultKey& rotated = *candidate.value();
    if (rotated == cached_key) {
      chosen = rotated;
    } else {
      // Adopted only when the rotated key's history holds the key this device already has.
      auto older = kst::vault::vault_key_history_open(v, rotated);
      // Holding a wrapped key proves little, since a replaced vault could wrap one too. With K1
      // cached and K2 in the vault, K2 is taken if its history lists K1; a history that lacks K1
      // or does not open leaves `follows` false.
      bool follows = false;
      if (older) {
        for (const auto& e : older.value()) {
          if (e.key == cached_key) {
            follows = true;
            break;
          }
        }
      }
      if (follows) {
        // A failed store is only a warning: this run uses the new key anyway, and a later start
        // that still finds the old one cached makes the same test again.
        if (Status cached = ctx.device_keys.store_vault_key(rotated); !cached)
          log_line("warn: caching the rotated vault key failed: " + cached.error().to_string());
        log_line("startup: this vault was rekeyed elsewhere; adopted the new vault key");
        chosen = rotated;
      } else {
        refused = true;
        log_line("startup: refused a vault key that does not follow from this device's own");
      }
    }
  }
  if (v.key_history && !kst::vault::vault_key_set_open(v, chosen))
    log_line("startup: vault key history could not be opened with this device's key");
  // Leaves before the backup is saved, so a refused vault does not overwrite the last good copy.
  if (refused) return fallback;
  // This device's copy follows the vault it runs on: who is trusted, and the key a running
  // Shared files runtime takes from it, change with a rekey made elsewhere.
  if (candidate && candidate.value() && *candidate.value() == chosen)
    if (auto dir = settings::config_dir(ctx.folders); dir.ok())
      (void)kst::vault::vault_backup_save(*dir, v, chosen, secret.value());
  return kst::vault::vault_key_set_open_lenient(v, chosen);
}

// Makes sure there is a vault this device can open, then hands its key, its id and the open
// backend to the pairing. The first failing step ends it with its error.
Result<ApproverVaultContext> vault_repair_before_pairing(const RecoveryContext& ctx, const settings::AppConfig& copy,
                                                         const kst::vault::DeviceSecret& secret) {
  KST_TRY_STATUS(check_shared_folder_ready(copy, ctx.backend, ctx.folders));
  KST_TRY(BackendPtr backend, sync_backend_from_config_prepared(copy, ctx.backend));
  const std::string display_name = settings::device_display_name(copy);
  const bool private_folder = settings::lan_only_uses_default_root(copy, ctx.folders);
  const kst::vault::PublicKey pub = kst::vault::device_public_key(secret);
  KST_TRY(const kst::vault::VaultProbeResult probe, kst::vault::vault_probe(*backend));

  // Turns a vault that is not there into a "no vault" error, so the callers below get either a
  // vault or an error.
  auto load_present = [&]() -> Result<kst::vault::VaultFileV3> {
    KST_TRY(auto loaded, kst::vault::vault_load_v3(*backend));
    if (!loaded) return core_error(CoreError::plain(CoreErrorCode::kNoVault));
    return std::move(*loaded);
  };
  std::optional<kst::vault::VaultFileV3> vault;
  if (probe.kind == ProbeKind::kValidV3) {
    KST_TRY(vault, load_present());
  } else if (private_folder) {
    KST_TRY(auto cached, ctx.device_keys.load_vault_key());
    if (cached) {
      KST_TRY(vault, kst::vault::vault_create_or_adopt(*backend, *cached, secret, pub, display_name, ctx.clock));
      log_line("repaired a missing/corrupt vault.json locally from the cached vault key before pairing (v3)");
    } else {
      // With no cached key there is nothing to rebuild from; loading again gives the fitting
      // error, or the vault if it has become readable since the probe.
      KST_TRY(vault, load_present());
    }
  } else if (probe.kind == ProbeKind::kOtherVersion) {
    return core_error(CoreError::incompatible_vault_version(probe.v));
  } else {
    // Outside the private default folder nothing is created here, and the approval stops.
    return Error(std::string(kSharedFolderNotReadyForPairing));
  }

  // The key comes from the vault and not from the cache, so a device the vault wraps no key for
  // fails here and cannot approve anyone.
  KST_TRY(kst::vault::VaultKey key, kst::vault::vault_unwrap_key_for_device(*vault, secret, pub));
  // The name in the device list goes before the one in the settings, which serves when the list
  // has no entry for this device.
  const kst::vault::TrustedDevice* own = kst::vault::vault_find_device(*vault, kst::vault::device_pub_text(pub));
  return ApproverVaultContext{own ? own->name : display_name, vault->vault_id, std::move(backend), std::move(key)};
}

}  // namespace kst::desktop::sync
