#include "desktop/sync/sync_commands.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/format/sync_method.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/sync/sync_folder_paths.hpp"
#include "core/sync/webdav_address.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "desktop/sync/location_switch.hpp"

namespace kst::desktop::sync {

namespace {
constexpr std::string_view kWebdavFolderNotYetText =
    "Connected. The server answered; this folder is not there yet, and \"Use WebDAV\" creates it.";
}  // namespace

commands::CmdStatus set_sync_mode(SyncEngineHost& host, const SetSyncModeArgs& args) {
  std::optional<WebdavSettingsInput> webdav;
  if (args.webdav_url && !settings::trim_unicode_space(*args.webdav_url).empty()) {
    webdav.emplace();
    webdav->url = *args.webdav_url;
    webdav->user = args.webdav_user.value_or("");
    webdav->password = args.webdav_pass.value_or("");
  }
  std::optional<std::filesystem::path> root;
  const auto method = format::sync_method_from_word(args.mode);  // an unknown one is refused by the switch
  if (method && *method == format::SyncMethod::kFolder && args.sync_root) {
    const auto trimmed = settings::trim_unicode_space(*args.sync_root);
    if (!trimmed.empty()) root = kst::sync::sync_root_for_folder(std::filesystem::path(std::string(trimmed)));
  }
  const auto now = static_cast<std::uint64_t>(host.deps().clock.wall_ms());
  Status st = switch_sync_location(host, args.mode, webdav, root, now, std::nullopt);
  if (!st) return commands::command_error("set_sync_mode", st.error());
  return commands::cmd_ok();
}

commands::CmdStatus set_webdav(SyncEngineHost& host, std::string_view url, std::string_view user,
                               std::string_view password) {
  EngineDeps& deps = host.deps();
  const auto trimmed = settings::trim_unicode_space(url);
  if (trimmed.empty()) {
    Status saved = deps.settings.change([](settings::AppConfig& c) {
      c.webdav_url.clear();
      c.webdav_user.clear();
    });
    if (!saved) return commands::command_error("set_webdav", saved.error());
    log_line("webdav backend cleared");
    return commands::cmd_ok();
  }
  Status applied;
  Status saved = deps.settings.change_if([&](settings::AppConfig& c) {
    applied = webdav_settings_apply(c, deps.backend.credentials, trimmed, user, password);
    return applied.ok();
  });
  if (!applied) return commands::command_error_from_message(applied.error().message());
  if (!saved) return commands::command_error("set_webdav", saved.error());
  log_line("webdav backend configured");
  return commands::cmd_ok();
}

commands::CmdResult<bool> retry_start_engine(SyncEngineHost& host) {
  auto started = host.start_sync_engine();
  if (!started) return commands::command_error("retry_start_engine", started.error());
  return started.value();
}

bool sync_poll_now(SyncEngineHost& host) {
  if (const auto* verbose = host.deps().verbose; verbose && verbose->load())
    log_line("debug: sync: an explicit Retry now was requested");
  engine_poll_now(*host.status(), static_cast<std::uint64_t>(host.deps().clock.wall_ms()));
  return true;
}

commands::CmdStatus set_sync_pins(SyncEngineHost& host, bool enabled) {
  EngineDeps& deps = host.deps();
  Status saved = deps.settings.change([&](settings::AppConfig& c) { c.sync_pins = enabled; });
  if (!saved) return commands::command_error("set_sync_pins", saved.error());
  settings::engine_command_send(deps.requests, settings::SyncPinsRequest{enabled});
  return commands::cmd_ok();
}

std::optional<commands::CmdError> webdav_test_precheck(std::string_view url, std::string_view user) {
  if (auto sentence = kst::sync::validate_webdav_test_url(settings::trim_unicode_space(url)))
    return commands::command_error_with_kind("webdav_test", ErrorKind::kValidation, *sentence);
  if (settings::trim_unicode_space(user).empty())
    return commands::command_error_with_kind("webdav_test", ErrorKind::kValidation,
                                             "Enter the username for this server.");
  return std::nullopt;
}

commands::CmdResult<std::string> webdav_test_blocking(const BackendContext& ctx, std::string_view url,
                                                      std::string_view user, std::string_view password) {
  auto client = storage::webdav_client_new(url, settings::trim_unicode_space(user), password, ctx.http);
  auto listing = storage::webdav_list_entries(client);
  // A folder not made yet is no failure of the connection: the server answered past its log-in,
  // and "Use WebDAV" makes the folder. Said as such, not as the listing's error.
  if (!listing) {
    const CoreError* core = as_core_error(listing.error());
    if (core && core->code == CoreErrorCode::kIo && core->io.kind == IoKind::kNotFound)
      return std::string(kWebdavFolderNotYetText);
    return commands::command_error("webdav_test", listing.error());
  }
  return fmt::format("Connected. The server answered and this folder holds {} clip file(s).", listing.value().size());
}

}  // namespace kst::desktop::sync
