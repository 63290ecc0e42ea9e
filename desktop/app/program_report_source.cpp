/*
 * Gathers the settings, the credential-store probe, the clock and the engine's state into one set
 * of inputs, from which both the report text and the health verdict are derived. Each call reads
 * them afresh, so two calls in a row can differ. The engine host is held weakly: once it is gone,
 * its inputs keep their defaults.
 */
#include "desktop/app/program_report_source.hpp"

#include <algorithm>

#include "desktop/diagnostics/support_text.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/updater/updater.hpp"
#include "kst/version.hpp"

namespace kst::desktop::app {

diagnostics::SupportFacts ProgramSupportReport::support_facts() {
  const auto config = settings_->snapshot();
  diagnostics::SupportFactsInputs in;
  in.paused = config->paused;
  in.auto_update = config->auto_update;
  in.update_server = updater::update_server_configured();
  in.sync_mode = config->sync_mode;
  in.webdav_url = config->webdav_url;
  // Without a probe cache the store counts as not ok, just like a failed probe.
  in.keychain_ok = keychain_ && keychain_->probe().ok;
  const std::int64_t now = clock_.wall_ms();
  // A clock before the epoch gives 0, as the cast would turn -1 into 18446744073709551615.
  in.now_ms = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  if (auto host = host_.lock()) {
    in.engine_running = host->running();
    if (auto lan = host->lan_runtime()) {
      in.mesh_running = true;
      const auto peers = lan->peer_status_list();
      in.any_peer_online = std::any_of(peers.begin(), peers.end(), [](const auto& p) { return p.online; });
    }
    const auto status = host->status();
    in.storage_ok = status->sync_ok.load();
    in.last_sync_ms = status->last_sync_ms.load();
    in.last_sync_error = *status->last_error.read();
  }
  return diagnostics::support_facts_collect(in);
}

std::string ProgramSupportReport::support_report_text() {
  return diagnostics::support_report_text(support_facts(), KST_VERSION);
}

diagnostics::SupportHealth ProgramSupportReport::support_health() {
  return diagnostics::support_health_from(support_facts());
}

}  // namespace kst::desktop::app
