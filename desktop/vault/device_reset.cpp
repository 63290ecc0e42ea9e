/*
 * Resets this computer: leaves the vault, deletes the stored keys, writes fresh settings and
 * empties the data folder. reset_this_device runs the phases in order, and the other functions are
 * either checks that change nothing or single steps of the erasure. What can refuse the reset is
 * settled before the user is asked, and writers are stopped before anything is erased. From the
 * file phase on, problems are collected instead of ending the run, so one stubborn file does not
 * keep the rest from being removed. The collected list decides local_wipe_complete.
 */
#include "desktop/vault/device_reset.hpp"

#include <system_error>

#include "core/base/log.hpp"
#include "core/format/sync_method.hpp"
#include "core/sync/sync_folder_paths.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "core/vault/vault_store.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/vault/mesh_forget.hpp"
#include "desktop/vault/vault_setup_commands.hpp"

namespace kst::desktop::vault {
namespace {

namespace fs = std::filesystem;
using commands::CmdResult;

std::string reset_fs_problem(std::string_view what, const std::error_code& ec, const fs::path& at) {
  return std::string(what) + ec.message() + " (" + at.string() + ")";
}

// Empties `dir` without following any link: a link to a directory is unlinked, not descended.
// The first problem is kept; removal goes on past it.
void reset_empty_dir(const fs::path& dir, std::optional<std::string>& problem) {
  // The iterator keeps this error code to itself; status and removal use their own, so a failed
  // removal is not mistaken for a failed walk.
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    if (!problem) problem = reset_fs_problem("app data directory: ", ec, dir);
    return;
  }
  // When increment fails, the iterator becomes the end iterator: the loop stops, and the check
  // after it reports the error.
  for (; it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (!sec && fs::is_directory(st)) reset_empty_dir(p, problem);  // is_directory of a link's own status is false
    std::error_code rec;
    // Runs for files, links and the directories just emptied. A directory that still holds
    // something fails here, but the earlier problem from inside it is the one kept.
    fs::remove(p, rec);
    if (rec && !problem) problem = reset_fs_problem("app data directory: ", rec, p);
  }
  if (ec && !problem) problem = reset_fs_problem("app data directory: ", ec, dir);
}

// Guards the recursive removal against a wrong path: relative paths, a file system root and the
// home directory are refused. The path is normalized first, so "/tmp/.." is recognised as "/".
bool reset_is_deletable_root(const fs::path& folder, const std::optional<fs::path>& home) {
  if (!folder.is_absolute()) return false;
  const fs::path n = folder.lexically_normal();
  if (n == n.root_path() || n.relative_path().empty()) return false;
  if (home && n == home->lexically_normal()) return false;
  return true;
}

// Needs the device's secret key, so it must run before the keychain entries are deleted. With no
// sync location configured there is nothing to leave, and that counts as success. The backup of
// the device list goes only after the vault was left; failing to delete it is logged and does not
// turn the result into an error.
Status reset_leave_vault(VaultContext& ctx, const settings::AppConfig& copy) {
  if (!settings::sync_location_configured(copy)) return {};
  KST_TRY(auto backend, ctx.backend(copy, false));
  KST_TRY(auto secret, ctx.device_keys.load_vault_device_key());
  kst::vault::BackendVaultStore store(*backend);
  KST_TRY(auto left, kst::vault::vault_leave(store, secret, ctx.clock));
  (void)left;
  if (auto dir = settings::config_dir(ctx.folders)) {
    if (Status st = kst::vault::vault_backup_delete(dir.value()); !st)
      log_line("reset: could not remove the local device-list backup: " + st.error().to_string());
  }
  return {};
}

}  // namespace

// Returns the reason to refuse, or none when the reset may go on. A sync folder overlapping the
// data folder would be erased with it, which is accepted in one case: LAN-only mode using the
// default LAN folder, whose clips the confirmation text says will be erased.
std::optional<std::string> reset_check_sync_root(const fs::path& data_dir, const std::optional<fs::path>& sync_root,
                                                 std::string_view sync_mode,
                                                 const std::optional<fs::path>& default_lan_dir) {
  const auto method = format::sync_method_from_word(sync_mode);
  if (method && *method == format::SyncMethod::kLanOnly && sync_root && default_lan_dir) {
    std::error_code ec;
    if (fs::exists(*default_lan_dir, ec) && settings::same_folder_path(*sync_root, *default_lan_dir) &&
        kst::sync::paths_overlap(data_dir, *default_lan_dir))
      return std::nullopt;
  }
  return kst::sync::sync_folder_overlaps_data_dir(data_dir, sync_root);
}

// The two flags are independent. The sentence about clips on other devices needs both, since it
// only makes sense when there are other devices and this computer's own clips are erased.
std::string reset_confirmation_text(bool disconnects_mesh, bool private_lan_folder) {
  std::string t = "Are you sure you want to reset this device?";
  auto para = [&t](std::string_view p) {
    t += "\n\n";
    t += p;
  };
  if (disconnects_mesh)
    para("This computer will be disconnected from your Kestralon mesh and removed from your other devices' list.");
  if (private_lan_folder) {
    para(
        "Kestralon settings, keys, databases, and clips stored in its private LAN folder on this computer will be "
        "erased.");
    if (disconnects_mesh) para("Clips held by your other devices are not deleted.");
  } else {
    para("Kestralon's local settings, keys, databases, and caches on this computer will be erased.");
    para("Clips in your selected cloud, NAS, WebDAV, or custom folder are not deleted.");
  }
  return t;
}

// Answers only for the dialog and the result, so a missing backend, key or vault gives false and
// does not stop the reset.
bool reset_would_disconnect_mesh(VaultContext& ctx, const settings::AppConfig& copy) {
  auto backend = ctx.backend(copy, false);
  if (!backend) return false;
  auto secret = ctx.device_keys.load_vault_device_key();
  if (!secret) return false;
  auto vault = kst::vault::vault_load_v3(*backend.value());
  if (!vault || !vault.value()) return false;
  const std::string own = kst::vault::device_pub_text(kst::vault::device_public_key(secret.value()));
  bool listed = false, other = false;
  // Both flags must be set: a list of this device alone, or one that no longer names it, gives
  // false; this device plus one other gives true.
  for (const auto& d : vault.value()->trusted_devices) (d.device_pub == own ? listed : other) = true;
  return listed && other;
}

// Returns the problems as texts, empty when the folder was emptied and created again. The refusal
// comes before any file system call.
std::vector<std::string> reset_remove_tree(const fs::path& folder, const std::optional<fs::path>& home) {
  std::vector<std::string> problems;
  if (!reset_is_deletable_root(folder, home)) {
    problems.push_back("app data directory: refusing to erase " + folder.string());
    return problems;
  }
  std::error_code ec;
  // Looks at the folder itself and not at a link's target, which is what lets a linked data folder
  // lose only the link.
  const fs::file_status st = fs::symlink_status(folder, ec);
  std::optional<std::string> problem;
  // A folder that does not exist is no problem: the removal is skipped and the folder is created
  // below.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    problem = reset_fs_problem("app data directory: ", ec, folder);
  } else if (fs::exists(st)) {
    // A data folder that is itself a link loses the link only; what it points at stays.
    if (fs::is_directory(st)) reset_empty_dir(folder, problem);
    std::error_code rec;
    fs::remove(folder, rec);
    if (rec && !problem) problem = reset_fs_problem("app data directory: ", rec, folder);
  }
  // After a failed removal the folder is not created again; of the removal's problems only the
  // first is returned.
  if (problem) {
    problems.push_back(std::move(*problem));
    return problems;
  }
  std::error_code cec;
  fs::create_directories(folder, cec);
  if (cec) problems.push_back(reset_fs_problem("recreate app data directory: ", cec, folder));
  return problems;
}

// Errors returned before phase 3 leave everything unchanged. Later, a failed vault departure or
// leftover files are recorded in the result, while a cached vault key that survives deletion or
// settings that could not be saved end the reset with an error.
CmdResult<LeaveResult> reset_this_device(VaultContext& ctx) {
  // Phase 1: nothing is changed.
  const settings::AppConfig old = ctx.settings.copy();
  LeaveResult out;
  if (old.sync_root) out.sync_root = old.sync_root->string();
  const auto data_dir = ctx.folders.data_dir();
  if (!data_dir)
    return commands::command_error_from_message(
        "Could not determine Kestralon's local data directory; nothing was reset.");
  if (auto refused =
          reset_check_sync_root(*data_dir, old.sync_root, old.sync_mode, settings::local_sync_dir(ctx.folders)))
    return commands::command_error_from_message(*refused);
  // The new settings are built before anything is erased, so a failure here costs nothing. Of the
  // old settings only telemetry_id is carried over.
  auto fresh = settings::app_config_default();
  if (!fresh) return commands::command_error("reset_this_device", fresh.error());
  fresh.value().telemetry_id = old.telemetry_id;
  // Both answers are worked out now because the dialog needs them, and because the vault key and
  // settings they rest on are replaced or deleted later.
  out.was_connected_to_mesh = reset_would_disconnect_mesh(ctx, old);
  out.managed_local_clips_deleted = settings::lan_only_uses_default_root(old, ctx.folders);

  // Phase 2: the user's consent. The button says "Reset", not the system's OK: an erase should
  // not be one stray OK away.
  auto ok =
      ctx.dialog.confirm("Reset this device?",
                         reset_confirmation_text(out.was_connected_to_mesh, out.managed_local_clips_deleted), "Reset");
  // A dialog that could not be shown and a user who declined are separate outcomes with separate
  // messages.
  if (!ok) return commands::command_error_from_shell("reset_this_device", commands::error_display_text(ok.error()));
  if (!ok.value()) return commands::command_error_from_message("Reset cancelled.");

  // Phase 3: everything that could still be writing stops first; a transfer that will not stop
  // ends the reset before any credential or file is touched.
  ctx.services.stop_background_services();
  // Transfers must have stopped before the vault is left and the files go; otherwise one could
  // still write into the folder being emptied.
  if (!ctx.services.stop_transfers_and_clear_state()) {
    if (auto started = ctx.services.start_sync_engine(); !started)
      log_line("warn: reset abort could not restart sync engine: " + commands::error_display_text(started.error()));
    return commands::command_error_from_message(
        "A file transfer did not stop in time. Nothing local was erased; try reset again.");
  }
  ctx.services.stop_jobs_scheduler();

  // Phase 4: the vault and the secrets.
  if (Status left = reset_leave_vault(ctx, old); !left) {
    log_line("reset: could not leave the vault: " + commands::error_display_text(left.error()));
    out.left_vault = false;
  } else {
    out.left_vault = true;
  }
  const auto service = platform::kCredentialService;
  ctx.keyguard.keychain_delete_with_hw_twin(service, keyguard::kVaultKeyEntry);
  // The deletion is judged by asking for the entry's status afterwards. If the key is still there,
  // the reset ends with the settings and the data folder not yet touched.
  if (ctx.keyguard.keyguard_entry_status(service, keyguard::kVaultKeyEntry).status != keyguard::KeyStorage::kNotSaved)
    return commands::command_error("reset_this_device", Error("the cached vault key is still present after delete"));
  ctx.keyguard.keychain_delete_with_hw_twin(service, keyguard::kVaultPassphraseEntry);
  ctx.keyguard.keychain_delete_with_hw_twin(service, keyguard::kVaultDeviceKeyEntry);
  // The public key belongs to the secret deleted just above, so it is dropped along with it.
  ctx.device_keys.forget_public_key();
  for (auto name : {keyguard::kWebdavPasswordEntry, keyguard::kFilesendDeviceKeyEntry,
                    keyguard::kFilesendDeviceTokenEntry, keyguard::kDiagnosticsProbeEntry})
    keyguard::keychain_delete_entry(ctx.keyguard.store(), service, name);

  // Phase 5: the fresh settings, written as they are (no identity time or notice of the old
  // device carried over), then the local files.
  Status saved = ctx.settings.replace_unmerged(fresh.value());
  // usage.db lies in the data folder, so its connection is closed before the folder is emptied.
  ctx.services.close_usage_store();
  const std::vector<std::string> mesh = forget_mesh_members(ctx.services);
  // KST_TRY returns from the function around it; inside the lambda, a failure becomes a value and
  // the reset goes on. The backup is deleted here too because reset_leave_vault does so only after
  // a successful departure.
  Status backup = [&]() -> Status {
    KST_TRY(auto dir, settings::config_dir(ctx.folders));
    return kst::vault::vault_backup_delete(dir);
  }();
  std::vector<std::string> problems = reset_remove_tree(*data_dir, ctx.folders.home_dir());
  // Problems from forgetting the mesh members join the same list, so they too make the wipe
  // incomplete.
  problems.insert(problems.end(), mesh.begin(), mesh.end());
  if (!backup) problems.push_back("device list backup: " + commands::error_display_text(backup.error()));
  for (const auto& p : problems) log_line("warn: reset could not remove " + p);
  // An incomplete wipe is still a successful return; the caller learns of it only through this
  // flag.
  out.local_wipe_complete = problems.empty();

  // Phase 6: start again.
  if (!saved) return commands::command_error("reset_this_device", saved.error());
  // Comes after the folder was created again, since usage.db is opened inside it, and takes the
  // fresh device id so that new rows are not filed under the old one.
  ctx.services.reopen_usage_store(fresh.value().device_id);
  // The erasure is already done, so a scheduler that does not start is logged and the reset still
  // succeeds.
  if (Status jobs = ctx.services.start_jobs_scheduler(); !jobs)
    log_line("warn: reset could not restart folder sync scheduler: " + commands::error_display_text(jobs.error()));
  log_line("this device reset: local state cleared, config rebuilt fresh");
  return out;
}

}  // namespace kst::desktop::vault
