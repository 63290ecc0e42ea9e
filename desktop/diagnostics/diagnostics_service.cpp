/*
 * Builds, previews and sends support reports, sends telemetry, and answers the commands of the
 * diagnostics page. start must succeed first: it fills the shared State with the context, settings
 * and clock that the other methods use. Reports of every kind go through report_json, which
 * gathers, reduces and scrubs the data, so preview, upload and clipboard copy share one path. Each
 * upload first asks diagnostics_upload_base for a server and is dropped or refused when there is
 * none. Times of the last automatic report and the last ping live in the settings, so their limits
 * hold across restarts.
 */
#include "desktop/diagnostics/diagnostics_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/account/api_client.hpp"
#include "core/base/build_target.hpp"
#include "core/json/codec.hpp"
#include "core/json/enum_word.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/diagnostics/network_check.hpp"
#include "desktop/diagnostics/support_report.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::diagnostics {

namespace api = kst::account;

namespace {

constexpr std::string_view kArch = kBuildArch;
constexpr std::string_view kPlatform = "linux";

// One hour, in milliseconds, between automatic report attempts.
constexpr std::uint64_t kAutoReportGapMs = 3'600'000;
// One day, in seconds: the ping compares in seconds, while the reports above compare in
// milliseconds.
constexpr std::uint64_t kPingGapSeconds = 86'400;
// Peers past the 32nd in the LAN list are left out of the network check.
constexpr std::size_t kNetcheckPeersMost = 32;

struct ReportArgs {
  std::string note;
  std::string kind;
};
json::RecordSpec kst_record(const ReportArgs*) {
  return json::record("ReportArgs", json::field("note", &ReportArgs::note), json::field("kind", &ReportArgs::kind));
}
struct OnArgs {
  bool on = false;
};
json::RecordSpec kst_record(const OnArgs*) { return json::record("OnArgs", json::field("on", &OnArgs::on)); }
struct EnabledArgs {
  bool enabled = false;
};
json::RecordSpec kst_record(const EnabledArgs*) {
  return json::record("EnabledArgs", json::field("enabled", &EnabledArgs::enabled));
}

// A wall clock before the epoch becomes 0; a plain cast would turn it into an enormous time.
std::uint64_t clamp_ms(std::int64_t ms) { return ms > 0 ? static_cast<std::uint64_t>(ms) : 0; }

std::string os_text() { return fmt::format("{} {}", kPlatform, kArch); }

}  // namespace

// Picks the server in a fixed order: the dedicated setting, then the account's own base, then the
// configured account server, then the one built in. The last three apply only when an account is
// linked, so with no setting and no account the result is empty, which callers take as nowhere to
// send.
std::string diagnostics_upload_base(std::string_view setting, const settings::AppConfig& config,
                                    std::string_view build_account_base) {
  if (std::string own = api::api_base_trim(setting); !own.empty()) return own;
  if (!config.account) return {};
  if (!config.account->api_base.empty()) return api::api_base_trim(config.account->api_base);
  if (!config.account_server.empty()) return api::api_base_trim(config.account_server);
  return api::api_base_trim(build_account_base);
}

// Asks the same functions that the senders use, so a flag is true exactly when a report or ping
// would find a server.
commands::OutsideServers outside_servers(const settings::AppConfig& config, std::string_view build_account_base) {
  commands::OutsideServers s;
  s.account = !account::account_api_base(config, build_account_base).empty();
  s.report = !diagnostics_upload_base(config.report_server, config, build_account_base).empty();
  s.telemetry = !diagnostics_upload_base(config.telemetry_server, config, build_account_base).empty();
  return s;
}

// What start hands to the other methods. The context is a plain pointer, so it must outlive the
// service's use of it; while it is null, the automatic report and the ping return at once.
struct DiagnosticsService::State {
  service::ServiceContext* context = nullptr;
  std::shared_ptr<settings::SettingsStore> settings;
  const Clock* clock = nullptr;
  std::string build_account_base;

  void log(std::string_view line) const { context->log_line(line); }
  std::uint64_t now_ms() const { return clamp_ms(clock->wall_ms()); }
};

DiagnosticsService::DiagnosticsService(DiagnosticsServiceParts parts)
    : parts_(std::move(parts)), state_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State, which only this file
// has.
DiagnosticsService::~DiagnosticsService() = default;

Status DiagnosticsService::start(service::ServiceContext& context) {
  // All three requirements are checked before anything is stored, so a refused start leaves the
  // context null.
  if (!parts_.source) return Error("service diagnostics needs the program's diagnostics source");
  if (!context.settings) return Error("service diagnostics needs the settings");
  if (!context.clock) return Error("service diagnostics needs the clock");
  state_->context = &context;
  state_->settings = context.settings;
  state_->clock = context.clock;
  // The account service is optional. Without it the built-in base stays empty and the last
  // fallback for a server yields nothing.
  if (auto account = context.need<account::AccountService>(name(), "account"); account.ok())
    state_->build_account_base = (*account)->build_base();
  // Injected counters win over the context's, and a new set is the last resort. The pointer must
  // not stay null, since building a snapshot dereferences it.
  if (!parts_.reliability) parts_.reliability = context.reliability;
  if (!parts_.reliability) parts_.reliability = std::make_shared<ReliabilityCounters>();
  // May remain null; network_health then answers with an empty list.
  if (!parts_.network) parts_.network = context.tcp;
  // Takes its own copy of the HTTP client and does not capture the service. The result is
  // discarded, so a failed event goes unnoticed here.
  events_ = std::make_unique<TelemetryEvents>([http = parts_.http](const std::string& base, json::Value body) {
    api::ApiRequest req;
    req.path = "/ping";
    req.body = api::ApiBody::json(std::move(body));
    (void)api::api_send(api::api_client_new(base, http), req);
  });
  // Telemetry is not essential: with no threads, or if the sender fails to start, the service
  // still starts, with at most a warning.
  if (context.threads)
    if (auto started = events_->start(*context.threads); !started.ok())
      context.log_line("warn: telemetry events: " + started.error().to_string());
  return {};
}

void DiagnosticsService::stop() {
  // Null when start was never called or was refused.
  if (events_) events_->stop();
}

void DiagnosticsService::telemetry_record_event(std::string_view event, std::string_view detail) {
  if (!events_ || !state_->settings) return;
  const auto config = state_->settings->snapshot();
  // Needs both the user's switch and a pair that the filter accepts; otherwise no body is built.
  if (!config->telemetry_enabled || !telemetry_event_allowed(event, detail)) return;
  const std::string base = diagnostics_upload_base(config->telemetry_server, *config, state_->build_account_base);
  if (base.empty()) return;  // nowhere to send it
  // The ping's fields and the pair; never a credential.
  json::Object body{{"tid", config->telemetry_id}, {"version", parts_.version},    {"os", kPlatform}, {"arch", kArch},
                    {"event", std::string(event)}, {"detail", std::string(detail)}};
  // The server is resolved for each event, so a changed setting applies from the next one on.
  events_->post(base, json::Value(std::move(body)));
}

std::optional<mesh::PeerSyncSummary> DiagnosticsService::device_health() { return parts_.source->device_health(); }

std::vector<HealthCheck> DiagnosticsService::network_health() {
  const auto lan = parts_.source->lan();
  // Without LAN data, a network or threads there is nothing to test with, and the empty list is
  // not an error.
  if (!lan || !parts_.network || !state_->context->threads) return {};
  const auto health = parts_.source->device_health();
  std::vector<NetcheckTarget> targets;
  for (const auto& peer : lan->peers) {
    if (targets.size() == kNetcheckPeersMost) break;
    NetcheckTarget t{peer.name, peer.addresses, std::nullopt};
    if (health) {
      // Looks among the current rows first, then among the gone ones, and stops at the first
      // match. A peer found in neither is still tested, only without a sync status.
      for (const auto* list : {&health->rows, &health->gone}) {
        const auto it = std::find_if(list->begin(), list->end(),
                                     [&](const mesh::PeerPresence& r) { return r.device_id == peer.device_id; });
        if (it == list->end()) continue;
        t.sync_status.emplace(std::string(json::enum_word(it->delivery)), it->waiting);
        break;
      }
    }
    targets.push_back(std::move(t));
  }
  // Holds the calling thread until the checks finish, which is why the command is registered as
  // async.
  return network_health_blocking(*parts_.network, *state_->context->threads, targets, lan->port, *state_->clock);
}

// The record as the diagnostics page shows it: the source's values, then what this service holds.
static DiagnosticsSnapshot snapshot_of(DiagnosticsSource& source, const DiagnosticsServiceParts& parts,
                                       const settings::AppConfig& config) {
  DiagnosticsSnapshot d = source.snapshot();
  d.app_version = parts.version;
  d.os_version = os_text();
  d.recent_errors = source.recent_problems();
  // Drops counters the source may have filled in, so that the list holds just this service's own
  // and none twice.
  d.reliability.clear();
  for (const auto& c : parts.reliability->snapshot()) d.reliability.push_back({std::string(c.name), c.value});
  if (auto crash = source.previous_crash()) {
    d.crash_last_run = crash->message;
    d.crash_backtrace = crash->backtrace;
  }
  d.auto_send_reports = config.auto_send_reports;
  return d;
}

// Gathers the parts into a SupportReport, scrubs it and encodes it. Errors carry the context
// "report_preview", so callers serving another command put their own name in.
commands::CmdResult<std::string> DiagnosticsService::report_json(std::string_view note, std::string_view kind,
                                                                 bool pretty) {
  auto parsed = report_kind_parse(kind);
  if (!parsed.ok()) return commands::command_error_internal("report_preview", parsed.error().message());
  State& s = *state_;
  // The install id is made once and kept; a report without one still goes.
  if (s.settings->snapshot()->telemetry_id.empty()) {
    if (auto made = settings::telemetry_id_generate(); made.ok()) {
      // The id is tested again inside the change because another caller may have set one since the
      // test above; the first id stays and this one is dropped.
      const Status saved = s.settings->change([&](settings::AppConfig& c) {
        if (c.telemetry_id.empty()) c.telemetry_id = *made;
      });
      if (!saved.ok()) s.log("warn: report: could not persist the install id");
    }
  }
  // Copied after the id step so that it includes a newly made id.
  const settings::AppConfig config = s.settings->copy();
  SupportReport r;
  r.install_id = config.telemetry_id;
  r.version = parts_.version;
  r.platform = std::string(kPlatform);
  r.os = os_text();
  r.kind = *parsed;
  r.note = std::string(note);
  // Reduced before it enters the report, so the scrubbing below only meets what is left of the
  // diagnostics.
  r.diagnostics = report_diagnostics_reduce(diagnostics_to_json(snapshot_of(*parts_.source, parts_, config)));
  r.log = parts_.source->log_tail(kReportLogBytes);
  const auto home = parts_.source->home();
  const ReportScrubber scrubber = report_scrub_terms_collect(config, home, parts_.source->peer_names());
  // Must stay the last step before encoding: the note, the log and the diagnostics are all in
  // place by now, and a field filled in later would go out unscrubbed.
  r = report_sanitize(scrubber, std::move(r), report_user_profile_terms(home));
  auto text = json::record_encode_checked(r, pretty);
  if (!text.ok()) return commands::command_error_internal("report_preview", text.error().message());
  return std::move(text).value();
}

// log_sent is false for automatic reports, which write their own log line.
commands::CmdResult<std::string> DiagnosticsService::send_report(std::string_view note, std::string_view kind,
                                                                 bool log_sent) {
  auto parsed = report_kind_parse(kind);
  if (!parsed.ok()) return commands::command_error_internal("send_report", parsed.error().message());
  const settings::AppConfig config = state_->settings->copy();
  const std::string base = diagnostics_upload_base(config.report_server, config, state_->build_account_base);
  // Nowhere to send it is a setting, not a network fault: retrying cannot help.
  if (base.empty()) return send_report_no_server();
  auto body = report_json(note, *parsed, false);
  if (!body.ok()) {
    commands::CmdError e = body.error();
    // Renames the error so that the page sees the command it called.
    e.context = "send_report";
    return e;
  }
  // Decodes the text report_json produced, so the upload starts from the scrubbed form and not
  // from separately gathered data.
  auto report = json::record_decode<SupportReport>(body.value());
  // Starts as an error, so a failed decode takes the same exit as a failed upload.
  Result<std::string> id = Error("the report did not decode");
  if (report.ok()) id = api_report(api::api_client_new(base, parts_.http), *report);
  if (!id.ok()) return send_report_error(id.error(), report_service_domain(base));
  if (log_sent) state_->log(fmt::format("report sent: {} ({})", *id, *parsed));
  return std::move(id).value();
}

std::optional<std::string> DiagnosticsService::crash_notice() {
  // Once dismissed, the notice stays away even though the source still holds the crash.
  if (crash_dismissed_.load()) return std::nullopt;
  const auto crash = parts_.source->previous_crash();
  if (!crash) return std::nullopt;
  return "Just so you know: Kestralon closed unexpectedly last time (version " + crash->version +
         ").\nEverything is working now. Sending a crash report helps us find out why; nothing else to do.";
}

// Sends at most one report per hour, and only if something new happened. It returns quietly when
// the service is not started, the user has not opted in, no server is set or nothing is due.
void DiagnosticsService::report_send_automatic() {
  State& s = *state_;
  if (!s.context) return;
  const std::uint64_t now = s.now_ms();
  const auto config = s.settings->snapshot();
  if (!config->auto_send_reports) return;
  // Without a report server there is nothing to send a report to: none is built.
  if (diagnostics_upload_base(config->report_server, *config, s.build_account_base).empty()) return;
  const auto crash = parts_.source->previous_crash();
  // A crash at 5000 with the last attempt at 4000 is pending. The attempt then records the current
  // time, so the same crash does not trigger another.
  const bool crash_pending = crash && crash->at_ms > config->last_auto_report_ms;
  const auto problems = parts_.source->recent_problems();
  const std::uint64_t n = problems.size();
  // Due when the list has grown, a crash is pending, or the newest problem is later than the last
  // attempt. The third test catches new problems in a list that did not get longer; entries run
  // oldest first, so back() is the newest, and n > 0 guards it.
  const bool due = n > problems_seen_.load() || crash_pending ||
                   (n > 0 && config->last_auto_report_ms != 0 && problems.back().at_ms > config->last_auto_report_ms);
  // A clock set back gives 0 rather than a wrapped difference, so the report waits. With no
  // earlier attempt the elapsed time is the whole clock value.
  const std::uint64_t elapsed = now > config->last_auto_report_ms ? now - config->last_auto_report_ms : 0;
  if (!due || elapsed < kAutoReportGapMs) return;
  const std::string kind = crash_pending ? "crash" : "auto";
  auto id = send_report("", kind, false);
  if (id.ok())
    s.log(fmt::format("automatic report sent: {} ({})", id.value(), kind));
  else
    s.log(fmt::format("warn: automatic report failed ({})", kind));
  // Stored after failures too, so an unreachable server is tried once per gap and not on every
  // call. Returns above leave the count alone, so problems arriving within the gap stay due.
  problems_seen_.store(n);
  if (!s.settings->change([now](settings::AppConfig& c) { c.last_auto_report_ms = now; }).ok())
    s.log("warn: automatic report: saving the config failed");
}

void DiagnosticsService::telemetry_ping() {
  State& s = *state_;
  if (!s.context) return;
  const std::uint64_t now = s.now_ms() / 1000;
  const auto config = s.settings->snapshot();
  if (!config->telemetry_enabled) return;
  const std::uint64_t elapsed = now > config->telemetry_last_ping ? now - config->telemetry_last_ping : 0;
  // Both conditions must hold to skip. With 50,000 seconds since the last ping nothing is sent,
  // unless the version has changed, in which case it goes out at once.
  if (elapsed < kPingGapSeconds && config->telemetry_last_version == parts_.version) return;
  const std::string base = diagnostics_upload_base(config->telemetry_server, *config, s.build_account_base);
  if (base.empty()) return;  // nowhere to send it: nothing is sent, nothing is recorded
  // Anonymous: the random install id, the version and the platform, and never a credential.
  json::Object body{{"tid", config->telemetry_id}, {"version", parts_.version}, {"os", kPlatform}, {"arch", kArch}};
  api::ApiRequest req;
  req.path = "/ping";
  req.body = api::ApiBody::json(json::Value(std::move(body)));
  if (!api::api_send(api::api_client_new(base, parts_.http), req).ok())
    s.log("warn: telemetry ping failed; retrying in 24h");
  const std::string version = parts_.version;
  // Recorded whether or not the ping got through, which gives the day's wait promised in the
  // warning. The time is the one read before sending.
  if (!s.settings
           ->change([&](settings::AppConfig& c) {
             c.telemetry_last_ping = now;
             c.telemetry_last_version = version;
           })
           .ok())
    s.log("warn: telemetry: saving config failed");
}

// The handlers capture this and use what start stored, so they may run only after a successful
// start and while the service exists. Those that reach the network are async; the others are sync.
std::vector<commands::CommandEntry> DiagnosticsService::commands() {
  using commands::CmdResult;
  using commands::CmdStatus;
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>("network_health", kAsync, [this](const CommandNoArgs&) {
    return CmdResult<std::vector<HealthCheck>>(network_health());
  }));
  t.push_back(command_entry<CommandNoArgs>("device_health", kSync, [this](const CommandNoArgs&) {
    return CmdResult<std::optional<mesh::PeerSyncSummary>>(device_health());
  }));
  t.push_back(command_entry<CommandNoArgs>("diagnostics", kSync, [this](const CommandNoArgs&) {
    // Gives the page the full record; reducing and scrubbing happen only in report_json.
    return CmdResult<DiagnosticsSnapshot>(snapshot_of(*parts_.source, parts_, state_->settings->copy()));
  }));
  t.push_back(
      command_entry<ReportArgs>("report_preview", kSync, [this](const ReportArgs& a) -> CmdResult<ReportPreview> {
        auto pretty = report_json(a.note, a.kind, true);
        if (!pretty.ok()) return pretty.error();
        auto compact = json::parse(pretty.value());
        ReportPreview p;
        p.text = std::move(pretty).value();
        // The text is indented for reading, but the upload is built from the compact form, so the
        // size is measured on a compact rewrite. If parsing fails, the size of the shown text
        // stands in.
        p.bytes = compact.ok() ? json::write(*compact).size() : p.text.size();
        p.kind = json::enum_from_word<ReportKind>(a.kind).value_or(ReportKind::kManual);
        const settings::AppConfig config = state_->settings->copy();
        const std::string base = diagnostics_upload_base(config.report_server, config, state_->build_account_base);
        // Left unset without a server, so the page can tell that sending is impossible.
        if (!base.empty()) p.destination = report_service_domain(base);
        return p;
      }));
  // Off the commands thread: the build and the upload may take the client's whole time-out.
  t.push_back(command_entry<ReportArgs>("send_report", kAsync,
                                        [this](const ReportArgs& a) { return send_report(a.note, a.kind); }));
  t.push_back(command_entry<CommandNoArgs>("crash_notice", kSync, [this](const CommandNoArgs&) {
    return CmdResult<std::optional<std::string>>(crash_notice());
  }));
  t.push_back(command_entry<CommandNoArgs>("dismiss_crash_notice", kSync, [this](const CommandNoArgs&) -> CmdStatus {
    dismiss_crash_notice();
    return std::monostate{};
  }));
  t.push_back(command_entry<OnArgs>("set_auto_send_reports", kSync, [this](const OnArgs& a) -> CmdStatus {
    // On failure the command reports the error and skips the log line, so the log shows only
    // changes that were accepted.
    const Status st = state_->settings->change_saved([&](settings::AppConfig& c) { c.auto_send_reports = a.on; });
    if (!st.ok()) return commands::command_error("set_auto_send_reports", st.error());
    state_->log(fmt::format("automatic diagnostics reports: {}", a.on));
    return std::monostate{};
  }));
  t.push_back(command_entry<EnabledArgs>("set_telemetry_enabled", kSync, [this](const EnabledArgs& a) -> CmdStatus {
    const Status st = state_->settings->change_saved([&](settings::AppConfig& c) { c.telemetry_enabled = a.enabled; });
    if (!st.ok()) return commands::command_error("set_telemetry_enabled", st.error());
    state_->log(fmt::format("telemetry_enabled = {}", a.enabled));
    return std::monostate{};
  }));
  t.push_back(command_entry<CommandNoArgs>("copy_diagnostics", kSync, [this](const CommandNoArgs&) -> CmdStatus {
    // Goes through the report builder so that the clipboard gets the reduced and scrubbed
    // diagnostics, not the page's full record.
    auto report = report_json("", "manual", false);
    if (!report.ok()) {
      commands::CmdError e = report.error();
      e.context = "copy_diagnostics";
      return e;
    }
    auto value = json::parse(report.value());
    // Points into value, which must live until the text is written. If parsing fails or the key is
    // absent, an empty object is copied.
    const json::Value* diagnostics = value.ok() ? value->find("diagnostics") : nullptr;
    const std::string text = diagnostics ? json::write_pretty(*diagnostics) : std::string("{}");
    if (Status put = parts_.source->clipboard_put(text); !put.ok())
      return commands::command_error_internal("copy_diagnostics",
                                              "could not write to the system clipboard: " + put.error().message());
    return std::monostate{};
  }));
  return t;
}

}  // namespace kst::desktop::diagnostics
