#pragma once
// What the vault records after a pairing. The approver adds the joiner to the vault of its sync
// location. The joiner adopts the vault at its storage target: in LAN-only mode it writes its own
// vault.json there (create-only); on a shared folder it never writes one, since a fresh vault
// listing only itself would stand in for the vault every other device reads. It waits until the
// shared vault.json lists it (the approver has added it), checks that it opens to the delivered
// key, and adopts that.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_records.hpp"
#include "core/vault/vault_store.hpp"

namespace kst::desktop::pairing {

enum class JoinStorage { kFolder, kLanOnly };

// Waits the given time; false when the wait was cut short and the adoption should give up.
using AdoptionPause = std::function<bool(std::chrono::milliseconds)>;

struct JoinAdoption {
  kst::vault::SyncFolder folder;
  JoinStorage storage = JoinStorage::kLanOnly;
  std::string vault_id;
  kst::vault::VaultKey vault_key;
  kst::vault::DeviceSecret own_secret;
  kst::vault::PublicKey own_public{};
  std::string own_name;
  // LAN-only: the approver is listed in this device's own vault too.
  std::optional<kst::vault::PublicKey> approver_key;
  std::string approver_name;
  // Shared folder: how long the shared vault.json may take to list this device, and how often it
  // is read meanwhile.
  std::chrono::milliseconds folder_wait{std::chrono::seconds(120)};
  std::chrono::milliseconds folder_poll{std::chrono::milliseconds(500)};
};

inline constexpr std::string_view kSharedVaultNotListed =
    "the shared folder's vault.json does not list this device yet; let the folder finish syncing, then pair again";
inline constexpr std::string_view kSharedVaultOtherVault =
    "the shared folder holds a different vault than the device that paired";
inline constexpr std::string_view kSharedVaultOtherKey =
    "this device's entry in the shared vault.json does not open to the key the other device delivered";

Result<kst::vault::VaultFileV3> vault_adopt_lan_pairing(const JoinAdoption& join, const Clock& clock,
                                                        const AdoptionPause& pause);

// The approver's side: the joiner (name cleaned) added to the vault with the key wrapped to it,
// through the verified update; `saved` hears the updated vault (the program keeps its local backup
// copy there). Answers the cleaned name.
Result<std::string> vault_add_lan_paired_device(kst::vault::VaultStore& store, const kst::vault::VaultKey& key,
                                                const kst::vault::PublicKey& joiner_key, std::string_view joiner_name,
                                                const std::function<void(const kst::vault::VaultFileV3&)>& saved = {});

}  // namespace kst::desktop::pairing
