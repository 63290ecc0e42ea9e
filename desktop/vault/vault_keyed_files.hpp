#pragma once
// The files this device keeps sealed under keys derived from the vault key, and carrying them to a
// new key: the local clip store (clip_store.enc), the internet share links made here
// (filesend_state/share_links.enc), the internet transfers' resume records
// (filesend_state/<id>.send.enc and .recv.enc), the records of received files waiting for the
// user's Save (spool/kst-wait-*.rec) and, in a shared folder, the file offers waiting in its outbox
// for another device (outbox/<device>/*.kstfile).
//
// A rekey seals each of them again before the new key replaces the old one in the credential
// store. A file that cannot be carried keeps its old seal and is named in the removal's answer;
// the old key stays in the vault's key history, from which every engine start tries again.
//
// Not sealed under the vault key, so not here: the WebDAV password (the credential store holds
// it; the sealed copy a mode switch sends is made fresh from it), the e-mail and device outboxes
// (plain JSON), and the clips and markers in the sync location, which carry their key epoch and
// are re-sealed on their own (clip_reseal).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::vault {

struct VaultKeyedFiles {
  std::optional<std::filesystem::path> clip_store_dir;
  std::optional<std::filesystem::path> filesend_state;  // the share links and the resume records
  std::optional<std::filesystem::path> sync_folder;     // a folder location, whose outbox holds offers
  std::optional<std::filesystem::path> spool;           // the received files waiting to be saved
};

// Where they are for this device and these settings.
VaultKeyedFiles vault_keyed_files(const platform::KnownFolders& folders,
                                  const std::optional<std::filesystem::path>& clip_store_dir,
                                  const settings::AppConfig& config);

// The names of the files that still hold `old_key` (empty: every one is under `new_key` now, or
// absent). Each failure is logged with its cause.
std::vector<std::string> vault_keyed_files_reseal(const VaultKeyedFiles& files, crypto::KeyView old_key,
                                                  crypto::KeyView new_key, const Clock& clock);

// At an engine start: anything still under one of the history's keys (a rekey that could not
// carry it, or a write with the old key that raced the rekey) is sealed under the current key.
// The shared folder's offers are left to the rekey: reading every offer at each start costs too
// much. A share-links list that opens under no key of the vault is another vault's and is set
// aside. Never fails; what stays is logged.
void vault_keyed_files_heal(const VaultKeyedFiles& files, const crypto::VaultKeyring& keys, const Clock& clock);

}  // namespace kst::desktop::vault
