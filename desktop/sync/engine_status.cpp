#include "desktop/sync/engine_status.hpp"

#include <algorithm>

#include "core/format/sync_method.hpp"
#include "core/json/enum_word.hpp"
#include "core/sync/backend_poll.hpp"
#include "core/sync/clip_commit.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/sync/storage_readiness.hpp"

namespace kst::desktop::sync {

namespace {

struct StatusReadiness {
  bool vault_exists = false;
  bool key_stored = false;
  bool needs_migration = false;
  std::optional<std::string> storage_attention;
};

StatusReadiness status_readiness_stopped(SyncEngineHost& host, const settings::AppConfig& c) {
  EngineDeps& deps = host.deps();
  StatusReadiness r;
  const bool configured = settings::sync_location_configured(c);
  using K = kst::vault::VaultProbeResult::Kind;
  std::optional<K> kind;
  const auto method = format::sync_method_in_force(c.sync_mode, c.webdav_url);
  r.storage_attention = sync_folder_local_readiness(c, deps.folders);
  if (!r.storage_attention) {
    auto backend = sync_backend_from_config(c, deps.backend);
    if (backend) {
      if (auto probe = kst::vault::vault_probe(*backend.value())) kind = probe.value().kind;
    } else if (configured && method && !format::sync_method_keeps_local_folder(*method)) {
      r.storage_attention = std::string(commands::kStorageAttentionSentence);
    }
  }
  r.vault_exists = kind == K::kValidV3;
  const bool local = c.sync_root && method && format::sync_method_keeps_local_folder(*method);
  if (configured && !r.storage_attention && !settings::lan_only_uses_default_root(c, deps.folders) &&
      kind != K::kValidV3 && kind != K::kOtherVersion)
    r.storage_attention = local && kind == K::kUnreadable ? storage_damaged_vault_sentence(*c.sync_root / "vault.json")
                                                          : std::string(commands::kStorageAttentionSentence);
  auto key = deps.device_keys.load_vault_key();
  r.key_stored = key.ok() && key.value().has_value();
  r.needs_migration = configured && r.key_stored && kind == K::kOtherVersion;
  return r;
}

}  // namespace

bool recent_history_has_other_device(history::HistoryShared& shared, std::string_view own_device) {
  auto l = shared.recent.lock();
  if (l.was_poisoned()) return false;
  return std::any_of(l->begin(), l->end(),
                     [&](const history::HistoryEntry& e) { return !e.device.empty() && e.device != own_device; });
}

void EngineStatusSource::vault_heal_retry_if_no_proof() {
  if (inputs_.heal_retry_if_no_proof) inputs_.heal_retry_if_no_proof();
}

commands::StatusSnapshot EngineStatusSource::build(bool readiness) {
  EngineDeps& deps = host_.deps();
  // One settings copy for the whole record, so its fields agree with each other.
  const settings::AppConfig c = deps.settings.copy();
  const bool running = host_.running();
  // The members the device list shows online count as connected, so the status line never says
  // this device is alone while that list shows another member there (waiting for a session to
  // confirm the key left a just-paired device uncounted until the next dial). One whose address
  // answered as another device does not count.
  std::uint64_t peers = 0;
  std::optional<bool> discovery;
  if (auto lan = host_.lan_runtime()) {
    discovery = lan->discovery_available();
    for (const auto& p : lan->peer_status_list())
      if (p.online && p.trusted && p.identity_confirmed != "no") ++peers;
  }
  // A running engine has passed every readiness check; a stopped one is probed for the reason.
  StatusReadiness ready;
  if (running)
    ready = StatusReadiness{true, true, false, std::nullopt};
  else if (readiness)
    ready = status_readiness_stopped(host_, c);

  commands::StatusSnapshot s;
  s.device_id = c.device_id;
  std::optional<std::string> root_text;
  if (c.sync_root && settings::sync_location_configured(c)) root_text = c.sync_root->string();
  s.sync_root = commands::status_sync_root(settings::webdav_url_in_force(c), root_text);
  s.vault_exists = ready.vault_exists;
  s.key_stored = ready.key_stored;
  s.needs_migration = ready.needs_migration;
  s.storage_attention = ready.storage_attention;
  s.running = running;
  s.paused = c.paused;
  s.text_only = c.text_only;
  s.sync_pins = c.sync_pins;
  s.delete_everywhere = c.delete_everywhere;
  s.merge_progressive_selections = c.merge_progressive_selections;
  s.auto_update = c.auto_update;
  s.update_frequency = c.update_frequency;
  if (inputs_.update_available) s.update_available = inputs_.update_available();
  s.update_server = inputs_.update_server;
  if (inputs_.outside_servers) {
    const commands::OutsideServers servers = inputs_.outside_servers(c);
    s.account_server = servers.account;
    s.report_server = servers.report;
    s.telemetry_server = servers.telemetry;
  }
  s.last_update_check_ms = c.last_update_check;
  s.max_clip_mb = commands::status_max_clip_mb(c.max_clip_bytes);
  s.history_limit = c.history_limit;
  s.display_limit = c.display_limit;
  if (auto dir = settings::app_config_save_dir_or_default(c, deps.folders)) s.save_dir = dir->string();
  s.auto_save_received = c.auto_save_received;
  s.notifications = c.notifications;
  s.hotkey = c.hotkey;
  s.hotkey_enabled = c.hotkey_enabled;
  s.os = "linux";
  const auto sensitive =
      commands::status_sensitive(json::enum_word(settings::running_sensitive_mode(c)), c.skip_sensitive);
  s.skip_sensitive = sensitive.skip_sensitive;
  s.sensitive_mode = sensitive.sensitive_mode;
  s.sensitive_ttl_minutes = c.sensitive_ttl_minutes;
  s.sensitive_detection = inputs_.clipboard_reads_sensitive_marker ? "native" : "none";
  if (inputs_.clipboard_attention) s.clipboard_attention = inputs_.clipboard_attention();
  s.text_retention_days = c.text_retention_days;
  s.media_max_age_days = c.media_max_age_days;
  s.telemetry_enabled = c.telemetry_enabled;
  s.auto_send_reports = c.auto_send_reports;
  s.ignore_patterns = c.ignore_patterns;

  // What the loop reports of itself.
  const auto status = host_.status();
  s.last_sync_ms = status->last_sync_ms.load();
  s.sync_ok = status->sync_ok.load();
  s.peers_connected = peers;
  // Another device counts as seen when one is connected now or a recent clip came from one.
  s.other_devices_seen = peers > 0;
  if (!s.other_devices_seen && inputs_.recent_history)
    s.other_devices_seen = recent_history_has_other_device(*inputs_.recent_history, c.device_id);
  {
    auto l = status->last_error.read();
    if (!l.was_poisoned()) s.last_error = *l;
  }
  {
    auto l = status->last_error_kind.read();
    if (!l.was_poisoned()) s.last_error_kind = *l;
  }
  // Due times are kept as wall-clock instants; the pages get them as a wait from now.
  const auto now = static_cast<std::uint64_t>(deps.clock.wall_ms());
  const std::uint64_t due = status->next_poll_at_ms.load();
  s.next_poll_in_ms = commands::status_poll_in_ms(due == 0 ? std::nullopt : std::optional<std::uint64_t>(due), now);
  s.filesend_unreachable_since_ms = commands::status_unreachable_since(status->filesend_unreachable_since_ms.load());
  s.filesend_failed_attempts = status->filesend_failed_attempts.load();
  const std::uint64_t fs_due = status->filesend_next_poll_ms.load();
  s.filesend_next_poll_in_ms =
      commands::status_poll_in_ms(fs_due == 0 ? std::nullopt : std::optional<std::uint64_t>(fs_due), now);
  if (inputs_.vault_trust_notice) s.vault_trust_notice = inputs_.vault_trust_notice();
  s.receiving_mode = std::string(json::enum_word(c.receiving_mode));
  // A word this version does not know is passed on as stored: the storage sentence says why.
  const auto method = format::sync_method_in_force(c.sync_mode, c.webdav_url);
  s.sync_mode = method ? std::string(format::sync_method_word(*method)) : c.sync_mode;
  s.managed_lan_storage = settings::lan_only_uses_default_root(c, deps.folders);
  s.device_name = settings::device_display_name(c);
  s.lan_discovery = discovery;
  return s;
}

std::vector<ReplicationRow> sync_status(SyncEngineHost& host) {
  if (!host.running()) return {};
  auto handle = host.engine();
  if (!handle) return {};
  std::vector<kst::sync::DeviceCount> counts;
  {
    std::unique_lock l(handle->lock, std::try_to_lock);
    if (!l.owns_lock()) return {};
    // First the clips the other devices' watermarks announce and this store lacks: the rows then
    // count what the location holds, not what the last poll happened to read. What the fetch found
    // stays in the store and the engine's record; its answer is not needed here.
    (void)kst::sync::sync_backend_fill_gaps(handle->engine);
    counts = kst::sync::sync_device_counts(handle->engine);
  }
  std::vector<commands::PeerView> peers;
  if (auto lan = host.lan_runtime()) peers = lan->peer_status_list();
  std::vector<ReplicationRow> rows;
  for (auto& c : counts) {
    ReplicationRow r{c.device_id, "", std::nullopt, c.remote_contiguous, c.local_contiguous, c.missing};
    for (const auto& p : peers) {
      if (p.device_id != c.device_id) continue;
      r.name = p.name;
      r.last_seen_secs = p.last_seen_secs;
      break;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace kst::desktop::sync
