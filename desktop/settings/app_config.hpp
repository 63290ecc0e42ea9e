#pragma once
// The settings record kept in config.json: every user setting plus the little state that must
// survive a restart. Its declaration order is the key order of the file and the element order of
// the file's positional (array) form. The record owns everything it holds; copies are deep.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/control/workspace.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/path.hpp"
#include "core/shared_files/shared_files_settings.hpp"
#include "desktop/settings/settings_records.hpp"

namespace kst::desktop::settings {

inline constexpr std::string_view kDefaultUpdateFrequency = "hourly";
inline constexpr std::string_view kDefaultHotkey = "CmdOrCtrl+Shift+V";
inline constexpr std::string_view kDefaultWebPermission = "read_only";
inline constexpr std::uint16_t kDefaultLanPort = 41952;

std::string default_update_frequency();

// The shared-folder settings of a new settings file (and of one without `shared_files`): unlike a
// stored record, internet access starts allowed.
kst::shared_files::Settings default_shared_files_settings();

// Member initializers are the values of keys missing from the file; the first-run values that
// differ (device id, sync mode, telemetry id, sensitive mode) are set by app_config_default.
struct AppConfig {
  std::string device_id;
  std::optional<std::filesystem::path> sync_root;
  std::uint64_t max_clip_bytes = 26214400;
  std::size_t history_limit = 100;
  std::size_t display_limit = 10;
  bool text_only = false;
  bool paused = false;
  bool sync_pins = true;
  bool delete_everywhere = true;
  bool merge_progressive_selections = false;
  bool lan_enabled = true;
  bool auto_update = false;
  std::string update_frequency{kDefaultUpdateFrequency};
  std::uint64_t last_update_check = 0;
  std::uint16_t lan_port = kDefaultLanPort;
  std::vector<ConfigTrustedDevice> trusted_devices;
  bool control_enabled = false;
  std::vector<ControlGrant> control_grants;
  std::vector<PeerControlGrant> peer_control_grants;
  std::optional<kst::control::Workspace> control_workspace;
  std::string webdav_url;
  std::string webdav_user;
  // A `format::SyncMethod` word, kept as text: a word this version does not know stays in the file
  // with the other settings, and each reader refuses it (format::sync_method_in_force).
  std::string sync_mode;
  std::uint64_t sync_mode_ts = 0;
  std::vector<std::string> manual_peers;
  std::optional<std::filesystem::path> save_dir;  // none: the platform's download folder
  bool auto_save_received = false;
  bool notifications = true;
  std::string hotkey{kDefaultHotkey};
  bool hotkey_enabled = true;
  bool skip_sensitive = true;
  std::vector<std::string> ignore_patterns;
  std::optional<AccountLink> account;
  ReceivingMode receiving_mode = ReceivingMode::kPromptWithTrustedAutoAccept;
  std::vector<std::string> trusted_contacts;
  std::vector<std::string> blocked_contacts;
  std::map<std::string, std::string> filesend_pinned_keys;
  PrivacyMode privacy_mode = PrivacyMode::kAskFirst;
  std::map<std::string, DirectOverride> per_contact_direct;
  std::string telemetry_id;
  bool telemetry_enabled = true;
  std::uint64_t telemetry_last_ping = 0;  // seconds since the Unix epoch
  std::string telemetry_last_version;
  std::string device_name;
  std::uint64_t device_identity_created_at = 0;  // 0: not recorded
  std::optional<SelfHealRecord> pending_selfheal;
  std::uint64_t media_budget_bytes = 2147483648ull;
  std::uint64_t media_max_age_days = 30;
  std::uint64_t text_retention_days = 0;  // 0: forever
  std::optional<SensitiveMode> sensitive_mode;
  std::uint64_t sensitive_ttl_minutes = 5;
  bool autostart_default_applied = false;
  bool main_window_open = false;
  bool auto_send_reports = false;
  std::uint64_t last_auto_report_ms = 0;
  std::string web_permission{kDefaultWebPermission};  // "read_only" or "read_add"; free text
  kst::shared_files::Settings shared_files = default_shared_files_settings();
  std::string account_server;                           // the account server's API base; empty: the one the build names
  std::string support_email = "support@kestralon.app";  // where "Email support" writes to
  // The API bases support reports and telemetry go to; empty: the linked account's, else none.
  std::string report_server;
  std::string telemetry_server;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

json::RecordSpec kst_record(const AppConfig*);

// The sensitive-clip mode in force: `sensitive_mode`, or, while unset, what `skip_sensitive` says.
SensitiveMode running_sensitive_mode(const AppConfig& c);

inline constexpr std::size_t kAppConfigFieldCount = 61;

// 32 lowercase hexadecimal digits from 16 random bytes; fails with "generate telemetry id".
Result<std::string> telemetry_id_generate();

// The first-run record; fails with "generate device id" or "generate telemetry id".
Result<AppConfig> app_config_default();

// The bytes of config.json as the record (object or positional form, nothing after it).
Result<AppConfig> deserialize_settings(std::string_view bytes);

// The whole document in the file's pretty form; fails only for a path that is not valid UTF-8.
Result<std::string> serialize_settings(const AppConfig& config);

// Writes the document to `path` through a temporary file beside it that then replaces it. Takes
// no lock and merges nothing: the settings store decides what is written.
Status app_config_write_file(const std::filesystem::path& path, const AppConfig& config);

}  // namespace kst::desktop::settings
