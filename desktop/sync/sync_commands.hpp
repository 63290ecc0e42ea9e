#pragma once
// The bodies of the sync-engine and storage commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/command_errors.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/sync/engine_status.hpp"

namespace kst::desktop::sync {

struct SetSyncModeArgs {
  std::string mode;
  std::optional<std::string> webdav_url;
  std::optional<std::string> webdav_user;
  std::optional<std::string> webdav_pass;
  std::optional<std::string> sync_root;
};

commands::CmdStatus set_sync_mode(SyncEngineHost& host, const SetSyncModeArgs& args);
commands::CmdStatus set_webdav(SyncEngineHost& host, std::string_view url, std::string_view user,
                               std::string_view password);
commands::CmdResult<bool> retry_start_engine(SyncEngineHost& host);
bool sync_poll_now(SyncEngineHost& host);
commands::CmdStatus set_sync_pins(SyncEngineHost& host, bool enabled);
// The connection test's answer: its sentence, or a command error of context "webdav_test".
commands::CmdResult<std::string> webdav_test_blocking(const BackendContext& ctx, std::string_view url,
                                                      std::string_view user, std::string_view password);
// The checks before the test's request: the address, then the user name.
std::optional<commands::CmdError> webdav_test_precheck(std::string_view url, std::string_view user);

}  // namespace kst::desktop::sync
