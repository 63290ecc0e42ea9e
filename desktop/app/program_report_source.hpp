#pragma once
// The facts of the health check and the anonymous support report, read from the running program:
// the engine and its last poll, the LAN mesh and its peers, the settings and a credential-store probe.

#include <functional>
#include <memory>

#include "desktop/app/diagnostics_source.hpp"
#include "desktop/diagnostics/support_facts.hpp"
#include "desktop/general/general_runtime.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/engine_host.hpp"
#include "platform/credential_store.hpp"

namespace kst::desktop::app {

class ProgramSupportReport final : public general::SupportReportSource {
 public:
  ProgramSupportReport(std::shared_ptr<settings::SettingsStore> settings, std::weak_ptr<sync::SyncEngineHost> host,
                       std::shared_ptr<KeychainProbeCache> keychain, const Clock& clock)
      : settings_(std::move(settings)), host_(std::move(host)), keychain_(std::move(keychain)), clock_(clock) {}
  std::string support_report_text() override;
  diagnostics::SupportHealth support_health() override;
  diagnostics::SupportFacts support_facts();

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::weak_ptr<sync::SyncEngineHost> host_;
  std::shared_ptr<KeychainProbeCache> keychain_;
  const Clock& clock_;
};

}  // namespace kst::desktop::app
