#pragma once
// share_links.enc: the links this device made, sealed (a 24-byte nonce, then XChaCha20-Poly1305 of
// the list's JSON) under a subkey of the vault key that serves nothing else. Every read-change-write
// runs under the store's one lock, so two changes never lose one another.
//
// A file that exists but cannot be opened is never read as an empty list and then overwritten. One
// sealed under another key is left where it is and the call fails: around a vault rekey the key a
// call holds may be the one before or after the file's, and the rekey's reseal carries the file
// over. One too short to be sealed, or a newer version's, is moved aside under a name of its own,
// the move is reported, and the list starts again beside it. The links it holds (and the means to
// revoke them) are still there for a later look.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/shared_files/share_links.hpp"

namespace kst::shared_files {

inline constexpr std::string_view kShareLinksKeyLabel = "kestralon/v1/share-links";
inline constexpr std::string_view kShareLinksFileName = "share_links.enc";
inline constexpr std::string_view kShareLinksAssociatedData = kShareLinksFileName;

crypto::Key32 share_links_key(crypto::KeyView vault_key);

struct ShareLinksLoad {
  std::vector<ShareLinkRecord> links;
  std::optional<std::filesystem::path> set_aside;  // where an unreadable file was moved
};

class ShareLinkStore {
 public:
  ShareLinkStore(std::filesystem::path file, const Clock& clock) : file_(std::move(file)), clock_(clock) {}

  // No file is an empty list; a file that cannot be read at all, or that this key does not open
  // (a decrypt error), is an error and stays untouched.
  Result<ShareLinksLoad> load(crypto::KeyView vault_key);
  // Replaces a record of the same link id, at the end of the list.
  Result<ShareLinksLoad> add(crypto::KeyView vault_key, ShareLinkRecord record);
  // Writes nothing when the link is not listed.
  Result<ShareLinksLoad> remove(crypto::KeyView vault_key, std::string_view link_id);
  // After a vault rekey: the list sealed again under the new key's subkey. A file already under the
  // new key is left as it is; one that opens under neither is left untouched (a decrypt error).
  Result<ShareLinksLoad> reseal(crypto::KeyView old_vault_key, crypto::KeyView new_vault_key);

  // A file that no key the vault ever had opens (it is another vault's): moved aside, so the list
  // can start again. Where it went; none when there is no file or one of `vault_keys` opens it.
  Result<std::optional<std::filesystem::path>> set_aside_foreign(const crypto::VaultKeyring& vault_keys);

  const std::filesystem::path& path() const { return file_; }

 private:
  Result<ShareLinksLoad> load_locked(crypto::KeyView vault_key);
  Result<std::filesystem::path> move_aside_locked();
  Status save_locked(crypto::KeyView vault_key, const std::vector<ShareLinkRecord>& links);

  std::filesystem::path file_;
  const Clock& clock_;
  std::mutex m_;
};

}  // namespace kst::shared_files
