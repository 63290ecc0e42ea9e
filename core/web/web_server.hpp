#pragma once
// The HTTP/1 server of web access: the port search, the listener, and one task per connection
// (10 s for each request head, 60 s without traffic, 16 KiB buffers, keep-alive, a graceful close
// at stop). Connections nobody has signed in on share a small pool of their own with a short idle
// time, and an idle one gives its slot to a newcomer, so strangers on the LAN cannot lock out a
// signed-in browser; with no slot to give, newcomers wait in the socket backlog. Everything runs
// on the server's own threads: "kestralon-web" and its workers run the I/O, and a small pool
// takes the handlers' blocking calls.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.hpp"
#include "core/web/web_shared.hpp"

namespace kst::web {

inline constexpr std::size_t kWebSlots = 32;           // connections with a signed-in session
inline constexpr std::size_t kWebAnonymousSlots = 16;  // connections nobody has signed in on (yet)
inline constexpr std::chrono::seconds kWebAnonymousIdle{5};
inline constexpr std::chrono::seconds kWebStreamWrite{5};  // one frame of an event stream
inline constexpr std::size_t kWebBufferBytes = 16384;
inline constexpr std::chrono::seconds kWebHeadTimeout{10};
inline constexpr std::chrono::seconds kWebIdleTimeout{60};
inline constexpr std::chrono::seconds kWebDrainWait{2};

struct WebBoundSet {
  std::vector<int> fds;  // one listening socket per address, in the order given; owned by the caller
  std::uint16_t port = 0;
};

// The first port of [first, last] that binds and listens (backlog 128) on every one of the
// addresses; a port in use or refused on any of them is skipped, any other failure ends the search.
Result<WebBoundSet> web_bind_port_range(const std::vector<boost::asio::ip::address>& addresses, std::uint16_t first,
                                        std::uint16_t last);

struct WebServerOptions {
  boost::asio::ip::address address = boost::asio::ip::address_v4::any();
  // When set, the server listens on each of these (one port for all) instead of `address`.
  std::vector<boost::asio::ip::address> addresses;
  std::uint16_t port_first = 7777;
  std::uint16_t port_last = 7877;
  unsigned io_threads = 2;
  unsigned blocking_threads = 4;  // the handlers' blocking calls (clip history, files)
  // Runs a named thread's body under the program's thread guard; none: the body runs bare.
  std::function<void(std::string_view label, const std::function<void()>& body)> guard;
  std::size_t slots = kWebSlots;
  std::size_t anonymous_slots = kWebAnonymousSlots;
  // An anonymous connection's wait for its next request head, and for a whole request body.
  std::chrono::milliseconds anonymous_idle = kWebAnonymousIdle;
  std::chrono::milliseconds stream_write = kWebStreamWrite;
  std::chrono::milliseconds idle_timeout = kWebIdleTimeout;
  std::chrono::milliseconds head_timeout = kWebHeadTimeout;
};

class WebServer {
 public:
  // Binds, starts the threads and waits for the listener's readiness. `shared->port` is set to
  // the port bound before any request can arrive.
  static Result<std::unique_ptr<WebServer>> start(std::shared_ptr<WebShared> shared, WebServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::uint16_t port() const;
  // The addresses listened on now.
  std::vector<std::string> listening();
  // Listens on exactly these addresses from now on, on the same port: new ones are bound, gone
  // ones closed (their open connections go on). The addresses that could not be bound, with why.
  std::vector<std::string> listen_on(const std::vector<boost::asio::ip::address>& addresses);
  // Ends the streams, stops accepting, lets answers in progress finish (up to 2 s) and joins.
  // False when the server had not wound down within that time and was cut off.
  bool stop();

  struct Impl;

 private:
  explicit WebServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kst::web
