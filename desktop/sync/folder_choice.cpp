/*
 * Turns a folder choice into stored settings and gathers folders worth offering. Both setters find
 * the private data folder, refuse a choice that overlaps it and only then write through the
 * settings' change call, so a refused folder leaves the settings as they were. The general setter
 * first resolves the folder to a sync root; the set-up one stores its path as given and works only
 * while no engine runs.
 */
#include "desktop/sync/folder_choice.hpp"

#include <system_error>

#include "core/base/log.hpp"
#include "core/format/sync_method.hpp"
#include "core/sync/sync_folder_paths.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"

namespace kst::desktop::sync {

commands::CmdResult<std::string> validate_sync_folder_choice(SyncEngineHost& host, std::string_view folder) {
  EngineDeps& deps = host.deps();
  // The resolved root is what gets tested and stored, as it can lie one level below the chosen
  // folder.
  const std::filesystem::path root = kst::sync::sync_root_for_folder(std::filesystem::path(std::string(folder)));
  auto data = deps.folders.data_dir();
  if (!data) return commands::command_error_from_message("Could not determine Kestralon's local data directory.");
  if (kst::sync::sync_folder_overlaps_data_dir(*data, root))
    return commands::command_error_from_message(kst::sync::kReservedFolderText);
  Status saved = deps.settings.change([&](settings::AppConfig& c) { c.sync_root = root; });
  if (!saved) return commands::command_error_from_message(saved.error().to_string());
  log_line("sync folder selected");
  return root.string();
}

std::vector<desktop::vault::CloudFolder> detect_cloud_folders(const platform::KnownFolders& folders) {
  std::vector<desktop::vault::CloudFolder> out;
  const auto home = folders.home_dir();
  if (!home) return out;
  static constexpr std::pair<std::string_view, std::string_view> kCandidates[] = {
      {"iCloud Drive", "Library/Mobile Documents/com~apple~CloudDocs"},
      {"Dropbox", "Dropbox"},
      {"Google Drive", "Google Drive"},
      {"OneDrive", "OneDrive"},
      {"Nextcloud", "Nextcloud"},
  };
  // The error_code overloads report a missing or unreadable folder instead of throwing, so such a
  // candidate is just left out.
  std::error_code ec;
  for (const auto& [name, rel] : kCandidates) {
    const auto p = *home / std::string(rel);
    if (std::filesystem::is_directory(p, ec)) out.push_back({std::string(name), p.string()});
  }
  std::filesystem::directory_iterator it(*home / "Library" / "CloudStorage", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A separate code, since an error left in ec would end the loop and lose the entries after
    // this one.
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const std::string entry = it->path().filename().string();
    // The label is the name up to its first hyphen: "OneDrive-Work" shows as "OneDrive". With no
    // hyphen, find gives npos and substr keeps the whole name.
    out.push_back({entry.substr(0, entry.find('-')), it->path().string()});
  }
  return out;
}

commands::CmdResult<std::string> default_lan_storage_path(const platform::KnownFolders& folders) {
  auto dir = settings::local_sync_dir(folders);
  if (!dir)
    return commands::command_error_from_message("Could not determine this operating system's local app-data folder.");
  return dir->string();
}

commands::CmdStatus set_setup_lan_root(SyncEngineHost& host, std::string_view path) {
  if (host.running())
    return commands::command_error_from_message("Local storage can only be chosen during first setup.");
  const std::filesystem::path p{std::string(path)};
  // A relative path would mean another folder whenever the working directory differed.
  if (!p.is_absolute()) return commands::command_error_from_message("Choose an absolute local folder.");
  EngineDeps& deps = host.deps();
  auto data = deps.folders.data_dir();
  if (!data) return commands::command_error_from_message("Could not determine Kestralon's local data directory.");
  if (kst::sync::sync_folder_overlaps_data_dir(*data, p))
    return commands::command_error_from_message(kst::sync::kReservedFolderText);
  // Root and mode go in one change, so LAN-only mode is not stored apart from its folder.
  Status saved = deps.settings.change([&](settings::AppConfig& c) {
    c.sync_root = p;
    c.sync_mode = std::string(format::sync_method_word(format::SyncMethod::kLanOnly));
  });
  if (!saved) return commands::command_error("set_setup_lan_root", saved.error());
  log_line("custom local LAN storage selected during setup");
  return commands::cmd_ok();
}

}  // namespace kst::desktop::sync
