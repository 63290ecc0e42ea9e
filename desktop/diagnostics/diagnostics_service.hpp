#pragma once
// The diagnostics feature as a service: the connection check, the per-device sync health, the
// technical diagnostics record, the support report (preview, send, the automatic check every
// minute), the crash notice, the switches for automatic reports and telemetry, and the telemetry
// ping. What it reads of the running program comes through DiagnosticsSource, which the
// application implements over its state; the uploads go to the API bases the settings name.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/storage/http_client.hpp"
#include "desktop/commands/status_records.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "desktop/diagnostics/report_scrub.hpp"
#include "desktop/diagnostics/telemetry_events.hpp"
#include "desktop/mesh/device_health_records.hpp"
#include "desktop/service/service.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::diagnostics {

// The crash the previous run left, as the notice and the reports show it.
struct PreviousCrash {
  std::uint64_t at_ms = 0;
  std::string message;
  std::string backtrace;
  std::string version;
};

// The running LAN side: its listener's port and the mesh's peer rows.
struct LanView {
  std::uint16_t port = 0;
  std::vector<commands::PeerView> peers;
};

class DiagnosticsSource {
 public:
  virtual ~DiagnosticsSource() = default;
  // None while the LAN side does not run.
  virtual std::optional<LanView> lan() = 0;
  // None while the engine does not run, or is busy at this moment.
  virtual std::optional<mesh::PeerSyncSummary> device_health() = 0;
  // The technical record as the diagnostics page shows it (not cleaned).
  virtual DiagnosticsSnapshot snapshot() = 0;
  // The newest part of the log, at most `max_bytes`, starting at a line where cheap.
  virtual std::string log_tail(std::size_t max_bytes) = 0;
  // The names a report hides besides this device's: the trusted devices' are in the settings,
  // these are the peer book's.
  virtual std::vector<std::string> peer_names() = 0;
  virtual std::optional<std::filesystem::path> home() = 0;
  virtual std::optional<PreviousCrash> previous_crash() = 0;
  // Puts the text on the system clipboard as the program's own copy (never captured as a clip).
  virtual Status clipboard_put(std::string_view text) = 0;
  // The program's recent problems, oldest first.
  virtual std::vector<RecentLogEntry> recent_problems() = 0;
};

// What the program hands the service besides its context: the rest it takes from the context (the
// reliability counters, the network) and from the account service (the account server the build
// names, for a linked account without one).
struct DiagnosticsServiceParts {
  std::shared_ptr<DiagnosticsSource> source;
  std::shared_ptr<ReliabilityCounters> reliability;  // none: the context's
  platform::TcpNetwork* network = nullptr;           // the connection check's probes; none: the context's
  storage::HttpOptions http;                         // trust anchors of the uploads (the tests' CA)
  std::string version{kAppVersion};                  // the version the status record names
};

// The API base a report or a ping goes to: the setting when it names one, else the linked
// account's, else none (nothing can be sent).
std::string diagnostics_upload_base(std::string_view setting, const settings::AppConfig& config,
                                    std::string_view build_account_base = {});

// The servers the settings and the build name: the account server as the account forms reach it,
// and where a report and the statistics go as the uploads above find it.
commands::OutsideServers outside_servers(const settings::AppConfig& config, std::string_view build_account_base);

class DiagnosticsService final : public service::Service {
 public:
  explicit DiagnosticsService(DiagnosticsServiceParts parts);
  ~DiagnosticsService() override;

  std::string_view name() const override { return "diagnostics"; }
  std::vector<std::string_view> needs() const override { return {"account"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  // The periodic tasks: the automatic report check (every minute) and the telemetry ping.
  void report_send_automatic();
  void telemetry_ping();
  // One anonymous event of the fixed list, while telemetry is on and a server is known; returns
  // at once (the "telemetry-events" thread sends it). Any other pair is dropped.
  void telemetry_record_event(std::string_view event, std::string_view detail);

  std::vector<HealthCheck> network_health();
  std::optional<mesh::PeerSyncSummary> device_health();
  // The cleaned report: the diagnostics without the account e-mail, scrubbed and pruned.
  commands::CmdResult<std::string> report_json(std::string_view note, std::string_view kind, bool pretty);
  // Builds and uploads the report; the command logs "report sent: <id> (<kind>)", the automatic
  // check its own line.
  commands::CmdResult<std::string> send_report(std::string_view note, std::string_view kind, bool log_sent = true);
  std::optional<std::string> crash_notice();
  void dismiss_crash_notice() { crash_dismissed_.store(true); }

  struct State;

 private:
  DiagnosticsServiceParts parts_;
  std::unique_ptr<State> state_;
  std::unique_ptr<TelemetryEvents> events_;
  std::atomic<bool> crash_dismissed_{false};
  std::atomic<std::uint64_t> problems_seen_{0};  // at the last automatic report
};

}  // namespace kst::desktop::diagnostics
