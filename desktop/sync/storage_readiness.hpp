#pragma once
// When a configured shared folder counts as ready: its `vault.json` is there (a file, not empty)
// and readable as a vault of some version. A cloud drive that has not downloaded it yet, a NAS
// that is not mounted, a drive carried away: all read as the one readiness sentence, and nothing
// is created or replaced.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::sync {

// Settings whose `sync_mode` this version does not know open no location: this is said instead.
inline constexpr std::string_view kUnknownSyncMethodSentence =
    "The settings name a sync method this version of Kestralon does not know. Choose the sync method again in "
    "Settings; your other settings are kept.";

// The kind of an engine start's refusal that only a change of the settings can lift (they name a
// method this version does not know): a start tried again on the same settings meets it again.
struct SettingsRefusal {};

// The readiness sentence when the local look at the folder finds no usable `vault.json`; the
// unknown-method sentence when the settings name no method this version knows.
std::optional<std::string> sync_folder_local_readiness(const settings::AppConfig& config,
                                                       const platform::KnownFolders& folders);

// What is wrong with a local `vault.json`, in a few words for the log ("vault.json is a FIFO, not a
// regular file"); none when it is a readable vault.
std::optional<std::string> vault_file_problem(const std::filesystem::path& vault);

// The sentence for a local `vault.json` that is there, whole, and no vault file: which file, what
// is wrong, and what the user can do.
std::string storage_damaged_vault_sentence(const std::filesystem::path& vault);

// Success, or the readiness sentence as the error (the damaged-file sentence for a local
// `vault.json` that is no vault file, the unknown-method sentence as a SettingsRefusal); what is
// wrong is logged.
Status check_shared_folder_ready(const settings::AppConfig& config, const BackendContext& ctx,
                                 const platform::KnownFolders& folders);

}  // namespace kst::desktop::sync
