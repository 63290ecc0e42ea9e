#include "desktop/web/web_manager.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include "core/json/record.hpp"
#include "core/web/web_answers.hpp"
#include "desktop/web/web_clip_routes.hpp"
#include "desktop/web/web_lan_addresses.hpp"

namespace kst::desktop::web {
namespace {

namespace kw = ::kst::web;

Error already_running(std::uint16_t port) {
  std::string text = fmt::format("web access is already running on port {}", port);
  return Error::of(kw::WebError{kw::WebErrorKind::kAlreadyRunning, text}, text);
}

Error not_running() {
  std::string text = "web access is not running";
  return Error::of(kw::WebError{kw::WebErrorKind::kNotRunning, text}, text);
}

std::vector<boost::asio::ip::address> parsed(const std::vector<std::string>& ips) {
  std::vector<boost::asio::ip::address> out;
  for (const auto& ip : ips) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(ip, ec);
    if (!ec) out.push_back(a);
  }
  return out;
}

// The addresses the server listens on: the LAN ones, and loopback at least.
std::vector<std::string> listen_ips(const std::vector<kw::WebAddress>& snapshot) {
  std::vector<std::string> out = kw::web_listen_ips(snapshot);
  if (std::find(out.begin(), out.end(), "127.0.0.1") == out.end()) out.push_back("127.0.0.1");
  return out;
}

bool same_addresses(const std::vector<kw::WebAddress>& a, const std::vector<kw::WebAddress>& b) { return a == b; }

std::vector<std::string> interface_ips(const std::vector<kw::WebAddress>& snapshot) {
  std::vector<std::string> out;
  for (const auto& a : kw::web_listen_ips(snapshot))
    if (a != "127.0.0.1") out.push_back(a);
  return out;
}

}  // namespace

struct WebManager::Run {
  std::shared_ptr<kw::WebShared> shared;
  std::unique_ptr<kw::WebServer> server;
  std::uint16_t port = 0;
  std::uint64_t started_at_ms = 0;
  std::uint64_t generation = 0;
  bool has_advertiser = false;
  std::unique_ptr<WebAdvertiser> advertiser;
  std::optional<AdvertiseRegistration> registration;
  AdvertiseInfo advertise_info;
};

std::string web_error_shown(const Error& e) {
  if (const auto* w = kw::web_error_of(e)) return w->text;
  return e.message();
}

WebManager::WebManager(const Clock& clock, WebManagerOptions options)
    : clock_(clock), options_(std::move(options)), hub_(std::make_shared<kw::WebEventHub>(clock)) {}

WebManager::~WebManager() { stop(); }

std::vector<kw::WebAddress> WebManager::snapshot(const AddressLister& lister) {
  if (lister) return web_addresses_from(lister());
  if (options_.addresses) return web_addresses_from(options_.addresses());
  return {};
}

void WebManager::record_error(const Error& e) {
  {
    std::lock_guard l(inner_);
    inner_state_.last_error = web_error_shown(e);
  }
  changes_->ring();
}

Result<kw::WebStatus> WebManager::start(WebStartConfig config) {
  std::unique_lock state(state_);
  if (run_) return already_running(run_->port);
  const std::vector<kw::WebAddress> addresses = snapshot(config.address_lister);
  auto code = kw::web_access_code_draw();
  if (!code) {
    Error e = kw::web_runtime_error("access code: " + code.error().message());
    record_error(e);
    return e;
  }
  auto made = kw::web_shared_new(clock_, hub_);
  if (!made) {
    Error e = kw::web_runtime_error("id key: " + made.error().message());
    record_error(e);
    return e;
  }
  std::shared_ptr<kw::WebShared> shared = std::move(*made);
  shared->device_name = config.device_name;
  shared->version = config.version;
  *shared->permission.lock() = config.permission;
  *shared->code.lock() = *code;
  // Without an advertiser no name is announced, so only the addresses are offered.
  *shared->allowed_hosts.lock() = kw::web_allowed_hosts(std::nullopt, addresses);
  shared->max_upload_bytes = config.max_upload_bytes;
  shared->auth_delay_scale = config.auth_delay_scale;
  shared->extra = std::make_shared<WebClipRoutes>(config.source);
  if (options_.reliability) shared->reliability = options_.reliability;
  kw::web_set_page_files(*shared, options_.page);

  kw::WebServerOptions so;
  so.addresses = parsed(listen_ips(addresses));
  so.port_first = config.port_first;
  so.port_last = config.port_last;
  so.io_threads = options_.io_threads;
  so.guard = options_.guard;
  auto server = kw::WebServer::start(shared, so);
  if (!server) {
    record_error(server.error());
    return std::move(server).error();
  }

  auto run = std::make_unique<Run>();
  run->shared = shared;
  run->port = (*server)->port();
  run->server = std::move(*server);
  run->generation = generation_.fetch_add(1) + 1;
  run->started_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(clock_.wall_ms(), 0));
  run->has_advertiser = config.advertiser != nullptr;
  run->advertise_info = AdvertiseInfo{kw::web_host_label(config.device_name), config.device_name, config.version,
                                      run->port, interface_ips(addresses)};
  const std::uint64_t generation = run->generation;
  const AdvertiseInfo info = run->advertise_info;
  run_ = std::move(run);
  {
    std::lock_guard l(inner_);
    inner_state_.device_name = config.device_name;
    inner_state_.permission = config.permission;
    inner_state_.interfaces = addresses;
    inner_state_.address_lister = config.address_lister;
  }
  hub_->set_enabled(true);
  starts_.fetch_add(1);
  shared->reliability->add(Reliability::kWebStarts);
  state.unlock();
  changes_->ring();

  std::optional<std::string> warning;
  std::optional<AdvertiseRegistration> registration;
  if (config.advertiser) {
    auto announced = config.advertiser->announce(info);
    if (announced)
      registration = std::move(*announced);
    else
      warning = "web access is on, but " + web_error_shown(announced.error());
  }

  state.lock();
  if (!run_ || run_->generation != generation) {
    state.unlock();
    if (config.advertiser) config.advertiser->withdraw();
    return status();
  }
  if (registration) *run_->shared->allowed_hosts.lock() = kw::web_allowed_hosts(registration->host, addresses);
  run_->advertiser = std::move(config.advertiser);
  run_->registration = registration;
  state.unlock();
  {
    std::lock_guard l(inner_);
    inner_state_.last_error = warning;
  }
  changes_->ring();  // the announced name, or the warning
  return status();
}

void WebManager::stop() {
  std::lock_guard state(state_);
  if (!run_) return;
  std::unique_ptr<Run> run = std::move(run_);
  if (run->advertiser) run->advertiser->withdraw();
  hub_->set_enabled(false);
  kw::WebShared& shared = *run->shared;
  kw::web_sessions_end_all(*shared.streams.lock(), "web access off");
  std::vector<std::string> ids;
  std::size_t n = 0;
  {
    auto table = shared.sessions.lock();
    for (const auto& s : kw::web_sessions_list(*table)) ids.push_back(s.id);
    n = table->by_token.size();
    table->by_token.clear();
  }
  if (n > 0) kw::web_queue_log_line(shared, fmt::format("web: {} session(s) ended (web access off)", n));
  for (const auto& id : ids)
    hub_->publish_owner(kw::WebOwnerEvent{kw::WebOwnerEventKind::kSessionEnded, id, {}, {}, "web access off"});
  hub_->publish_owner(kw::WebOwnerEvent{kw::WebOwnerEventKind::kAllEnded, {}, {}, {}, "web access off"});
  if (!run->server->stop() && options_.recent_problem)
    options_.recent_problem("web", "the web server thread did not finish within the stop timeout");
  *shared.code.lock() = std::nullopt;
  changes_->ring();
  std::lock_guard l(log_m_);
  for (auto& line : kw::web_take_log_lines(shared)) leftover_log_.push_back(std::move(line));
}

kw::WebStatus WebManager::status_locked(Run* run) {
  kw::WebStatus s;
  std::optional<std::string> code;
  if (run) {
    if (const auto c = *run->shared->code.lock()) code = kw::web_access_code_format(*c);
  }
  std::lock_guard l(inner_);
  s.device_name = inner_state_.device_name;
  // The page lists only addresses the server listens on; the one the IP link names (one a phone
  // can reach) is the preferred entry.
  for (const auto& a : inner_state_.interfaces)
    if (kw::web_address_servable(a)) s.addresses.push_back(a);
  s.permission = inner_state_.permission;
  s.last_error = inner_state_.last_error;
  if (!run) return s;
  s.enabled = true;
  s.port = run->port;
  if (run->has_advertiser && run->registration) s.host = run->registration->host;
  s.ip_url = kw::web_preferred_ip_url(s.addresses, run->port);
  for (auto& a : s.addresses) a.preferred = s.ip_url && *s.ip_url == kw::web_ip_url(a.ip, run->port);
  s.preferred_url =
      s.host ? std::optional<std::string>("http://" + *s.host + ":" + std::to_string(run->port)) : s.ip_url;
  s.code = code;
  {
    auto table = run->shared->sessions.lock();
    kw::web_sessions_expire(*table, run->shared->now_ms());
    s.sessions = static_cast<std::uint32_t>(table->by_token.size());
  }
  s.started_at_ms = run->started_at_ms;
  return s;
}

kw::WebStatus WebManager::status() {
  std::lock_guard state(state_);
  return status_locked(run_.get());
}

std::vector<kw::WebSessionInfo> WebManager::sessions() {
  std::lock_guard state(state_);
  if (!run_) return {};
  auto table = run_->shared->sessions.lock();
  kw::web_sessions_expire(*table, run_->shared->now_ms());
  return kw::web_sessions_list(*table);
}

bool WebManager::disconnect(std::string_view id) {
  std::lock_guard state(state_);
  if (!run_) return false;
  kw::WebShared& shared = *run_->shared;
  if (!kw::web_session_remove(*shared.sessions.lock(), id)) return false;
  kw::web_session_end_streams(*shared.streams.lock(), id, "disconnected");
  kw::web_queue_log_line(shared, fmt::format("web: session {} ended (disconnected)", id));
  hub_->publish_owner(kw::WebOwnerEvent{kw::WebOwnerEventKind::kSessionEnded, std::string(id), {}, {}, "disconnected"});
  changes_->ring();
  return true;
}

std::uint64_t WebManager::disconnect_all() {
  std::lock_guard state(state_);
  if (!run_) return 0;
  kw::WebShared& shared = *run_->shared;
  std::vector<std::string> ids;
  {
    auto table = shared.sessions.lock();
    for (const auto& s : kw::web_sessions_list(*table)) ids.push_back(s.id);
    table->by_token.clear();
  }
  if (!ids.empty()) {
    kw::web_sessions_end_all(*shared.streams.lock(), "disconnected");
    kw::web_queue_log_line(shared, fmt::format("web: {} session(s) ended (disconnect all)", ids.size()));
  }
  for (const auto& id : ids)
    hub_->publish_owner(kw::WebOwnerEvent{kw::WebOwnerEventKind::kSessionEnded, id, {}, {}, "disconnected"});
  if (!ids.empty()) changes_->ring();
  return ids.size();
}

Result<std::string> WebManager::regenerate_code() {
  std::lock_guard state(state_);
  if (!run_) return not_running();
  auto code = kw::web_access_code_draw();
  if (!code) return kw::web_runtime_error("access code: " + code.error().message());
  *run_->shared->code.lock() = *code;
  kw::web_auth_limiter_clear(*run_->shared->limiter.lock());
  changes_->ring();
  return kw::web_access_code_format(*code);
}

void WebManager::set_permission(kw::WebPermission permission) {
  {
    std::lock_guard state(state_);
    if (run_) *run_->shared->permission.lock() = permission;
    std::lock_guard l(inner_);
    inner_state_.permission = permission;
  }
  changes_->ring();
  kw::WebEvent e;
  e.kind = kw::WebEventKind::kPermission;
  e.permission = permission;
  publish_event(std::move(e));
}

void WebManager::publish_event(kw::WebEvent e) {
  if (!hub_->enabled()) return;
  hub_->publish(std::move(e));
}

void WebManager::publish_clip_added(history::WebClipItem item) {
  if (!hub_->enabled()) return;
  kw::WebEvent e;
  {
    std::lock_guard state(state_);
    if (!run_) return;
    e.kind = kw::WebEventKind::kClipAdded;
    e.id = kw::web_clip_id(*run_->shared->ids.lock(), item.id);
    item.id = e.id;
    e.item_json = json::record_encode(item);
  }
  publish_event(std::move(e));
}

void WebManager::publish_clip_removed(std::string_view clip_id) {
  if (!hub_->enabled()) return;
  kw::WebEvent e;
  {
    std::lock_guard state(state_);
    if (!run_) return;
    e.kind = kw::WebEventKind::kClipRemoved;
    e.id = kw::web_clip_id(*run_->shared->ids.lock(), clip_id);
  }
  publish_event(std::move(e));
}

void WebManager::publish_clip_pinned(std::string_view clip_id, bool pinned) {
  if (!hub_->enabled()) return;
  kw::WebEvent e;
  {
    std::lock_guard state(state_);
    if (!run_) return;
    e.kind = kw::WebEventKind::kClipPinned;
    e.id = kw::web_clip_id(*run_->shared->ids.lock(), clip_id);
    e.pinned = pinned;
  }
  publish_event(std::move(e));
}

void WebManager::publish_resync() {
  kw::WebEvent e;
  e.kind = kw::WebEventKind::kResync;
  publish_event(std::move(e));
}

std::vector<std::string> WebManager::status_urls() {
  const kw::WebStatus s = status();
  std::vector<std::string> out;
  if (!s.enabled || !s.port) return out;
  if (s.host) out.push_back("http://" + *s.host + ":" + std::to_string(*s.port));
  for (const auto& a : s.addresses) out.push_back(kw::web_ip_url(a.ip, *s.port));
  return out;
}

bool WebManager::refresh_addresses() {
  AddressLister lister;
  {
    std::lock_guard l(inner_);
    lister = inner_state_.address_lister;
  }
  const std::vector<kw::WebAddress> fresh = snapshot(lister);
  bool changed = false;
  {
    std::lock_guard state(state_);
    {
      std::lock_guard l(inner_);
      changed = !same_addresses(fresh, inner_state_.interfaces);
      inner_state_.interfaces = fresh;
    }
    if (changed && run_) {
      for (const auto& problem : run_->server->listen_on(parsed(listen_ips(fresh))))
        kw::web_queue_log_line(*run_->shared, "web: cannot listen on " + problem);
      run_->advertise_info.ips = interface_ips(fresh);
      std::optional<std::string> host = run_->registration ? std::optional(run_->registration->host) : std::nullopt;
      if (run_->advertiser) {
        auto updated = run_->advertiser->update(run_->advertise_info);
        if (!updated) {
          host.reset();
          run_->registration.reset();
          std::lock_guard l(inner_);
          inner_state_.last_error = "web access is on, but " + web_error_shown(updated.error());
        } else if (*updated) {
          host = (*updated)->host;
          run_->registration = **updated;
          std::lock_guard l(inner_);
          inner_state_.last_error.reset();
        }
      }
      // A name still announced stays allowed; only a failed advertisement drops it.
      *run_->shared->allowed_hosts.lock() = kw::web_allowed_hosts(host, fresh);
    }
  }
  if (changed) changes_->ring();
  if (changed && hub_->enabled()) {
    hub_->publish_owner(kw::WebOwnerEvent{kw::WebOwnerEventKind::kChanged, {}, {}, {}, {}});
    kw::WebEvent e;
    e.kind = kw::WebEventKind::kAddresses;
    e.urls = status_urls();
    publish_event(std::move(e));
  }
  return changed;
}

std::vector<std::string> WebManager::take_log_lines() {
  std::vector<std::string> out;
  {
    std::lock_guard l(log_m_);
    out.swap(leftover_log_);
  }
  std::shared_ptr<kw::WebShared> shared = run_shared();
  if (shared)
    for (auto& line : kw::web_take_log_lines(*shared)) out.push_back(std::move(line));
  return out;
}

std::shared_ptr<kw::WebShared> WebManager::run_shared() {
  std::lock_guard state(state_);
  return run_ ? run_->shared : nullptr;
}

}  // namespace kst::desktop::web
