#pragma once
// The status record the main page polls (`get_status`), built from the settings, the running
// engine's shared status, the LAN mesh and, while no engine runs, a quick look at the configured
// sync location; and the per-device replication rows of `sync_status`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "core/vault/exchange_records.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/mesh/device_health_records.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "desktop/settings/status_command.hpp"
#include "desktop/sync/engine_host.hpp"

namespace kst::desktop::sync {

// What the status reads of parts that live elsewhere; an empty function reads as none.
struct StatusInputs {
  std::function<std::optional<std::string>()> update_available;
  bool update_server = false;  // the build names an update server
  // The other servers the settings and the build name (none: no server at all).
  std::function<commands::OutsideServers(const settings::AppConfig&)> outside_servers;
  std::function<std::optional<kst::vault::VaultTrustNotice>()> vault_trust_notice;
  std::function<void()> heal_retry_if_no_proof;
  // Why the system clipboard is away (none while it is there).
  std::function<std::optional<std::string>()> clipboard_attention;
  bool clipboard_reads_sensitive_marker = true;  // the platform clipboard sees the password-manager marker
  // The in-memory clip history, where clips received from other devices carry their device.
  history::HistoryShared* recent_history = nullptr;
};

// Whether the in-memory history holds a clip whose device is set and is not `own_device`.
bool recent_history_has_other_device(history::HistoryShared& shared, std::string_view own_device);

class EngineStatusSource final : public settings::StatusSource {
 public:
  EngineStatusSource(SyncEngineHost& host, StatusInputs inputs) : host_(host), inputs_(std::move(inputs)) {}
  void vault_heal_retry_if_no_proof() override;
  commands::StatusSnapshot build_status_snapshot() override { return build(true); }
  commands::StatusSnapshot build_status_brief() override { return build(false); }

 private:
  commands::StatusSnapshot build(bool readiness);
  SyncEngineHost& host_;
  StatusInputs inputs_;
};

// One element of `sync_status`: the mesh's replication row.
using ReplicationRow = mesh::ReplicationRow;

// Empty while no engine runs or while the loop holds the engine: it never waits.
std::vector<ReplicationRow> sync_status(SyncEngineHost& host);

}  // namespace kst::desktop::sync
