#pragma once
// Key rotation and the sealed history of older vault keys. A history is sealed under the current
// key and bound to the current epoch, so a holder of the current key can open every older clip.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

inline constexpr std::string_view kKeyHistoryLabel = "kestralon/v3/key-history";
inline constexpr std::size_t kKeyHistoryMaxEntries = 1024;
inline constexpr std::size_t kKeyHistoryEntrySize = 36;  // epoch (4, big-endian) || key (32)

// One older key, and the keys a device can open clips with (current key and epoch, opened
// history). One type serves the clip files and the vault.
using KeyHistoryEntry = crypto::VaultKeyringEntry;
using VaultKeySet = crypto::VaultKeyring;

// Base64 of nonce(24) || XChaCha20-Poly1305 of the entries, with associated data
// "kestralon/v3/key-history" || epoch (4, big-endian). The count is not limited here.
Result<std::string> vault_key_history_seal(const std::vector<KeyHistoryEntry>& entries, const VaultKey& key,
                                           std::uint32_t epoch);
// The entries in stored order (none when the vault has no history); `MalformedKey` or `Decrypt`.
Result<std::vector<KeyHistoryEntry>> vault_key_history_open(const VaultFileV3& vault, const VaultKey& key);
// True when the vault has a history and it opens under `key`.
bool vault_key_history_opens(const VaultFileV3& vault, const VaultKey& key);
// Gives a vault without history an empty one sealed at its epoch.
Status vault_key_history_ensure(VaultFileV3& vault, const VaultKey& key);

Result<VaultKeySet> vault_key_set_open(const VaultFileV3& vault, const VaultKey& key);
// A history that does not open gives a set with the current key alone.
VaultKeySet vault_key_set_open_lenient(const VaultFileV3& vault, const VaultKey& key);

struct VaultRekeyResult {
  VaultKey key;  // the new vault key
  // The vault had a recovery passphrase that could not be carried over to the new key: the user
  // must set it again. A recovery wrap whose public key authenticates under the old key is
  // re-wrapped to the new key instead, and the passphrase keeps working.
  bool recovery_cleared = false;
};

// Rotates the vault key: the old key joins the history (at most 1024 newest kept), every device
// gets a wrap of a fresh key, the epoch goes up by one and `rotated_at_ms` becomes `now_ms`. The
// vault changes only on success.
Result<VaultRekeyResult> vault_rekey(VaultFileV3& vault, const VaultKey& current, std::uint64_t now_ms);

}  // namespace kst::vault
