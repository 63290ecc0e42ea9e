#pragma once
// Moving this device to another sync method or location. Nothing changes until the new location
// has answered and the vault was carried over: the checks run on a copy of the settings, the new
// WebDAV password stays in memory until the commit, and a failure before the commit leaves the
// settings, the stored password and the running engine as they were. After the commit there is
// no rollback: the engine restarts on the new location, the recent clips are copied there, and
// the other devices are told to follow.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "desktop/sync/engine_host.hpp"

namespace kst::desktop::sync {

struct WebdavSettingsInput {
  std::string url;
  std::string user;
  std::string password;  // wiped when the input goes
  ~WebdavSettingsInput();
};

// Fails with a sentence for the user.
Status switch_sync_location(SyncEngineHost& host, std::string_view mode,
                            const std::optional<WebdavSettingsInput>& webdav,
                            const std::optional<std::filesystem::path>& new_sync_root, std::uint64_t switch_time_ms,
                            const std::optional<std::string>& origin);

// Checks the address (https, or http to this computer only), stores the password (read back) and
// writes the trimmed address and user into `record`.
Status webdav_settings_apply(settings::AppConfig& record, platform::CredentialStore& credentials, std::string_view url,
                             std::string_view user, std::string_view password);

}  // namespace kst::desktop::sync
