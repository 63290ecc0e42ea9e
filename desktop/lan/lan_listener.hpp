#pragma once
// The LAN listener service: binds the LAN port on both IP families (falling back to a port the
// system chooses when it is taken), accepts connections on one thread and serves each on a thread
// of its own. stop() wakes every blocked thread by shutting its socket down and joins them all, so
// nothing of the listener outlives the service.
//
// A connection that has not authenticated yet is in a pool of its own, apart from the sessions:
// anyone on the network can open one, so none may hold a slot a member needs. It has one deadline
// for its whole handshake (not a time-out per read, which a byte now and then would keep off), one
// address holds at most a few at once, and when the pool is full the oldest gives way to the new.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/lan/dispatch.hpp"
#include "core/lan/handshake.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::lan {

inline constexpr std::uint16_t kDefaultLanPort = 41952;
// Authenticated sessions at once.
inline constexpr std::size_t kLiveConnectionsMax = 32;
// Connections before their hello completed: at once, and from one address.
inline constexpr std::size_t kPreAuthConnectionsMax = 16;
inline constexpr std::size_t kPreAuthPerSourceMax = 4;
inline constexpr std::chrono::seconds kPreAuthDeadline{10};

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
  // From the accept to the end of the hello (or of the pre-authentication request's frame).
  std::chrono::milliseconds pre_auth_deadline = kPreAuthDeadline;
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
  // Connections being served now, before and after their hello.
  std::size_t live_connections() const { return live_.load(); }
  // Shuts down the connections of these authenticated peers (their threads end on their own).
  void end_sessions(const std::vector<std::string>& ids);
  // Ends the accept loop and every session (their sockets are shut down), then joins them.
  void stop();

 private:
  struct Connection;
  void accept_loop();
  void serve(const std::shared_ptr<Connection>& conn);
  void reap_finished();
  // Whether a connection from `source` may wait for its hello; makes room by ending the oldest
  // waiting one when the pool is full. Under connections_mutex_.
  bool admit_pre_auth_locked(const std::string& source);
  // Ends the unauthenticated connections whose deadline passed; the nearest deadline left.
  std::optional<std::chrono::steady_clock::time_point> expire_pre_auth();
  // Moves the connection to the session pool; false when that is full.
  bool authenticated(Connection& conn, std::string_view peer);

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
