#include "desktop/settings/settings_folders.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "core/format/private_folder.hpp"
#include "core/format/sync_method.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::settings {

namespace {

std::vector<std::string_view> folder_path_components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      std::string_view part = p.substr(start, i - start);
      if (i == 0 && i < p.size()) out.emplace_back();  // a leading separator: the root
      if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> local_sync_dir(const platform::KnownFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return std::nullopt;
  std::filesystem::path dir = *data / "localsync";
  (void)format::private_folder_create(*data);  // the path is answered all the same
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::optional<std::filesystem::path> app_config_save_dir_or_default(const AppConfig& config,
                                                                    const platform::KnownFolders& folders) {
  if (config.save_dir) return config.save_dir;
  return folders.downloads_dir();
}

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return folder_path_components(a.native()) == folder_path_components(b.native());
}

std::string_view webdav_url_in_force(const AppConfig& config) {
  const auto method = format::sync_method_in_force(config.sync_mode, config.webdav_url);
  if (!method) return config.webdav_url;
  switch (*method) {
    case format::SyncMethod::kWebdav:
      return config.webdav_url;
    case format::SyncMethod::kFolder:
    case format::SyncMethod::kLanOnly:
      return {};
  }
  return {};
}

bool sync_location_configured(const AppConfig& config) {
  const bool folder = config.sync_root.has_value();
  const bool server = !config.webdav_url.empty();
  const auto method = format::sync_method_in_force(config.sync_mode, config.webdav_url);
  if (!method) return folder || server;
  return format::sync_method_location_configured(*method, folder, server);
}

bool lan_only_uses_default_root(const AppConfig& config, const platform::KnownFolders& folders) {
  const auto method = format::sync_method_in_force(config.sync_mode, config.webdav_url);
  if (!method || *method != format::SyncMethod::kLanOnly) return false;
  const auto def = local_sync_dir(folders);
  if (!config.sync_root || !def) return !config.sync_root && !def;
  return same_folder_path(*config.sync_root, *def);
}

}  // namespace kst::desktop::settings
