#pragma once
// Bringing the sync location's clip files under the vault's newest key after a rotation, so a
// removed device cannot read them. A file that cannot be re-sealed is counted, never fatal.

#include <cstdint>

#include "core/base/result.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::desktop::vault {

inline constexpr std::uint32_t kResealPassLimit = 4096;
inline constexpr std::uint32_t kResealMaxPasses = 8;

// One pass over the listing.
struct ResealCounts {
  std::uint32_t resealed = 0;         // rewritten under the target epoch
  std::uint32_t already_current = 0;  // already under it
  std::uint32_t undecryptable = 0;    // no key at hand opens it
  std::uint32_t mismatched = 0;       // its header does not match its name
  std::uint32_t skipped = 0;          // vanished, unreadable header, transient or unexpected error
  std::uint32_t failed = 0;           // a lasting read or write error
  bool more_left = false;             // stopped at the limit with candidates left
  std::uint32_t unreached = 0;        // the candidates left when it stopped

  std::uint32_t not_resealed() const;
  friend bool operator==(const ResealCounts&, const ResealCounts&) = default;
};

// Re-seals up to `limit` clip files (not deleted, not markers, in order of time, device, name)
// under `epoch`, which must be the keyring's current epoch (`VaultNotPublished` otherwise). Epoch 0
// lists nothing. A failed listing is returned.
Result<ResealCounts> sync_folder_reseal_pass(storage::SyncBackend& backend, const crypto::VaultKeyring& keys,
                                             std::uint32_t epoch, std::uint32_t limit);

struct ResealTotals {
  std::uint32_t resealed = 0;
  // Files the last pass could not bring under the new key, plus every candidate no pass reached
  // (a pass that failed, a key set that did not open, candidates left after the last pass). Zero
  // only when the whole location is under the new key.
  std::uint32_t not_resealed = 0;
  friend bool operator==(const ResealTotals&, const ResealTotals&) = default;
};

// Up to 8 passes under the new vault's epoch; never fails. When the counts of unreached files
// cannot be known (the listing itself fails), at least 1 is reported.
ResealTotals sync_folder_reseal_after_rekey(storage::SyncBackend& backend, const kst::vault::VaultFileV3& new_vault,
                                            const kst::vault::VaultKey& new_key);

}  // namespace kst::desktop::vault
