/*
 * Keeps the share links in one sealed file, a nonce followed by the ciphertext, under a key
 * derived from the vault key. load, add, remove, reseal and set_aside_foreign each hold m_ for
 * their whole read, change and write, and the _locked helpers rely on that. What happens to a file
 * that does not open depends on open_file: one that fails decryption stays in place and fails the
 * call, while load_locked renames one with unusable contents aside and starts an empty list. Only
 * set_aside_foreign moves a file because no key fits.
 */
#include "core/shared_files/share_links_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/crypto/aead.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/shared_files/share_error.hpp"

namespace kst::shared_files {

namespace {

constexpr std::size_t kShareLinksFileMax = std::size_t{16} << 20;

// How a sealed list opens under one key.
struct Opened {
  // Unset with sealed_elsewhere false means the file is too short, does not parse or has another
  // version.
  std::optional<std::vector<ShareLinkRecord>> links;
  bool sealed_elsewhere = false;  // a whole sealed file this key does not open: another key's
};

Opened open_file(crypto::KeyView key, const Bytes& bytes) {
  if (bytes.size() < crypto::kAeadNonceSize) return {};
  const crypto::NonceView nonce(bytes.data(), crypto::kAeadNonceSize);
  auto plain = crypto::crypto_aead_open(key, nonce, as_bytes(kShareLinksAssociatedData),
                                        ByteView(bytes).subspan(crypto::kAeadNonceSize));
  // Authentication fails in the same way for a wrong key and for altered bytes, so a damaged
  // ciphertext is also reported as sealed elsewhere.
  if (!plain.ok()) return {std::nullopt, true};
  auto file = share_links_file_deserialize(as_text(*plain));
  // The plaintext holds URLs with their link keys. It is wiped before the parse result is judged,
  // so both returns below are covered.
  secure_wipe(*plain);
  if (!file.ok() || file->v != kShareLinksFileVersion) return {};
  return {std::move(file->links)};
}

}  // namespace

crypto::Key32 share_links_key(crypto::KeyView vault_key) {
  return crypto::crypto_derive_key(vault_key, kShareLinksKeyLabel);
}

Result<ShareLinksLoad> ShareLinkStore::load_locked(crypto::KeyView vault_key) {
  KST_TRY(std::optional<Bytes> bytes, format::file_read_bounded(file_, kShareLinksFileMax));
  // No file yet is an empty list, not an error.
  if (!bytes) return ShareLinksLoad{};
  const crypto::Key32 key = share_links_key(vault_key);
  Opened opened = open_file(crypto::key_view(key), *bytes);
  if (opened.links) return ShareLinksLoad{std::move(*opened.links), std::nullopt};
  // Around a rekey the key asked with may be the one before or after the file's: the reseal
  // carries the file over, so it stays where it is and this call fails instead.
  if (opened.sealed_elsewhere) return core_error(CoreError::plain(CoreErrorCode::kDecrypt));
  // Reached only when no other key is to blame. The file has to leave its place, because the next
  // save would overwrite it; the path is returned so the caller can tell the user.
  KST_TRY(std::filesystem::path aside, move_aside_locked());
  return ShareLinksLoad{{}, std::move(aside)};
}

Result<std::filesystem::path> ShareLinkStore::move_aside_locked() {
  std::filesystem::path aside = file_;
  // The new name stays in the same folder, so the rename does not cross file systems, and the time
  // in milliseconds tells one set-aside file from another.
  aside += ".unreadable-" + std::to_string(clock_.wall_ms());
  if (std::rename(file_.c_str(), aside.c_str()) != 0)
    return share_io(errno, "moving the unreadable " + file_.filename().string() + " aside");
  return aside;
}

// Moves the file aside only if neither the current vault key nor any in the history fits it. An
// empty result means that nothing was moved.
Result<std::optional<std::filesystem::path>> ShareLinkStore::set_aside_foreign(const crypto::VaultKeyring& vault_keys) {
  const std::lock_guard lock(m_);
  KST_TRY(std::optional<Bytes> bytes, format::file_read_bounded(file_, kShareLinksFileMax));
  if (!bytes) return std::optional<std::filesystem::path>();
  auto opens = [&](const crypto::Key32& vault_key) {
    const crypto::Key32 key = share_links_key(crypto::key_view(vault_key));
    // This is also true for a file that is merely unusable, such as one of 10 bytes: it is left
    // here, and the next load moves it aside.
    return !open_file(crypto::key_view(key), *bytes).sealed_elsewhere;
  };
  if (opens(vault_keys.current)) return std::optional<std::filesystem::path>();
  for (const auto& older : vault_keys.history)
    if (opens(older.key)) return std::optional<std::filesystem::path>();
  KST_TRY(std::filesystem::path aside, move_aside_locked());
  return std::optional<std::filesystem::path>(std::move(aside));
}

Status ShareLinkStore::save_locked(crypto::KeyView vault_key, const std::vector<ShareLinkRecord>& links) {
  ShareLinksFile file;
  file.links = links;
  std::string json = share_links_file_serialize(file);
  // Each save draws a new nonce, because every version of the list is sealed under the same key
  // and a repeated nonce would break the cipher.
  KST_TRY(const crypto::Nonce24 nonce, crypto::random_nonce24());
  const crypto::Key32 key = share_links_key(vault_key);
  // The nonce goes in front in the clear, where open_file expects it.
  Bytes out(nonce.begin(), nonce.end());
  const Bytes sealed =
      crypto::crypto_aead_seal(crypto::key_view(key), nonce, as_bytes(kShareLinksAssociatedData), as_bytes(json));
  secure_wipe(json);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return format::atomic_write_replace(file_, out, format::NewFileAccess::kPrivate);
}

Result<ShareLinksLoad> ShareLinkStore::load(crypto::KeyView vault_key) {
  const std::lock_guard lock(m_);
  return load_locked(vault_key);
}

Result<ShareLinksLoad> ShareLinkStore::add(crypto::KeyView vault_key, ShareLinkRecord record) {
  const std::lock_guard lock(m_);
  // If the list does not decrypt, the call ends here, before save_locked could replace it with a
  // list holding only the new record.
  KST_TRY(ShareLinksLoad loaded, load_locked(vault_key));
  // A record with the same id is replaced and becomes the newest: adding a to a, b, c leaves b, c,
  // a.
  std::erase_if(loaded.links, [&](const ShareLinkRecord& r) { return r.link_id == record.link_id; });
  loaded.links.push_back(std::move(record));
  KST_TRY_STATUS(save_locked(vault_key, loaded.links));
  return loaded;
}

Result<ShareLinksLoad> ShareLinkStore::remove(crypto::KeyView vault_key, std::string_view link_id) {
  const std::lock_guard lock(m_);
  KST_TRY(ShareLinksLoad loaded, load_locked(vault_key));
  // An unknown id succeeds without a write, so removing a link twice does no harm.
  if (std::erase_if(loaded.links, [&](const ShareLinkRecord& r) { return r.link_id == link_id; }) == 0) return loaded;
  KST_TRY_STATUS(save_locked(vault_key, loaded.links));
  return loaded;
}

// Carries the list over to a new vault key. Until it has run, load with the new key fails with
// kDecrypt.
Result<ShareLinksLoad> ShareLinkStore::reseal(crypto::KeyView old_vault_key, crypto::KeyView new_vault_key) {
  const std::lock_guard lock(m_);
  KST_TRY(std::optional<Bytes> bytes, format::file_read_bounded(file_, kShareLinksFileMax));
  if (!bytes) return ShareLinksLoad{};  // nothing to carry over
  // A second run after a partial rekey finds the file already under the new key.
  const crypto::Key32 now_key = share_links_key(new_vault_key);
  if (Opened now = open_file(crypto::key_view(now_key), *bytes); now.links)
    return ShareLinksLoad{std::move(*now.links), std::nullopt};
  const crypto::Key32 was_key = share_links_key(old_vault_key);
  // A wrong key, a file that is too short and unusable contents all leave links unset and end in
  // the same kDecrypt.
  Opened was = open_file(crypto::key_view(was_key), *bytes);
  // Left as it is: whoever still holds the old key can read it, and nothing is moved aside.
  if (!was.links) return core_error(CoreError::plain(CoreErrorCode::kDecrypt));
  // The save has to come before the return moves the list out, or an empty list would be sealed.
  KST_TRY_STATUS(save_locked(new_vault_key, *was.links));
  return ShareLinksLoad{std::move(*was.links), std::nullopt};
}

}  // namespace kst::shared_files
