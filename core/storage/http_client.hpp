#pragma once
// The HTTP client under the WebDAV backend: libcurl behind a small RAII layer. One `HttpAgent` holds
// a share handle (connection cache, name lookups, TLS sessions) and a pool of idle easy handles, so
// copies of a client reuse connections and several threads can send at once. Every request has a
// deadline for the whole exchange and one for connecting, speaks only http and https, verifies the
// certificate and the host name, never follows a redirect, and keeps at most a given number of
// answer bytes (a longer answer is cut there and the transfer stopped).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::storage {

struct HttpOptions {
  std::chrono::milliseconds deadline{30'000};          // connecting, sending and reading the whole answer
  std::chrono::milliseconds connect_deadline{30'000};  // connecting alone
  std::string ca_file;  // the trust anchors (PEM) in place of the system's store; empty: the system's store
};

struct HttpRequest {
  std::string_view method;           // GET, HEAD, PUT, MKCOL, MOVE, DELETE, PROPFIND, LOCK, UNLOCK
  std::string url;                   // absolute, already percent-encoded
  std::vector<std::string> headers;  // "Name: value"; wiped after use (one carries the credentials)
  std::optional<ByteView> body;      // the request body, when the method sends one
  std::uint64_t answer_cap = 0;      // answer bytes kept for a 2xx status; bodies of other statuses are dropped
  // When set, a 2xx answer's body goes here piece by piece instead of into the response (no cap);
  // false stops the transfer, and the response comes back with `body_cut`.
  std::function<bool(ByteView)> body_sink;
  // Answer bytes kept for a status of 400 or above (the server's error text); 0 drops them. A longer
  // failure body is cut there and comes back with `body_cut`.
  std::uint64_t failure_cap = 0;
  // Never through a proxy from the environment (a request that carries credentials).
  bool no_environment_proxy = false;
};

struct HttpResponse {
  long status = 0;
  Bytes body;
  bool body_cut = false;             // more than `answer_cap` bytes arrived: `body` holds the first ones
  std::vector<std::string> headers;  // the final answer's header lines ("Name: value", no line end)
};

// The value of the first header named `name` (any case), trimmed; nullopt when there is none.
std::optional<std::string_view> http_header_value(const HttpResponse& response, std::string_view name);

// How a request failed when no usable answer came back.
enum class HttpFailureKind : std::uint8_t {
  kTransport,    // anything else before the answer's status (the client could not start, a protocol error)
  kUnreachable,  // the name did not resolve, or nothing took the connection
  kTimedOut,     // a deadline passed
  kDropped,      // the connection closed or broke before an answer's status (an empty reply included)
  kTls,          // the TLS handshake or the certificate check failed
  kBodyRead,     // the status arrived, the body broke off
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::kTransport;
};

class HttpAgent {
 public:
  explicit HttpAgent(HttpOptions options);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends one request and waits for the whole answer. Failures are errors of kind `HttpFailure`
  // whose message names the method, the URL and libcurl's description.
  Result<HttpResponse> send(const HttpRequest& request);

  const HttpOptions& options() const { return options_; }

 private:
  struct Impl;
  HttpOptions options_;
  std::unique_ptr<Impl> impl_;
};

// True for 127.0.0.0/8, ::1 and "localhost" (a host as a URL spells it, IPv6 in brackets).
bool host_is_loopback(std::string_view host);

}  // namespace kst::storage
