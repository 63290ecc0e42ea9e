#pragma once
// The folder commands of set-up and settings: a chosen sync folder, the cloud-drive folders to
// offer, the LAN-only storage folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/vault/vault_payloads.hpp"

namespace kst::desktop::sync {

// Stores the sync root of the chosen folder (the folder when it holds vault.json, else its
// "Kestralon" sub-folder) unless it overlaps the private data folder; answers it as text.
commands::CmdResult<std::string> validate_sync_folder_choice(SyncEngineHost& host, std::string_view folder);

// Well-known cloud-drive folders under the home folder, then each entry of Library/CloudStorage.
std::vector<desktop::vault::CloudFolder> detect_cloud_folders(const platform::KnownFolders& folders);

commands::CmdResult<std::string> default_lan_storage_path(const platform::KnownFolders& folders);
commands::CmdStatus set_setup_lan_root(SyncEngineHost& host, std::string_view path);

}  // namespace kst::desktop::sync
