#pragma once
// Values derived from the settings record: this device's display name, the local sync folder and
// the folder for received files, pinning a trusted device's key, the LAN phase text, whether the
// LAN-only method uses its default folder, and reading a sensitive-clip mode word. None of them
// locks or saves: callers passing the in-memory record hold the settings lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings/app_config.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::settings {

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

inline constexpr std::string_view kFallbackDeviceName = "This device";

// The trimmed `device_name`; else the host name without one ".local" or ".lan" suffix, in
// capitalised words; else "This device". `host` is what the system reports (nullopt: unknown).
std::string device_display_name(const AppConfig& config, const std::optional<std::string>& host);
// The same with the system's host name.
std::string device_display_name(const AppConfig& config);

// <local data folder>/localsync, created when missing (a failure to create it is ignored); none
// when the platform has no local data folder.
std::optional<std::filesystem::path> local_sync_dir(const platform::KnownFolders& folders);

// `save_dir` when set, else the platform's download folder, else none.
std::optional<std::filesystem::path> app_config_save_dir_or_default(const AppConfig& config,
                                                                    const platform::KnownFolders& folders);

enum class PinResult : std::uint8_t { kPinned = 0, kSame = 1, kDifferent = 2, kNotFound = 3 };

// Pins `device_pub` to the first trusted device with exactly this id.
PinResult app_config_pin_trusted_device_key(AppConfig& config, std::string_view device_id, std::string_view device_pub);

enum class LanFailureReason : std::uint8_t {
  kUnsupported,
  kPermissionDenied,
  kEntitlementUnavailable,
  kPeerNotFound,
  kAuthFailed,
  kTimeout,
  kRefused,
  kPathLost,
  kProtocolMismatch,
  kIntegrityFailure,
  kCancelled,
};
std::string_view lan_failure_reason_word(LanFailureReason reason);

struct LanPhase {
  enum class Kind : std::uint8_t { kIdle, kDiscovering, kConnecting, kReady, kTransferring, kTearingDown, kFailed };
  Kind kind = Kind::kIdle;
  LanFailureReason reason = LanFailureReason::kUnsupported;  // when kFailed
};
// "idle", ..., "tearing down", "failed (<reason>)".
std::string lan_phase_label(LanPhase phase);

// Whether the paths name the same folder: equal texts, or equal components where "/" and "\"
// both separate, repeated and trailing separators and inner "." components do not count.
bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `sync_mode` is "lan_only" and `sync_root` is the local sync folder (both absent counts).
bool lan_only_uses_default_root(const AppConfig& config, const platform::KnownFolders& folders);

// "off", "local_only" or "sync" exactly; anything else gives none.
std::optional<SensitiveMode> sensitive_mode_parse(std::string_view word);

}  // namespace kst::desktop::settings
