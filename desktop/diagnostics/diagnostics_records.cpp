/*
 * Maps the support side's structs and enums to their JSON form, one overload per type. Records
 * list key and member pairs, and enums list their words. Nested values, such as the checks in
 * SupportHealth or the problems in DiagnosticsSnapshot, are written through their own overloads,
 * so a change to one of those shows up wherever it is embedded. The keys and words are a contract
 * with whoever reads the JSON, and DiagnosticsService also passes the report kinds around as
 * words.
 */
#include "desktop/diagnostics/diagnostics_records.hpp"

#include <utility>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::diagnostics {

// The time key stays at_ms in snake case, even though these entries sit inside a snapshot whose
// own keys are camelCase.
json::RecordSpec kst_record(const RecentLogEntry*) {
  using namespace kst::json;
  using E = RecentLogEntry;
  return record("RecentLogEntry", field("at_ms", &E::at_ms), field("context", &E::context),
                field("message", &E::message));
}

json::RecordSpec kst_record(const ReliabilityCounter*) {
  using namespace kst::json;
  return record("ReliabilityCounter", field("name", &ReliabilityCounter::name),
                field("value", &ReliabilityCounter::value));
}

json::RecordSpec kst_record(const DiagnosticsSnapshot*) {
  using namespace kst::json;
  using D = DiagnosticsSnapshot;
  // Each pair is written by hand, so a member added to the struct stays out of the JSON until it
  // gets a field here. The nested lists keep the key style of their own records.
  return record(
      "DiagnosticsSnapshot", field("appVersion", &D::app_version), field("osVersion", &D::os_version),
      field("keychainOk", &D::keychain_ok), field("keychainDetail", &D::keychain_detail),
      field("keyProtection", &D::key_protection), field("keyProtectionDetail", &D::key_protection_detail),
      field("keyProtectionHardware", &D::key_protection_hardware), field("keyProtectionRows", &D::key_protection_rows),
      field("pendingDeletes", &D::pending_deletes), field("accountLinked", &D::account_linked),
      field("accountEmail", &D::account_email), field("accountPendingEmail", &D::account_pending_email),
      field("keyDrift", &D::key_drift), field("filesendKeyPrefix", &D::filesend_key_prefix),
      field("deviceId", &D::device_id), field("vaultVersion", &D::vault_version), field("keyEpoch", &D::key_epoch),
      field("trustedDeviceCount", &D::trusted_device_count), field("thisDeviceListed", &D::this_device_listed),
      field("proofPresent", &D::proof_present), field("lastHealResult", &D::last_heal_result),
      field("lastHealAt", &D::last_heal_at), field("nextHealAllowedInS", &D::next_heal_allowed_in_s),
      field("vaultBackupPresent", &D::vault_backup_present), field("vaultBackupDevices", &D::vault_backup_devices),
      field("deviceIdentityCreatedAt", &D::device_identity_created_at),
      field("deviceIdentityRegenerated", &D::device_identity_regenerated),
      field("clipboardBackend", &D::clipboard_backend), field("clipboardBackendDetail", &D::clipboard_backend_detail),
      field("clipboardCaptureAvailable", &D::clipboard_capture_available),
      field("sensitiveDetection", &D::sensitive_detection), field("lanEnabled", &D::lan_enabled),
      field("lanAdvertising", &D::lan_advertising), field("lanBrowsing", &D::lan_browsing),
      field("peersConnected", &D::peers_connected), field("lastLanPeer", &D::last_lan_peer), field("peers", &D::peers),
      field("syncRoot", &D::sync_root), field("syncBackend", &D::sync_backend), field("lastSyncMs", &D::last_sync_ms),
      field("syncOk", &D::sync_ok), field("lastError", &D::last_error), field("sendLog", &D::send_log),
      field("transport", &D::transport), field("p2pSupported", &D::p2p_supported), field("p2pState", &D::p2p_state),
      field("p2pLinks", &D::p2p_links), field("p2pFailures", &D::p2p_failures),
      field("p2pLastFailure", &D::p2p_last_failure), field("forcedTransport", &D::forced_transport),
      field("recentErrors", &D::recent_errors), field("reliability", &D::reliability),
      field("crashLastRun", &D::crash_last_run), field("crashBacktrace", &D::crash_backtrace),
      field("verboseLogging", &D::verbose_logging), field("logPath", &D::log_path),
      field("autoSendReports", &D::auto_send_reports));
}

// Uses the same field list as the diagnostics command's answer, so the page and the support report
// start from the same keys.
json::Value diagnostics_to_json(const DiagnosticsSnapshot& snapshot) { return json::record_to_value(snapshot); }

json::RecordSpec kst_record(const HealthCheck*) {
  using namespace kst::json;
  using H = HealthCheck;
  // The status goes out as one of the words listed in kst_enum below, not as a number.
  return record("HealthCheck", field("status", &H::status), field("title", &H::title), field("detail", &H::detail),
                field("action", &H::action));
}

json::RecordSpec kst_record(const SupportHealth*) {
  using namespace kst::json;
  using S = SupportHealth;
  // The overall verdict and the status of a single check are separate enums with different words:
  // "good" or "attention" here, four levels from "ok" to "problem" for a check.
  return record("SupportHealth", field("overall", &S::overall), field("title", &S::title),
                field("summary", &S::summary), field("checks", &S::checks));
}

json::RecordSpec kst_record(const ReportPreview*) {
  using namespace kst::json;
  using R = ReportPreview;
  return record("ReportPreview", field("text", &R::text), field("bytes", &R::bytes), field("kind", &R::kind),
                field("destination", &R::destination));
}

json::RecordSpec kst_record(const SelfHealNotice*) {
  using namespace kst::json;
  using N = SelfHealNotice;
  // The time key is at_ms in snake case, as in RecentLogEntry.
  return record("SelfHealNotice", field("what", &N::what), field("sentence", &N::sentence), field("at_ms", &N::at_ms));
}

json::RecordSpec kst_record(const Pulse*) {
  using namespace kst::json;
  // The one record here that refuses unknown keys: its data comes in from the page, so a pulse
  // with a seventh key fails to decode instead of having the extra ignored. The keys are
  // snake_case and must match what the page sends.
  return record("Pulse", field("visible", &Pulse::visible), field("focused", &Pulse::focused),
                field("header_has_layout", &Pulse::header_has_layout), field("frame_callback", &Pulse::frame_callback),
                field("script_errors", &Pulse::script_errors), field("rejected_promises", &Pulse::rejected_promises))
      .refuse_unknown_keys();
}

}  // namespace kst::desktop::diagnostics

namespace kst::desktop::diagnostics {

json::EnumSpec kst_enum(const HealthStatus*) {
  // Words pair with enumerators by position: kWarning has the value 2 and so takes the third word,
  // "warning". A new enumerator needs its word at the same place, or the later ones shift.
  return json::enumeration("HealthStatus", "ok", "info", "warning", "problem");
}

// Same positional rule: kGood is "good" and kAttention is "attention".
json::EnumSpec kst_enum(const HealthOverall*) { return json::enumeration("HealthOverall", "good", "attention"); }

// These words also appear as plain strings in DiagnosticsService, which picks "crash" or "auto"
// for automatic reports and "manual" for copied diagnostics, so both places must change together.
json::EnumSpec kst_enum(const ReportKind*) { return json::enumeration("ReportKind", "manual", "crash", "auto"); }

}  // namespace kst::desktop::diagnostics
