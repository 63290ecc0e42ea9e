#pragma once
// "Reset this device": after the user confirms, leave the vault, forget this device's secrets,
// erase the program's data folder and start again from first-run settings. A shared sync folder
// or WebDAV server, and the clips in it, are never touched. Everything that could refuse runs
// before anything changes; the erase is confined to the program's own data folder and never
// follows a symbolic link.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/command_errors.hpp"
#include "desktop/vault/vault_context.hpp"
#include "desktop/vault/vault_payloads.hpp"

namespace kst::desktop::vault {

commands::CmdResult<LeaveResult> reset_this_device(VaultContext& ctx);

// A refusal text when the sync folder overlaps or resolves into the data folder. The one overlap
// allowed is a LAN-only set-up on the default LAN folder inside it, which is erased with it.
std::optional<std::string> reset_check_sync_root(const std::filesystem::path& data_dir,
                                                 const std::optional<std::filesystem::path>& sync_root,
                                                 std::string_view sync_mode,
                                                 const std::optional<std::filesystem::path>& default_lan_dir);

// The dialog's paragraphs for what the reset is about to do.
std::string reset_confirmation_text(bool disconnects_mesh, bool private_lan_folder);

// True when the vault lists this device and at least one other; false on any failure.
bool reset_would_disconnect_mesh(VaultContext& ctx, const settings::AppConfig& copy);

// Removes `folder` with everything in it — a symbolic link is removed as a link, never followed —
// then creates it again, empty. Answers the problems met ("app data directory: …",
// "recreate app data directory: …"); a folder that does not exist is none. A folder that is not
// absolute, a file-system root or the home folder is refused untouched.
std::vector<std::string> reset_remove_tree(const std::filesystem::path& folder,
                                           const std::optional<std::filesystem::path>& home);

}  // namespace kst::desktop::vault
