#include "desktop/sync/sync_command_table.hpp"

#include "core/json/codec.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "desktop/sync/folder_choice.hpp"
#include "desktop/sync/sync_commands.hpp"

namespace kst::desktop::sync {

inline json::RecordSpec kst_record(const SetSyncModeArgs*) {
  using A = SetSyncModeArgs;
  return json::record("SetSyncModeArgs", json::field("mode", &A::mode), json::field("webdavUrl", &A::webdav_url),
                      json::field("webdavUser", &A::webdav_user), json::field("webdavPass", &A::webdav_pass),
                      json::field("syncRoot", &A::sync_root));
}

// {url, user, password}: set_webdav and webdav_test.
struct WebdavCredentialArgs {
  std::string url;
  std::string user;
  std::string password;
};
inline json::RecordSpec kst_record(const WebdavCredentialArgs*) {
  using A = WebdavCredentialArgs;
  return json::record("WebdavCredentialArgs", json::field("url", &A::url), json::field("user", &A::user),
                      json::field("password", &A::password));
}

struct SyncPinsArgs {
  bool enabled = false;
};
inline json::RecordSpec kst_record(const SyncPinsArgs*) {
  return json::record("SyncPinsArgs", json::field("enabled", &SyncPinsArgs::enabled));
}

struct SyncPathArgs {
  std::string path;
};
inline json::RecordSpec kst_record(const SyncPathArgs*) {
  return json::record("SyncPathArgs", json::field("path", &SyncPathArgs::path));
}

std::vector<commands::CommandEntry> sync_command_entries(SyncEngineHost& host) {
  using commands::CmdResult;
  using commands::CmdStatus;
  using commands::command_entry;
  using commands::CommandNoArgs;
  SyncEngineHost* h = &host;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<SetSyncModeArgs>(
      "set_sync_mode", kSync, [h](const SetSyncModeArgs& a) -> CmdStatus { return set_sync_mode(*h, a); }));
  t.push_back(command_entry<WebdavCredentialArgs>("set_webdav", kSync, [h](const WebdavCredentialArgs& a) -> CmdStatus {
    return set_webdav(*h, a.url, a.user, a.password);
  }));
  t.push_back(command_entry<CommandNoArgs>(
      "retry_start_engine", kSync, [h](const CommandNoArgs&) -> CmdResult<bool> { return retry_start_engine(*h); }));
  t.push_back(command_entry<CommandNoArgs>("sync_poll_now", kSync,
                                           [h](const CommandNoArgs&) -> CmdResult<bool> { return sync_poll_now(*h); }));
  t.push_back(command_entry<SyncPinsArgs>(
      "set_sync_pins", kSync, [h](const SyncPinsArgs& a) -> CmdStatus { return set_sync_pins(*h, a.enabled); }));
  t.push_back(command_entry<CommandNoArgs>(
      "sync_status", kSync,
      [h](const CommandNoArgs&) -> CmdResult<std::vector<ReplicationRow>> { return sync_status(*h); }));
  t.push_back(command_entry<CommandNoArgs>(
      "detect_cloud_folders", kSync, [h](const CommandNoArgs&) -> CmdResult<std::vector<desktop::vault::CloudFolder>> {
        return detect_cloud_folders(h->deps().folders);
      }));
  t.push_back(command_entry<CommandNoArgs>(
      "default_lan_storage_path", kSync,
      [h](const CommandNoArgs&) -> CmdResult<std::string> { return default_lan_storage_path(h->deps().folders); }));
  t.push_back(command_entry<SyncPathArgs>(
      "set_setup_lan_root", kSync, [h](const SyncPathArgs& a) -> CmdStatus { return set_setup_lan_root(*h, a.path); }));
  t.push_back(command_entry<WebdavCredentialArgs>(
      "webdav_test", kAsync, [h](const WebdavCredentialArgs& a) -> CmdResult<std::string> {
        if (auto refused = webdav_test_precheck(a.url, a.user)) return std::move(*refused);
        return webdav_test_blocking(h->deps().backend, settings::trim_unicode_space(a.url), a.user, a.password);
      }));
  t.push_back(command_entry<SyncPathArgs>(
      "set_sync_folder", kAsync,
      [h](const SyncPathArgs& a) -> CmdResult<std::string> { return validate_sync_folder_choice(*h, a.path); }));
  return t;
}

}  // namespace kst::desktop::sync
