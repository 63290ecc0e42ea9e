#include "desktop/web/web_service.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/pairing/lan_preferred_address.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/web/web_page.hpp"

namespace kst::desktop::web {
namespace {

namespace kw = ::kst::web;
using commands::CmdResult;
using commands::CmdStatus;

struct WebIdArgs {
  std::string id;
};
json::RecordSpec kst_record(const WebIdArgs*) { return json::record("WebIdArgs", json::field("id", &WebIdArgs::id)); }

struct WebModeArgs {
  std::string mode;
};
json::RecordSpec kst_record(const WebModeArgs*) {
  return json::record("WebModeArgs", json::field("mode", &WebModeArgs::mode));
}

struct WebTextArgs {
  std::string text;
};
json::RecordSpec kst_record(const WebTextArgs*) {
  return json::record("WebTextArgs", json::field("text", &WebTextArgs::text));
}

kw::WebPermission permission_of(std::string_view mode) {
  return mode == "read_add" ? kw::WebPermission::kReadAdd : kw::WebPermission::kReadOnly;
}

kw::WebStatusReply reply_of(kw::WebStatus s) {
  kw::WebStatusReply r;
  static_cast<kw::WebStatus&>(r) = std::move(s);
  r.firewall_hint = false;
  return r;
}

// The sync loop that runs now, whichever start of the engine it belongs to.
class CurrentLoop final : public history::HistoryLoop {
 public:
  explicit CurrentLoop(std::shared_ptr<history::HistoryLoopSlot> slot) : slot_(std::move(slot)) {}
  bool post(history::HistoryLoopRequest request) override {
    std::shared_ptr<history::HistoryLoop> loop = *slot_->lock();
    return loop && loop->post(std::move(request));
  }

 private:
  std::shared_ptr<history::HistoryLoopSlot> slot_;
};

// The history's changes, forwarded to the browsers while web access runs.
class ClipEventsBridge final : public history::WebClipEvents {
 public:
  ClipEventsBridge(WebManager& manager, std::shared_ptr<WebDeviceNames> names)
      : manager_(manager), names_(std::move(names)) {}
  bool running() override { return manager_.running(); }
  void added(history::WebClipItem item) override {
    // The list holds device ids; browsers see the names, as in the listing.
    {
      auto names = names_->lock();
      if (auto it = names->find(item.device); it != names->end()) item.device = it->second;
    }
    manager_.publish_clip_added(std::move(item));
  }
  void removed(const std::string& name) override { manager_.publish_clip_removed(name); }
  void pinned(const std::string& name, bool pinned) override { manager_.publish_clip_pinned(name, pinned); }
  void resync() override { manager_.publish_resync(); }

 private:
  WebManager& manager_;
  std::shared_ptr<WebDeviceNames> names_;
};

// The reader learns that web access stopped through the last session's end; `all_ended` lets go
// of the hold then.
class ManagerOwnerEvents final : public WebOwnerEventSource {
 public:
  ManagerOwnerEvents(WebManager& manager, std::function<void()> all_ended)
      : manager_(manager),
        events_(manager.owner_subscribe()),
        gate_(std::make_shared<WebRunningGate>()),
        all_ended_(std::move(all_ended)) {}
  std::shared_ptr<WebRunningGate> running_gate() override { return gate_; }
  std::optional<kw::WebOwnerEvent> try_next() override {
    auto next = events_->poll();
    if (next.lagged && !next.item) return kw::WebOwnerEvent{};  // kChanged
    if (next.item && next.item->kind == kw::WebOwnerEventKind::kAllEnded) all_ended_();
    return std::move(next.item);
  }
  bool running() override { return manager_.running(); }
  std::string status_json() override { return json::record_encode(manager_.status()); }
  std::vector<std::string> take_pending_log_lines() override { return manager_.take_log_lines(); }

 private:
  WebManager& manager_;
  std::shared_ptr<kw::WebEventHub::OwnerReceiver> events_;
  std::shared_ptr<WebRunningGate> gate_;
  std::function<void()> all_ended_;
};

}  // namespace

WebService::WebService(WebServiceParts parts) : parts_(std::move(parts)) {}

WebService::~WebService() { stop(); }

void WebService::keep_awake_release() {
  std::optional<service::KeepAwakeHandle> released;
  auto slot = keep_awake_.lock();
  released = std::exchange(*slot, std::nullopt);
}

bool WebService::keeps_awake() const { return keep_awake_.lock()->has_value(); }

void WebService::log(std::string_view line) const {
  if (context_)
    context_->log_line(line);
  else
    kst::log_line(line);
}

Status WebService::start(service::ServiceContext& context) {
  if (!context.settings || !context.clock) return Error("web access needs the settings and the clock");
  context_ = &context;
  settings_ = context.settings;
  // Without the history the page runs, with no clips to show.
  if (auto h = context.need<history::HistoryService>("web", "history"); h.ok()) history_ = *h;
  WebManagerOptions o;
  o.addresses = parts_.addresses;
  if (!o.addresses && context.interfaces)
    o.addresses = [interfaces = context.interfaces] { return pairing::lan_preferred_address(*interfaces); };
  o.guard = context.guard;
  o.page = parts_.page ? *parts_.page : web_page_files();
  o.reliability = parts_.reliability ? parts_.reliability : context.reliability;
  o.recent_problem = parts_.recent_problem ? parts_.recent_problem : context.recent_problem;
  manager_ = std::make_unique<WebManager>(*context.clock, std::move(o));
  clip_events_ = std::make_shared<ClipEventsBridge>(*manager_, device_names_);
  if (history_) *history_->shared().web_events.lock() = clip_events_;
  // An end the reader takes late belongs to a run before the one a new start may have begun since,
  // whose hold stays.
  owner_events_ = std::make_shared<ManagerOwnerEvents>(*manager_, [this] {
    std::lock_guard guard(start_m_);
    if (!manager_->running()) keep_awake_release();
  });
  if (context.threads) {
    watch_stop_ = false;
    auto t = context.threads->start(platform::ThreadSpec{"kestralon-web-addr", 0}, [this] {
      if (context_->guard)
        context_->guard("kestralon-web-addr", [this] { watch_addresses(); });
      else
        watch_addresses();
    });
    if (t) watcher_ = std::move(*t);
  }
  return {};
}

void WebService::stop() {
  {
    std::lock_guard l(watch_m_);
    watch_stop_ = true;
  }
  watch_cv_.notify_all();
  if (watcher_) {
    watcher_->join();
    watcher_.reset();
  }
  if (history_) {
    auto slot = history_->shared().web_events.lock();
    if (*slot == clip_events_) *slot = nullptr;
  }
  // The history service stops after this one and may be gone by a later stop (the destructor's).
  history_ = nullptr;
  if (manager_) manager_->stop();
  keep_awake_release();
  if (auto gate = owner_events_ ? owner_events_->running_gate() : nullptr) gate->set_running(false);
}

void WebService::wake_watcher() {
  // Taking the lock after the change means the watcher either sees it before it sleeps or is
  // asleep when the notice comes.
  { const std::lock_guard l(watch_m_); }
  watch_cv_.notify_all();
}

void WebService::watch_addresses() {
  std::unique_lock l(watch_m_);
  while (!watch_stop_) {
    // Looks only while web access runs: the first look comes one interval after it went on.
    // While it is off the thread sleeps until web_start wakes it, with no timer.
    if (!manager_->running()) {
      watch_cv_.wait(l, [this] { return watch_stop_ || manager_->running(); });
      continue;
    }
    if (watch_cv_.wait_for(l, parts_.address_every, [this] { return watch_stop_ || !manager_->running(); })) continue;
    l.unlock();
    manager_->refresh_addresses();
    l.lock();
  }
}

std::shared_ptr<WebOwnerEventSource> WebService::owner_events() { return owner_events_; }

CmdResult<kw::WebStatusReply> WebService::web_status() { return reply_of(manager_->status()); }

CmdResult<kw::WebStatusReply> WebService::web_start() {
  std::lock_guard guard(start_m_);
  const settings::SettingsStore::Snapshot config = settings_->snapshot();
  WebStartConfig c;
  c.device_name = settings::device_display_name(*config);
  c.version = parts_.version;
  c.permission = permission_of(config->web_permission);
  c.max_upload_bytes = config->max_clip_bytes;
  c.port_first = parts_.port_first;
  c.port_last = parts_.port_last;
  // The machine's responder, from the context; none or an error: web access starts without one.
  if (const std::shared_ptr<service::SharedMdnsResponder> mdns = context_->mdns) {
    auto responder = mdns->get();
    if (responder)
      c.advertiser = web_mdns_advertiser(std::move(*responder));
    else
      log("web: no mdns advertiser: " + responder.error().message());
  }
  // Clips only while the sync loop runs: it stores what a browser adds and holds the keys.
  if (history_ && history_->history_db() && *history_->loop_handle()->lock()) {
    history::WebClipSourceParts sp;
    sp.history_db = *history_->history_db();
    sp.device_name = c.device_name;
    sp.shared = history_->shared_handle();
    sp.engine = history_->engine_handle();
    sp.device_names = history::web_device_names(config->trusted_devices);
    sp.device_names[config->device_id] = c.device_name;
    *device_names_->lock() = sp.device_names;
    sp.sender = std::make_shared<CurrentLoop>(history_->loop_handle());
    c.source = std::make_shared<history::DesktopWebClipSource>(std::move(sp), *context_->clock);
  }
  auto started = manager_->start(std::move(c));
  wake_watcher();
  if (!started) return commands::command_error_from_web("web_start", web_error_shown(started.error()));
  std::optional<service::KeepAwakeHandle> hold;
  if (context_->keep_awake) hold = context_->keep_awake->hold(kKeepAwakeWebReason);
  const bool held = hold.has_value();
  {
    std::optional<service::KeepAwakeHandle> previous;
    auto slot = keep_awake_.lock();
    previous = std::exchange(*slot, std::move(hold));
  }
  if (!held) log("web: on, but this computer may still sleep");
  // Without multicast DNS there is no local host name to give, only the addresses.
  const std::string host = started->host.value_or("");
  log(host.empty()
          ? fmt::format("web: on, port {}, reached by address only (no local host name)", started->port.value_or(0))
          : fmt::format("web: on, port {}, host {}", started->port.value_or(0), host));
  if (auto gate = owner_events_->running_gate()) gate->set_running(true);
  return reply_of(std::move(*started));
}

CmdStatus WebService::web_stop() {
  std::lock_guard guard(start_m_);
  manager_->stop();
  wake_watcher();
  keep_awake_release();
  log("web: off");
  return commands::cmd_ok();
}

void WebService::access_stop() {
  if (!manager_) return;
  {
    std::lock_guard guard(start_m_);
    manager_->stop();
    keep_awake_release();
  }
  wake_watcher();
}

CmdResult<std::vector<kw::WebSessionInfo>> WebService::web_sessions() { return manager_->sessions(); }

CmdResult<bool> WebService::web_disconnect(std::string_view id) {
  const bool ended = manager_->disconnect(id);
  if (ended) log("web: session disconnected by owner");
  return ended;
}

CmdResult<std::uint32_t> WebService::web_disconnect_all() {
  const std::uint64_t n = manager_->disconnect_all();
  if (n > 0) log(fmt::format("web: {} session(s) disconnected by owner", n));
  return static_cast<std::uint32_t>(n);
}

CmdResult<std::string> WebService::web_regenerate_code() {
  auto code = manager_->regenerate_code();
  if (!code) return commands::command_error_from_web("web_regenerate_code", web_error_shown(code.error()));
  log("web: code regenerated");
  return std::move(*code);
}

CmdStatus WebService::web_set_permission(const std::string& mode) {
  // Saved first: the running server and the record in memory change only once the file has it.
  Status saved = settings_->change_saved([&mode](settings::AppConfig& c) { c.web_permission = mode; });
  if (!saved) return commands::command_error("web_set_permission", saved.error());
  manager_->set_permission(permission_of(mode));
  log("web: permission changed");
  return commands::cmd_ok();
}

CmdStatus WebService::web_copy_text(const std::string& text) {
  if (text.empty()) return commands::cmd_ok();
  // The program's own clipboard write, which the sync loop does not take for a clip.
  if (!context_->own_copy) return commands::command_error_internal("web_copy_text", "no clipboard");
  if (Status st = context_->own_copy(text); !st)
    return commands::command_error_internal("web_copy_text",
                                            "could not write to the system clipboard: " + st.error().to_string());
  return commands::cmd_ok();
}

std::vector<commands::CommandEntry> WebService::commands() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  WebService* s = this;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>("web_status", kSync, [s](const CommandNoArgs&) { return s->web_status(); }));
  // Binding, announcing and stopping the server take seconds: never on the window thread.
  t.push_back(command_entry<CommandNoArgs>("web_start", kAsync, [s](const CommandNoArgs&) { return s->web_start(); }));
  t.push_back(command_entry<CommandNoArgs>("web_stop", kAsync, [s](const CommandNoArgs&) { return s->web_stop(); }));
  t.push_back(
      command_entry<CommandNoArgs>("web_sessions", kSync, [s](const CommandNoArgs&) { return s->web_sessions(); }));
  t.push_back(
      command_entry<WebIdArgs>("web_disconnect", kSync, [s](const WebIdArgs& a) { return s->web_disconnect(a.id); }));
  t.push_back(command_entry<CommandNoArgs>("web_disconnect_all", kSync,
                                           [s](const CommandNoArgs&) { return s->web_disconnect_all(); }));
  t.push_back(command_entry<CommandNoArgs>("web_regenerate_code", kSync,
                                           [s](const CommandNoArgs&) { return s->web_regenerate_code(); }));
  t.push_back(command_entry<WebModeArgs>("web_set_permission", kSync,
                                         [s](const WebModeArgs& a) { return s->web_set_permission(a.mode); }));
  t.push_back(command_entry<WebTextArgs>("web_copy_text", kSync,
                                         [s](const WebTextArgs& a) { return s->web_copy_text(a.text); }));
  return t;
}

}  // namespace kst::desktop::web
