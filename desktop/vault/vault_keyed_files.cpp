/*
 * Builds a list of named steps, one for each kind of sealed file whose folder is known, and runs
 * that list from an old vault key to a new one. The paths are worked out first and passed in, so a
 * kind without a path simply gets no step. A rekey runs the list once and hands back the names
 * that failed, while a heal runs it once for each older key in the keyring and only logs. The heal
 * ends by setting aside a share-links list that belongs to another vault.
 */
#include "desktop/vault/vault_keyed_files.hpp"

#include <functional>

#include "core/base/log.hpp"
#include "core/filesend/folder_offer.hpp"
#include "core/filesend/resume_store.hpp"
#include "core/filesend/waiting_offers.hpp"
#include "core/shared_files/share_links_store.hpp"
#include "core/store/clip_store.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/vault/vault_service.hpp"

namespace kst::desktop::vault {
namespace {

// One file (or folder of files) and how it moves from one vault key to another. Success means
// nothing of it is left under `old_key`.
struct KeyedFile {
  // Shown in the log and returned to the rekey's caller, so it is worded to be read by people.
  std::string name;
  // Takes the vault keys themselves; a step that needs derived keys makes them from these two.
  std::function<Status(crypto::KeyView old_key, crypto::KeyView new_key)> reseal;
};

// Folders are copied into the steps, but the share-links step holds `clock` by reference, so the
// list must not outlive the clock.
std::vector<KeyedFile> keyed_files_of(const VaultKeyedFiles& files, const Clock& clock, bool with_offers) {
  std::vector<KeyedFile> out;
  if (const auto& dir = files.clip_store_dir)
    out.push_back({std::string(store::kClipStoreFileName), [dir = *dir](crypto::KeyView was, crypto::KeyView now) {
                     // The clip store is sealed under a key derived from the vault key, so both
                     // sides are derived. They stay in named locals because the call below gets
                     // only views of them.
                     const auto from = store::clip_store_key(was);
                     const auto to = store::clip_store_key(now);
                     auto r = store::clip_store_reseal(dir, crypto::key_view(from), crypto::key_view(to));
                     // The caller needs only success or the error, so the value of a successful
                     // reseal is dropped.
                     return r.ok() ? ok_status() : Status(std::move(r).error());
                   }});
  if (const auto& state = files.filesend_state) {
    out.push_back(
        {std::string(::kst::shared_files::kShareLinksFileName),
         [&clock, path = *state / ::kst::shared_files::kShareLinksFileName](crypto::KeyView was, crypto::KeyView now) {
           ::kst::shared_files::ShareLinkStore links(path, clock);
           // The share links take the vault keys as they are; deriving a key here first would not
           // match what the store expects.
           auto r = links.reseal(was, now);
           return r.ok() ? ok_status() : Status(std::move(r).error());
         }});
    out.push_back({"the transfer resume files", [dir = *state](crypto::KeyView was, crypto::KeyView now) {
                     const auto from = ::kst::filesend::resume_store_key(was);
                     const auto to = ::kst::filesend::resume_store_key(now);
                     return ::kst::filesend::resume_store_reseal(dir, crypto::key_view(from), crypto::key_view(to));
                   }});
  }
  // The spool has its own key derivation, different from that of the resume files, so the two
  // steps cannot share their keys.
  if (const auto& spool = files.spool)
    out.push_back({"the received files waiting to be saved", [dir = *spool](crypto::KeyView was, crypto::KeyView now) {
                     const auto from = ::kst::filesend::waiting_offers_key(was);
                     const auto to = ::kst::filesend::waiting_offers_key(now);
                     return ::kst::filesend::waiting_offers_reseal(dir, crypto::key_view(from), crypto::key_view(to));
                   }});
  if (with_offers)
    if (const auto& root = files.sync_folder)
      out.push_back({"the file offers in the shared folder", [root = *root](crypto::KeyView was, crypto::KeyView now) {
                       return ::kst::filesend::folder_offers_reseal(root, was, now);
                     }});
  return out;
}

}  // namespace

VaultKeyedFiles vault_keyed_files(const platform::KnownFolders& folders,
                                  const std::optional<std::filesystem::path>& clip_store_dir,
                                  const settings::AppConfig& config) {
  VaultKeyedFiles out;
  out.clip_store_dir = clip_store_dir;
  // Without a data folder both paths stay empty and their steps are left out, which counts as
  // nothing to carry, not as a failure.
  if (auto data = folders.data_dir()) {
    out.filesend_state = *data / ::kst::filesend::kFilesendStateFolder;
    out.spool = *data / "spool";
  }
  // Offers are written only to a folder location; a WebDAV location holds none.
  if (config.sync_root && settings::webdav_url_in_force(config).empty()) out.sync_folder = config.sync_root;
  return out;
}

std::vector<std::string> vault_keyed_files_reseal(const VaultKeyedFiles& files, crypto::KeyView old_key,
                                                  crypto::KeyView new_key, const Clock& clock) {
  std::vector<std::string> left;
  for (const KeyedFile& f : keyed_files_of(files, clock, true)) {
    Status st = f.reseal(old_key, new_key);
    // One failure does not stop the others: if only the clip store fails, the remaining files are
    // still carried and the result holds that single name.
    if (st) continue;
    log_line("warn: " + f.name +
             " could not be sealed under the new vault key and keeps the old one: " + st.error().to_string());
    left.push_back(f.name);
  }
  return left;
}

void vault_keyed_files_heal(const VaultKeyedFiles& files, const crypto::VaultKeyring& keys, const Clock& clock) {
  for (const KeyedFile& f : keyed_files_of(files, clock, false)) {
    // Leaves only the loop: with no older key there is nothing to carry, but the share-links check
    // below must still run.
    if (keys.history.empty()) break;
    std::optional<Error> last;
    bool carried = false;
    // Each pass moves what opens under that older key; the rest is left for the next.
    for (const auto& older : keys.history) {
      // The target is the current key on each pass, never the next key in the history, so one
      // successful pass is enough to bring a file up to date.
      Status st = f.reseal(crypto::key_view(older.key), crypto::key_view(keys.current));
      if (st)
        carried = true;
      else
        last = st.error();
    }
    // A failed pass alone is no cause for a warning. With two older keys, if the first fails and
    // the second succeeds, nothing is logged; if both fail, only the second error is.
    if (!carried && last) log_line("warn: " + f.name + " opens under no key of the vault: " + last->to_string());
  }
  // A share-links list none of the vault's keys opens is another vault's: set aside here, where
  // every key is known, so this vault's list can start again. A call holding one key never does.
  if (const auto& state = files.filesend_state) {
    ::kst::shared_files::ShareLinkStore links(*state / ::kst::shared_files::kShareLinksFileName, clock);
    // Done after the loop, with the whole keyring. An error and a path are each logged; an empty
    // result means that nothing was set aside.
    auto aside = links.set_aside_foreign(keys);
    if (!aside.ok())
      log_line("warn: " + std::string(::kst::shared_files::kShareLinksFileName) +
               " could not be set aside: " + aside.error().to_string());
    else if (*aside)
      log_line("warn: " + std::string(::kst::shared_files::kShareLinksFileName) +
               " opens under no key of the vault; it was kept as " + (*aside)->string());
  }
}

void vault_keyed_files_heal_at_start(const platform::KnownFolders& folders, const settings::AppConfig& config,
                                     const crypto::VaultKeyring& keys, const Clock& clock) {
  // No clip store folder is given, so this pass has no clip store step.
  vault_keyed_files_heal(vault_keyed_files(folders, std::nullopt, config), keys, clock);
}

}  // namespace kst::desktop::vault
