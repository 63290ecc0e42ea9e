/*
 * Keeps a vault's earlier keys sealed under its current key, and replaces that key. The plain
 * history is a run of entries, each a big-endian epoch of four bytes and then the key; it is
 * stored as base64 of a nonce and the sealed bytes. The vault's epoch is authenticated along with
 * it, so key and epoch must both match to open it. A rekey opens the history with the old key,
 * adds that key and seals the result under the new one.
 */
#include "core/vault/key_history.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/recovery.hpp"
#include "core/vault/vault_errors.hpp"

namespace kst::vault {

namespace {

constexpr std::size_t kNonceSize = crypto::kAeadNonceSize;
// 1025 entries or more can only come from a history this system did not write.
constexpr std::size_t kKeyHistoryMaxPlaintext = (kKeyHistoryMaxEntries + 1) * kKeyHistoryEntrySize;

// Sealing and opening must build the same bytes here, or authentication fails. Epoch 258 is
// appended as 0, 0, 1, 2, so a history sealed for one epoch does not open under another.
Bytes history_ad(std::uint32_t epoch) {
  Bytes ad = to_bytes(kKeyHistoryLabel);
  for (int shift = 24; shift >= 0; shift -= 8) ad.push_back(static_cast<std::uint8_t>(epoch >> shift));
  return ad;
}

}  // namespace

Result<std::string> vault_key_history_seal(const std::vector<KeyHistoryEntry>& entries, const VaultKey& key,
                                           std::uint32_t epoch) {
  // Sized in full at the start, so the keys are written in place and the buffer never has to grow.
  // No entries give an empty plaintext, which is sealed like any other.
  SecretBytes plain(entries.size() * kKeyHistoryEntrySize);
  std::size_t at = 0;
  for (const KeyHistoryEntry& e : entries) {
    for (int shift = 24; shift >= 0; shift -= 8) plain[at++] = static_cast<std::uint8_t>(e.epoch >> shift);
    std::copy_n(e.key.data(), e.key.size(), plain.data() + at);
    at += e.key.size();
  }
  KST_TRY(crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(key), nonce, history_ad(epoch), plain.view());
  Bytes out(nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return base64_encode(out);
}

Result<std::vector<KeyHistoryEntry>> vault_key_history_open(const VaultFileV3& vault, const VaultKey& key) {
  // A vault without a history is no error here: it yields an empty list, whatever the key.
  if (!vault.key_history) return std::vector<KeyHistoryEntry>{};
  auto raw = base64_decode(*vault.key_history);
  if (!raw) return core_error(CoreError::malformed_key("key history is not valid base64"));
  // `first<kNonceSize>()` below requires at least this many bytes.
  if (raw->size() < kNonceSize)
    return core_error(CoreError::malformed_key("key history is too short to contain a nonce"));
  ByteView all(*raw);
  KST_TRY(Bytes opened, to_core(crypto::crypto_aead_open(crypto::key_view(key), all.first<kNonceSize>(),
                                                         history_ad(vault.key_epoch), all.subspan(kNonceSize))));
  const SecretBytes plain(opened);
  // Wiped ahead of the checks below, so that no early return leaves the keys in this buffer.
  secure_wipe(opened);
  // The loop below reads whole entries, so a remainder would take it past the end.
  if (plain.size() % kKeyHistoryEntrySize != 0) {
    return core_error(CoreError::malformed_key("key history has a truncated entry"));
  }
  // The bound is one entry above the maximum, so a full history still passes and one entry more is
  // refused.
  if (plain.size() >= kKeyHistoryMaxPlaintext) {
    return core_error(CoreError::malformed_key("key history has too many entries"));
  }
  std::vector<KeyHistoryEntry> entries;
  entries.reserve(plain.size() / kKeyHistoryEntrySize);
  for (std::size_t at = 0; at < plain.size(); at += kKeyHistoryEntrySize) {
    KeyHistoryEntry e;
    // Puts the big-endian epoch together again: 0, 0, 1, 2 becomes 258.
    e.epoch = (std::uint32_t{plain[at]} << 24) | (std::uint32_t{plain[at + 1]} << 16) |
              (std::uint32_t{plain[at + 2]} << 8) | std::uint32_t{plain[at + 3]};
    e.key = VaultKey(plain.view().subspan(at + 4, 32));
    entries.push_back(std::move(e));
  }
  return entries;
}

// Unlike `vault_key_history_open`, this is false when there is no history. True therefore means
// that the key really authenticated something.
bool vault_key_history_opens(const VaultFileV3& vault, const VaultKey& key) {
  return vault.key_history && vault_key_history_open(vault, key).ok();
}

// Adds an empty history where none exists, which gives `vault_key_history_opens` something to test
// the key on. An existing history is left alone and not checked against `key`.
Status vault_key_history_ensure(VaultFileV3& vault, const VaultKey& key) {
  if (vault.key_history) return {};
  KST_TRY(std::string sealed, vault_key_history_seal({}, key, vault.key_epoch));
  vault.key_history = std::move(sealed);
  return {};
}

Result<VaultKeySet> vault_key_set_open(const VaultFileV3& vault, const VaultKey& key) {
  KST_TRY(auto entries, vault_key_history_open(vault, key));
  return VaultKeySet{key, vault.key_epoch, std::move(entries)};
}

// If the history does not open, the set holds the given key alone. The caller cannot tell this
// from an empty history; `vault_key_set_open` reports the error instead.
VaultKeySet vault_key_set_open_lenient(const VaultFileV3& vault, const VaultKey& key) {
  auto entries = vault_key_history_open(vault, key);
  if (!entries) return VaultKeySet{key, vault.key_epoch, {}};
  return VaultKeySet{key, vault.key_epoch, std::move(entries).value()};
}

// Builds the history, the device wraps and the recovery wrap in locals and writes to `vault` only
// at the end, so an error return leaves the vault as it was.
Result<VaultRekeyResult> vault_rekey(VaultFileV3& vault, const VaultKey& current, std::uint64_t now_ms) {
  if (vault.v != kVaultVersionV3) return core_error(CoreError::incompatible_vault_version(vault.v));
  if (vault.trusted_devices.empty()) {
    return core_error(CoreError::malformed_vault("cannot rekey a vault with no trusted devices"));
  }
  // Adding one to the largest epoch would wrap around to 0.
  if (vault.key_epoch == UINT32_MAX) return core_error(CoreError::malformed_vault("vault key epoch would overflow"));

  // Where a history exists, this also stops a wrong `current` from being recorded as a past key.
  KST_TRY(auto entries, vault_key_history_open(vault, current));
  // The outgoing key is stored under its own epoch, so what was sealed with it can still be
  // opened.
  entries.push_back(KeyHistoryEntry{vault.key_epoch, current});
  // Sorted by epoch so that the trimming below drops the oldest: a full history grows by one here
  // and loses its lowest epoch.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.epoch < b.epoch; });
  if (entries.size() > kKeyHistoryMaxEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kKeyHistoryMaxEntries));
  }

  VaultKey fresh;
  KST_TRY_STATUS(to_core(crypto::random_fill(fresh.span())));
  const std::uint32_t new_epoch = vault.key_epoch + 1;
  // Sealed for the new epoch, which must be the value stored in `key_epoch` below, since opening
  // authenticates against that field.
  KST_TRY(std::string history, vault_key_history_seal(entries, fresh, new_epoch));

  std::vector<TrustedDevice> roster;
  roster.reserve(vault.trusted_devices.size());
  // Each device keeps its public key and name and gets a new wrap. One unusable key stops the
  // whole rekey rather than silently leaving a device out.
  for (const TrustedDevice& d : vault.trusted_devices) {
    auto pub = base64_decode(d.device_pub);
    if (!pub) return core_error(CoreError::malformed_key("trusted device pubkey is not valid base64"));
    if (pub->size() != 32) return core_error(CoreError::malformed_key("trusted device pubkey must be 32 bytes"));
    KST_TRY(Bytes wrap, vault_key_wrap_to_device(fresh, *pub));
    roster.push_back(TrustedDevice{d.device_pub, d.name, base64_encode(wrap)});
  }

  // The recovery passphrase survives a rotation when its public key authenticates under the old
  // key: the new key is wrapped to it and the MAC renewed. The legacy wrap seals the key itself
  // under the passphrase and cannot follow without it.
  const bool had_recovery = vault.recovery_v2 || vault.recovery;
  // Stays empty when the vault has only the legacy wrap, or when the rewrap fails for good.
  std::optional<RecoveryWrapV2> carried;
  if (vault.recovery_v2) {
    auto rewrapped = vault_recovery_rewrap(*vault.recovery_v2, vault.vault_id, current, fresh);
    if (rewrapped) {
      carried = std::move(rewrapped).value();
    } else if (is_core_error(rewrapped.error(), CoreErrorCode::Random)) {
      return std::move(rewrapped).error();  // a passing fault, not a reason to lose the passphrase
    } else {
      // The rekey goes on without the passphrase; the caller learns of it through the result's
      // second value.
      log_fmt("warn: vault rekey: the recovery passphrase could not be carried over: {}", rewrapped.error().message());
    }
  }

  vault.trusted_devices = std::move(roster);
  vault.key_history = std::move(history);
  vault.key_epoch = new_epoch;
  // The legacy wrap still seals the old key, so it is removed in any case.
  vault.recovery.reset();
  vault.recovery_v2 = std::move(carried);
  vault.rotated_at_ms = now_ms;
  // The flag reports a lost passphrase: true with only a legacy wrap before, false if the newer
  // one was carried over or there was none.
  return VaultRekeyResult{fresh, had_recovery && !vault.recovery_v2};
}

}  // namespace kst::vault
