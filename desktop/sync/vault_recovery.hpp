#pragma once
// What a device repairs by itself on its shared storage before the engine starts: a lost or
// damaged `vault.json` (from this device's last-good copy, or, LAN-only on the default folder,
// around the cached key), a missing currency proof and its own missing roster entry (the
// self-heal); then the refusal to start on a storage that holds only an older vault.

#include <string>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "desktop/vault/heal_outcome_records.hpp"
#include "desktop/vault/vault_service.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::sync {

// The self-heal's outcome and seam live with the vault commands, which implement it.
using HealOutcome = desktop::vault::HealOutcome;
using VaultSelfHeal = desktop::vault::VaultSelfHeal;

struct RecoveryContext {
  const BackendContext& backend;
  keyguard::DeviceKeys& device_keys;
  settings::SettingsStore& settings;
  const platform::KnownFolders& folders;
  const Clock& clock;
};

// The four steps in order, `heal` being the program's one self-heal. True: go on; false: not
// started (an older vault).
Result<bool> vault_recovery_at_start(const RecoveryContext& ctx, VaultSelfHeal& heal, const settings::AppConfig& copy,
                                     const kst::vault::VaultKey& cached_key);

// The keys the engine uses: the cached key, or the key another device rotated to when this
// device's roster entry opens to it and its history holds the cached key (it is then cached).
// Never fails: without a readable vault, or when the entry opens to a key that does not follow
// from the cached one, the engine runs on the cached key alone (epoch 0, no history).
crypto::VaultKeyring vault_adopt_rotated_key(const RecoveryContext& ctx, const settings::AppConfig& copy,
                                             const kst::vault::VaultKey& cached_key);

// What the approving side of a pairing hands the pairing code: this device's name in the vault,
// the vault's id, the prepared storage and the vault key (wiped when dropped).
struct ApproverVaultContext {
  std::string name;
  std::string vault_id;
  BackendPtr backend;
  kst::vault::VaultKey key;
};

inline constexpr std::string_view kSharedFolderNotReadyForPairing =
    "Your shared Kestralon folder is not ready. Make the cloud, NAS, or external drive available and ensure "
    "vault.json is downloaded, then try again. Kestralon did not create or replace anything there.";

// Makes sure a usable vault exists before this device approves a pairing. A missing or broken
// `vault.json` is rebuilt from the cached key only in the program's own LAN-only folder; a shared
// folder is never written here.
Result<ApproverVaultContext> vault_repair_before_pairing(const RecoveryContext& ctx, const settings::AppConfig& copy,
                                                         const kst::vault::DeviceSecret& secret);

}  // namespace kst::desktop::sync
