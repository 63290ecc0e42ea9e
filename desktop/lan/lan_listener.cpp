#include "desktop/lan/lan_listener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/base/accept_backoff.hpp"
#include "core/base/log.hpp"

namespace kst::desktop::lan {

using namespace std::chrono_literals;

namespace {
constexpr auto kLanSessionTimeout = 30s;
constexpr std::string_view kListenerLogComponent = "lan";
}  // namespace

struct LanListener::Connection {
  std::shared_ptr<platform::TcpStream> stream;
  std::unique_ptr<platform::ThreadHandle> thread;
  std::atomic<bool> finished{false};
  // Under connections_mutex_:
  std::string source;  // the remote IP address
  std::chrono::steady_clock::time_point accepted;
  bool waiting = true;  // in the pre-authentication pool: accepted, hello not completed
  std::string peer;     // once authenticated
};

LanListener::LanListener(platform::TcpNetwork& network, platform::ThreadLauncher& threads)
    : network_(network), threads_(threads) {}

LanListener::~LanListener() { stop(); }

Status LanListener::start(LanListenerConfig config) {
  config_ = std::move(config);
  auto bound = network_.listen_dual_stack(config_.port);
  if (!bound.ok()) {
    log_at(
        LogLevel::kWarn, kListenerLogComponent,
        fmt::format("lan: port {} unavailable ({}); falling back to ephemeral", config_.port, bound.error().message()));
    bound = network_.listen_dual_stack(0);
    if (!bound.ok()) return std::move(bound).error();
  }
  listener_ = std::move(*bound);
  port_ = listener_->port();
  log_at(LogLevel::kInfo, kListenerLogComponent, fmt::format("lan: listening on port {} as {}", port_, config_.own_id));
  stopping_ = false;
  KST_TRY(accept_thread_, threads_.start({"lan-accept", 0}, [this] { accept_loop(); }));
  return {};
}

bool LanListener::admit_pre_auth_locked(const std::string& source) {
  std::size_t waiting = 0, from_source = 0;
  Connection* oldest = nullptr;
  for (const auto& c : connections_) {
    if (!c->waiting || c->finished.load()) continue;
    ++waiting;
    if (c->source == source) ++from_source;
    if (!oldest || c->accepted < oldest->accepted) oldest = c.get();
  }
  if (from_source >= kPreAuthPerSourceMax) return false;
  if (waiting >= kPreAuthConnectionsMax && oldest) {
    oldest->waiting = false;  // out of the pool now; its thread ends at once
    oldest->stream->shutdown();
  }
  return true;
}

std::optional<std::chrono::steady_clock::time_point> LanListener::expire_pre_auth() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  std::lock_guard lock(connections_mutex_);
  for (const auto& c : connections_) {
    if (!c->waiting || c->finished.load()) continue;
    if (const auto due = c->accepted + config_.pre_auth_deadline; now < due) {
      next = next ? std::min(*next, due) : due;
      continue;
    }
    c->waiting = false;
    c->stream->shutdown();  // its read fails, and the session logs the failed handshake
  }
  return next;
}

bool LanListener::authenticated(Connection& conn, std::string_view peer) {
  std::lock_guard lock(connections_mutex_);
  if (!conn.waiting) return false;  // its deadline passed as the hello completed
  std::size_t sessions = 0;
  for (const auto& c : connections_)
    if (!c->waiting && !c->peer.empty() && !c->finished.load()) ++sessions;
  if (sessions >= kLiveConnectionsMax) {
    log_at(LogLevel::kInfo, kListenerLogComponent, fmt::format("lan: no session slot free for {}; closing", peer));
    return false;
  }
  conn.waiting = false;
  conn.peer = std::string(peer);
  return true;
}

void LanListener::accept_loop() {
  AcceptBackoff backoff("lan", kListenerLogComponent);
  while (!stopping_.load()) {
    reap_finished();
    // Asleep until a connection comes, one ends (its thread wakes the accept) or the oldest
    // unauthenticated one's deadline passes: an idle listener costs no wake-ups.
    const auto next_deadline = expire_pre_auth();
    auto wait = std::chrono::milliseconds(-1);
    if (next_deadline)
      wait = std::max(1ms,
                      std::chrono::ceil<std::chrono::milliseconds>(*next_deadline - std::chrono::steady_clock::now()));
    auto accepted = listener_->accept(wait);
    if (!accepted.ok()) {
      // The stop shut the socket down under this accept: that failure is the stop itself.
      if (stopping_.load()) break;
      listener_->pause(backoff.failed(accepted.error().message()));
      continue;
    }
    if (*accepted == nullptr) continue;
    backoff.succeeded();
    std::shared_ptr<platform::TcpStream> stream = std::move(*accepted);
    auto remote = stream->peer_address();
    if (!remote.ok()) continue;
    auto conn = std::make_shared<Connection>();
    conn->stream = stream;
    conn->source = remote->ip;
    conn->accepted = std::chrono::steady_clock::now();
    std::lock_guard lock(connections_mutex_);
    // Dropping the stream closes it: the peer sees the connection end.
    if (!admit_pre_auth_locked(conn->source)) continue;
    live_.fetch_add(1);
    auto thread = threads_.start({"lan-session", 0}, [this, conn] { serve(conn); });
    if (!thread.ok()) {
      live_.fetch_sub(1);
      continue;
    }
    conn->thread = std::move(*thread);
    connections_.push_back(std::move(conn));
  }
}

void LanListener::serve(const std::shared_ptr<Connection>& conn) {
  (void)conn->stream->set_timeouts(kLanSessionTimeout, kLanSessionTimeout);
  const kst::lan::HandshakeContext ctx{*config_.credentials, config_.own_id, config_.own_name,
                                       kst::lan::system_random_fill(), config_.pins.get()};
  static const kst::lan::RequestHandlers kNoHandlers;
  kst::lan::SessionBooks books = config_.books;
  books.admit = [this, conn](const kst::lan::PeerHello& peer) { return authenticated(*conn, peer.device); };
  auto pre = kst::lan::lan_session_serve(*conn->stream, ctx, config_.pre_auth, books,
                                         config_.handlers ? *config_.handlers : kNoHandlers);
  bool handed = false;
  if (pre && config_.on_pre_auth) {
    std::lock_guard lock(connections_mutex_);
    handed = conn->waiting;  // a request whose deadline passed is not handed on
    conn->waiting = false;
  }
  if (handed)
    config_.on_pre_auth(std::move(*pre), conn->stream);  // the feature keeps the connection open
  else
    conn->stream->shutdown();
  live_.fetch_sub(1);
  conn->finished = true;
  listener_->wake();  // the accept loop joins this thread now, not at the next connection
}

void LanListener::reap_finished() {
  std::vector<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(connections_mutex_);
    std::erase_if(connections_, [&](const std::shared_ptr<Connection>& c) {
      if (!c->finished.load()) return false;
      done.push_back(c);
      return true;
    });
  }
  for (auto& c : done) c->thread->join();
}

void LanListener::end_sessions(const std::vector<std::string>& ids) {
  std::lock_guard lock(connections_mutex_);
  for (const auto& c : connections_)
    if (!c->peer.empty() && std::find(ids.begin(), ids.end(), c->peer) != ids.end()) c->stream->shutdown();
}

void LanListener::stop() {
  if (!accept_thread_) return;
  stopping_ = true;
  listener_->shutdown();
  accept_thread_->join();
  accept_thread_.reset();
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(connections_mutex_);
    all.swap(connections_);
  }
  for (auto& c : all) c->stream->shutdown();
  for (auto& c : all) c->thread->join();
  listener_.reset();
}

}  // namespace kst::desktop::lan
