#include "desktop/settings/settings_helpers.hpp"

#include <unicode/uchar.h>

#include <system_error>
#include <vector>

#include "core/base/utf8.hpp"
#include "desktop/settings/host_name_words.hpp"
#include "platform/host_name.hpp"

namespace kst::desktop::settings {

namespace {

bool is_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::string_view> path_components(std::string_view p) {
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

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t pos = 0;
  std::size_t end = 0;  // the byte after the last character that is not white space
  bool leading = true;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> cp = utf8::next(text, pos);
    if (!cp) {  // not UTF-8 from here on: keep it as it is
      if (leading) begin = at;
      end = text.size();
      break;
    }
    if (is_space(*cp)) {
      if (leading) begin = pos;
    } else {
      leading = false;
      end = pos;
    }
  }
  return end > begin ? text.substr(begin, end - begin) : std::string_view();
}

std::string device_display_name(const AppConfig& config, const std::optional<std::string>& host) {
  const std::string_view configured = trim_unicode_space(config.device_name);
  if (!configured.empty()) return std::string(configured);
  const std::string text = host ? (utf8::valid(*host) ? *host : utf8::lossy(*host)) : std::string();
  std::string_view name = trim_unicode_space(text);
  if (ends_with(name, ".local")) {
    name.remove_suffix(6);
  } else if (ends_with(name, ".lan")) {
    name.remove_suffix(4);
  }
  std::string title = host_name_title(name);
  return title.empty() ? std::string(kFallbackDeviceName) : title;
}

std::string device_display_name(const AppConfig& config) {
  if (!trim_unicode_space(config.device_name).empty()) return device_display_name(config, std::nullopt);
  return device_display_name(config, platform::host_name());
}

std::optional<std::filesystem::path> local_sync_dir(const platform::KnownFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return std::nullopt;
  std::filesystem::path dir = *data / "localsync";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // the path is answered all the same
  return dir;
}

std::optional<std::filesystem::path> app_config_save_dir_or_default(const AppConfig& config,
                                                                    const platform::KnownFolders& folders) {
  if (config.save_dir) return config.save_dir;
  return folders.downloads_dir();
}

PinResult app_config_pin_trusted_device_key(AppConfig& config, std::string_view device_id,
                                            std::string_view device_pub) {
  for (ConfigTrustedDevice& d : config.trusted_devices) {
    if (d.id != device_id) continue;
    if (!d.device_pub) {
      d.device_pub = std::string(device_pub);
      return PinResult::kPinned;
    }
    return *d.device_pub == device_pub ? PinResult::kSame : PinResult::kDifferent;
  }
  return PinResult::kNotFound;
}

std::string_view lan_failure_reason_word(LanFailureReason reason) {
  static constexpr std::string_view kWords[] = {
      "unsupported", "permission_denied", "entitlement_unavailable", "peer_not_found",    "auth_failed", "timeout",
      "refused",     "path_lost",         "protocol_mismatch",       "integrity_failure", "cancelled",
  };
  return kWords[static_cast<std::size_t>(reason)];
}

std::string lan_phase_label(LanPhase phase) {
  switch (phase.kind) {
    case LanPhase::Kind::kIdle:
      return "idle";
    case LanPhase::Kind::kDiscovering:
      return "discovering";
    case LanPhase::Kind::kConnecting:
      return "connecting";
    case LanPhase::Kind::kReady:
      return "ready";
    case LanPhase::Kind::kTransferring:
      return "transferring";
    case LanPhase::Kind::kTearingDown:
      return "tearing down";
    case LanPhase::Kind::kFailed:
      return "failed (" + std::string(lan_failure_reason_word(phase.reason)) + ")";
  }
  return "idle";
}

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return path_components(a.native()) == path_components(b.native());
}

bool lan_only_uses_default_root(const AppConfig& config, const platform::KnownFolders& folders) {
  if (config.sync_mode != "lan_only") return false;
  const auto def = local_sync_dir(folders);
  if (!config.sync_root || !def) return !config.sync_root && !def;
  return same_folder_path(*config.sync_root, *def);
}

std::optional<SensitiveMode> sensitive_mode_parse(std::string_view word) {
  if (word == "off") return SensitiveMode::kOff;
  if (word == "local_only") return SensitiveMode::kLocalOnly;
  if (word == "sync") return SensitiveMode::kSync;
  return std::nullopt;
}

}  // namespace kst::desktop::settings
