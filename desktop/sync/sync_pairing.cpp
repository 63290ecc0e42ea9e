// The engine's side of a LAN pairing: the vault it syncs made ready for an approval, and its LAN
// mesh, which relays what the pairing watch hears and knows the members' names.

#include "core/crypto/x25519.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/sync/sync_service.hpp"
#include "desktop/sync/vault_recovery.hpp"

namespace kst::desktop::sync {

Result<pairing::ApproverVault> SyncService::pairing_approver_vault() {
  const EngineDeps& deps = host_->deps();
  const settings::AppConfig config = deps.settings.copy();
  KST_TRY(auto secret, deps.device_keys.load_vault_device_key());
  const RecoveryContext recovery{deps.backend, deps.device_keys, deps.settings, deps.folders, deps.clock};
  KST_TRY(auto ready, vault_repair_before_pairing(recovery, config, secret));
  pairing::ApproverVault out;
  out.self = {crypto::x25519_public_key(crypto::key_view(secret)), settings::device_display_name(config),
              config.device_id};
  // Where this device's mesh listens goes into the hello, so the joiner can reach it at once.
  if (auto lan = host_->lan_runtime()) out.self.lan_port = lan->port();
  out.vault_id = ready.vault_id;
  out.vault_key = ready.key;
  return out;
}

std::optional<std::size_t> SyncService::pairing_relay_sighting(const kst::mesh::JoinerSeen& seen) {
  auto lan = host_->lan_runtime();
  return lan ? lan->relay_joiner_seen(seen) : std::nullopt;
}

std::string SyncService::pairing_member_name(std::string_view id) {
  if (auto lan = host_->lan_runtime())
    for (const auto& peer : lan->peer_status_list())
      if (peer.device_id == id && peer.name.find_first_not_of(" \t") != std::string::npos) return peer.name;
  return std::string(id);
}

}  // namespace kst::desktop::sync
