/*
 * Picks the name to show for this device by falling through three sources, each used only when the
 * one before it comes out empty.
 */
#include "desktop/settings/device_name.hpp"

#include "core/base/utf8.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/host_name_words.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "platform/host_name.hpp"

namespace kst::desktop::settings {

namespace {

bool name_ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string device_display_name(const AppConfig& config, const std::optional<std::string>& host) {
  const std::string_view configured = trim_unicode_space(config.device_name);
  if (!configured.empty()) return std::string(configured);
  // Invalid UTF-8 is converted first, so the trimming and title steps work on valid text; `name`
  // below is a view into this string.
  const std::string text = host ? (utf8::valid(*host) ? *host : utf8::lossy(*host)) : std::string();
  std::string_view name = trim_unicode_space(text);
  // At most one suffix goes, matched by exact case: "studio.lan.local" becomes "studio.lan".
  if (name_ends_with(name, ".local")) {
    name.remove_suffix(6);
  } else if (name_ends_with(name, ".lan")) {
    name.remove_suffix(4);
  }
  std::string title = host_name_title(name);
  return title.empty() ? std::string(kFallbackDeviceName) : title;
}

std::string device_display_name(const AppConfig& config) {
  // A configured name returns before `host` is read, so the system is not asked for one.
  if (!trim_unicode_space(config.device_name).empty()) return device_display_name(config, std::nullopt);
  return device_display_name(config, platform::host_name());
}

}  // namespace kst::desktop::settings
