#pragma once
// A TCP proxy on 127.0.0.1 in front of a real server, for tests of how the program copes with a
// failing one. Each accepted connection is handled by the mode in force when it arrives: passed
// through, answered with an error status (500 unless `set_status` chose another; once its request
// head and body are read), closed at once, or held open without an answer until the proxy stops.
// `kEveryOther` alternates pass and that status by request, each request alone on its connection;
// `kRefuseMethods` answers that status to the methods `refuse_methods` named and passes the
// others, each request alone on its connection too. The proxy and its connection threads end with
// the value.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kst::test {

enum class ProxyMode : std::uint8_t { kPass, kServerError, kDrop, kHang, kEveryOther, kRefuseMethods };

class FlakyProxy {
 public:
  // nullptr when no loopback port could be bound.
  static std::unique_ptr<FlakyProxy> start(int upstream_port);
  ~FlakyProxy();
  FlakyProxy(const FlakyProxy&) = delete;
  FlakyProxy& operator=(const FlakyProxy&) = delete;

  int port() const { return port_; }
  void set_mode(ProxyMode m) { mode_.store(m); }
  // The status `kServerError` answers with (507, 403...).
  void set_status(int status) { status_.store(status); }
  // The methods `kRefuseMethods` refuses ("MOVE", "DELETE"...).
  void refuse_methods(std::vector<std::string> methods) {
    std::lock_guard l(m_);
    refused_methods_ = std::move(methods);
  }
  // What else `kRefuseMethods` refuses: any request whose head holds this text (a name in its
  // path or its Destination), as a server refuses one name it has no right to.
  void refuse_holding(std::string text) {
    std::lock_guard l(m_);
    refused_text_ = std::move(text);
  }
  // Connections that were refused in any way so far.
  std::uint64_t failed() const { return failed_.load(); }
  // Bytes passed from the server to the clients so far: what the client made the server send.
  std::uint64_t bytes_down() const { return bytes_down_.load(); }

 private:
  FlakyProxy() = default;
  void accept_loop();
  void serve(int client);
  void serve_one_request(int client, ProxyMode mode);
  bool refuses(const std::string& request);
  void answer_status(int client);

  int upstream_port_ = 0;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<ProxyMode> mode_{ProxyMode::kPass};
  std::atomic<int> status_{500};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> failed_{0}, accepted_{0}, bytes_down_{0};
  std::mutex m_;
  std::vector<std::string> refused_methods_;
  std::string refused_text_;
  // Connection threads, each with the flag it sets when done (joined as the next ones arrive).
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> connections_;
  std::thread acceptor_;
};

}  // namespace kst::test
