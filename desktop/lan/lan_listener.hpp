#pragma once
// The LAN listener service: binds the LAN port on both IP families (falling back to a port the
// system chooses when it is taken), accepts connections on one thread and serves each on a thread
// of its own, at most 32 at once. stop() wakes every blocked thread by shutting its socket down and
// joins them all, so nothing of the listener outlives the service.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/lan/dispatch.hpp"
#include "core/lan/handshake.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::lan {

inline constexpr std::uint16_t kDefaultLanPort = 41952;
inline constexpr std::size_t kLiveConnectionsMax = 32;

struct LanListenerConfig {
  std::uint16_t port = kDefaultLanPort;
  std::string own_id;
  std::string own_name;
  std::shared_ptr<const kst::lan::HandshakeCredentials> credentials;
  std::shared_ptr<kst::lan::VersionPins> pins;  // may be empty
  std::shared_ptr<const kst::lan::RequestHandlers> handlers;
  kst::lan::SessionBooks books;
  std::vector<kst::lan::PreAuthKind> pre_auth;
  // Takes a recognised pre-authentication request with its connection; without it they are closed.
  std::function<void(kst::lan::PreAuthRequest, std::shared_ptr<platform::TcpStream>)> on_pre_auth;
};

class LanListener {
 public:
  LanListener(platform::TcpNetwork& network, platform::ThreadLauncher& threads);
  ~LanListener();
  LanListener(const LanListener&) = delete;
  LanListener& operator=(const LanListener&) = delete;

  // Binds and starts the accept thread; fails when no port could be bound or no thread started.
  Status start(LanListenerConfig config);
  // The port actually bound (0 before start).
  std::uint16_t port() const { return port_; }
  // Connections being served now.
  std::size_t live_connections() const { return live_.load(); }
  // Ends the accept loop and every session (their sockets are shut down), then joins them.
  void stop();

 private:
  struct Connection;
  void accept_loop();
  void serve(const std::shared_ptr<Connection>& conn);
  void reap_finished();

  platform::TcpNetwork& network_;
  platform::ThreadLauncher& threads_;
  LanListenerConfig config_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::unique_ptr<platform::ThreadHandle> accept_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> live_{0};
  std::uint16_t port_ = 0;
  std::mutex connections_mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace kst::desktop::lan
