#pragma once
// The folders the settings point at: the local sync folder, the folder for received files, the
// server of the method in force, whether the settings name a location for that method, and whether
// the LAN-only method uses its default folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/settings/app_config_fwd.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::settings {

// <local data folder>/localsync, created when missing (a failure to create it is ignored); none
// when the platform has no local data folder.
std::optional<std::filesystem::path> local_sync_dir(const platform::KnownFolders& folders);

// `save_dir` when set, else the platform's download folder, else none.
std::optional<std::filesystem::path> app_config_save_dir_or_default(const AppConfig& config,
                                                                    const platform::KnownFolders& folders);

// Whether the paths name the same folder: equal texts, or equal components where "/" and "\"
// both separate, repeated and trailing separators and inner "." components do not count.
bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The WebDAV server the settings sync with: `webdav_url` while the method in force is WebDAV (or one
// this version does not know, as stored), empty while a folder method is, even when an address from
// an earlier method is still kept.
std::string_view webdav_url_in_force(const AppConfig& config);

// Whether the settings name a location for the method in force (format::sync_method_location_configured);
// under a method this version does not know, whether they name any, so that its error is told.
bool sync_location_configured(const AppConfig& config);

// True when the method in force is the local network's and `sync_root` is the local sync folder (both absent counts).
bool lan_only_uses_default_root(const AppConfig& config, const platform::KnownFolders& folders);

}  // namespace kst::desktop::settings
