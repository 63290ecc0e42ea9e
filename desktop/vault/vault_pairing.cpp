// The vault's side of a LAN pairing: this device's identity, the joined vault recorded, and the
// joiner added to the vault this device shares.

#include "core/format/sync_method.hpp"
#include "core/vault/vault_store.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/vault/trusted_device_commands.hpp"
#include "desktop/vault/vault_service.hpp"
#include "desktop/vault/vault_setup_commands.hpp"

namespace kst::desktop::vault {

Result<pairing::PairingIdentity> VaultService::pairing_identity() {
  const settings::AppConfig config = context_->settings.copy();
  KST_TRY(auto secret, context_->device_keys.load_vault_device_key());
  return pairing::PairingIdentity{settings::device_display_name(config), config.device_id, secret, config.lan_port};
}

Result<pairing::JoinTarget> VaultService::pairing_join_target(std::string_view folder) {
  std::string trimmed(folder);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
  if (!trimmed.empty()) {
    KST_TRY(auto opened, kst::vault::sync_folder_open(trimmed));
    return pairing::JoinTarget{std::move(opened), pairing::JoinStorage::kFolder};
  }
  auto local = settings::local_sync_dir(context_->folders);
  if (!local) return Error("could not determine the app data directory for LAN-only sync");
  KST_TRY(auto opened, kst::vault::sync_folder_open(*local));
  return pairing::JoinTarget{std::move(opened), pairing::JoinStorage::kLanOnly};
}

// The local backup copy of the adopted vault, read back should the location's copy go missing.
void VaultService::pairing_keep_vault_copy(const kst::vault::VaultFileV3& adopted) {
  if (auto secret = context_->device_keys.load_vault_device_key(); secret.ok())
    vault_unwrap_own_and_backup(*context_, adopted, *secret);
}

Status VaultService::pairing_join_finish(const pairing::JoinedPairing& joined) {
  VaultContext& ctx = *context_;
  const bool lan_only = joined.target.storage == pairing::JoinStorage::kLanOnly;
  if (lan_only || joined.own_lan_port != 0) {
    const auto now = static_cast<std::uint64_t>(ctx.clock.wall_ms());
    const Status saved = ctx.settings.change([&](settings::AppConfig& c) {
      // The approver was told this port and dials it: the mesh listens where it was reached.
      if (joined.own_lan_port != 0) c.lan_port = joined.own_lan_port;
      if (!lan_only) return;
      c.sync_root = joined.target.folder.root;
      c.sync_mode = std::string(format::sync_method_word(format::SyncMethod::kLanOnly));
      c.sync_mode_ts = now;
    });
    if (!saved.ok())
      return Error("The devices connected, but Kestralon could not save its settings: " + saved.error().message());
  }
  if (Status finished = vault_setup_finish(ctx, joined.vault_key); !finished.ok())
    return Error("The devices connected, but Kestralon could not finish setup: " + finished.error().message());
  return {};
}

Result<std::string> VaultService::pairing_joiner_add(const kst::pairing::ApproverResult& joiner,
                                                     const pairing::ApproverVault& vault) {
  VaultContext& ctx = *context_;
  KST_TRY(auto backend, ctx.backend(ctx.settings.copy(), true));
  kst::vault::BackendVaultStore store(*backend);
  // The local backup copy follows the vault that now lists the joiner; its failure is only logged.
  const auto backup = [&ctx](const kst::vault::VaultFileV3& updated) {
    if (auto secret = ctx.device_keys.load_vault_device_key(); secret.ok())
      vault_unwrap_own_and_backup(ctx, updated, *secret);
  };
  return pairing::vault_add_lan_paired_device(store, vault.vault_key, joiner.id_b, joiner.name_b, backup);
}

}  // namespace kst::desktop::vault
