#include "desktop/lan/lan_listener.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/base/log.hpp"

namespace kst::desktop::lan {

using namespace std::chrono_literals;

namespace {
constexpr auto kLanAcceptWait = 100ms;
constexpr auto kLanSessionTimeout = 30s;
constexpr std::string_view kListenerLogComponent = "lan";
}  // namespace

struct LanListener::Connection {
  std::shared_ptr<platform::TcpStream> stream;
  std::unique_ptr<platform::ThreadHandle> thread;
  std::atomic<bool> finished{false};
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

void LanListener::accept_loop() {
  while (!stopping_.load()) {
    reap_finished();
    auto accepted = listener_->accept(kLanAcceptWait);
    if (!accepted.ok() || *accepted == nullptr) continue;  // accept failures are not worth a line
    std::shared_ptr<platform::TcpStream> stream = std::move(*accepted);
    if (live_.fetch_add(1) >= kLiveConnectionsMax) {
      live_.fetch_sub(1);
      continue;  // dropping the stream closes it: the peer sees the connection end
    }
    auto conn = std::make_shared<Connection>();
    conn->stream = stream;
    std::lock_guard lock(connections_mutex_);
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
  auto pre = kst::lan::lan_session_serve(*conn->stream, ctx, config_.pre_auth, config_.books,
                                         config_.handlers ? *config_.handlers : kNoHandlers);
  if (pre && config_.on_pre_auth)
    config_.on_pre_auth(std::move(*pre), conn->stream);  // the feature keeps the connection open
  else
    conn->stream->shutdown();
  live_.fetch_sub(1);
  conn->finished = true;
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
