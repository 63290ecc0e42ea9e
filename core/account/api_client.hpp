#pragma once
// The client of the account server's JSON API: one blocking HTTPS exchange per call over the
// storage layer's libcurl agent, and the rules that turn a failed exchange into a CoreError.
//
// A base is accepted only as https, or plain http to this computer (the tests' stand-in server):
// the bearer token never travels in the clear. The agent verifies the certificate and host name
// and follows no redirect, so an Authorization header never reaches another host, and a request
// that carries credentials never goes through a proxy taken from the environment.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/storage/http_client.hpp"

namespace kst::account {

// What an answer read as text may hold (10 MiB); the same bound holds every answer kept.
inline constexpr std::uint64_t kApiTextCap = 10'485'760;
inline constexpr std::chrono::milliseconds kApiDeadline{30'000};

struct ApiClient {
  std::string base;  // without trailing "/"
  std::shared_ptr<storage::HttpAgent> agent;
};

// `base` with every trailing "/" removed (empty when it held nothing else).
std::string api_base_trim(std::string_view base);

// The client for `base`; `http` may name a CA file the tests trust. The deadline is always 30 s.
ApiClient api_client_new(std::string_view base, storage::HttpOptions http = {});

// The request body: none (GET), compact JSON with its Content-Type, or bytes sent without one.
struct ApiBody {
  enum class Kind : std::uint8_t { kNone, kJson, kRaw } kind = Kind::kNone;
  Bytes bytes;
  static ApiBody json(const json::Value& value);
  static ApiBody raw(ByteView bytes);
  static ApiBody text(std::string_view text);
};

struct ApiRequest {
  std::string_view method = "POST";
  std::string_view path;  // "/login"
  std::optional<std::string_view> bearer;
  ApiBody body;
  std::vector<std::string> headers;  // further "Name: value" lines
  std::uint64_t answer_cap = kApiTextCap;
};

// One finished exchange. A transport failure has no status; otherwise `status` is the final one.
struct ApiExchange {
  bool transport_failed = false;
  std::string transport_text;  // the HTTP client's description of the failure
  long status = 0;
  Bytes body;
  bool body_cut = false;  // more than the cap arrived
  std::vector<std::string> headers;

  bool ok() const { return !transport_failed && status < 400; }
  std::string_view text() const { return as_text(body); }
};

// Sends the request to base + path. A base the client refuses (not https, http beyond loopback,
// no base at all) is a transport failure naming the reason; nothing is sent then.
ApiExchange api_send(const ApiClient& client, const ApiRequest& request);

// The failure body as text: empty when it was cut at the cap. Invalid UTF-8 becomes U+FFFD.
std::string api_failure_text(const ApiExchange& exchange);
// A success body read as text: "read body: ..." when it was cut at the cap.
Result<std::string> api_success_text(const ApiExchange& exchange);

// The general error rule: the transport's text, the body's "error" string, or "http <status>".
Error api_error_from_http(const ApiExchange& exchange);
// The share-link rule: 429 QuotaExceeded, 413 OfferTooLarge with the body's "cap" (0 when unusable).
Error share_error_from_http(const ApiExchange& exchange);
// The "cap" of a 413 body: a non-negative integer that fits 64 bits, else 0.
std::uint64_t api_body_cap(const ApiExchange& exchange);
// A link id the server returned: 16 characters of a-z and 2-7, else Api "bad response: malformed link id".
Status check_link_id(std::string_view id);

// Api "bad response: <message>" for a reader failure (its message is kept whole).
Error api_bad_response(const Error& reader_failure, bool direct);

// Reads one answer record from the body. A direct read names the reader ("Failed to read JSON: ");
// both fail as Api "bad response: ...". Nesting beyond 128 levels fails anywhere in the body.
Status api_body_depth_check(std::string_view text);
template <class T>
Result<T> api_decode(std::string_view text, bool direct) {
  auto depth = api_body_depth_check(text);
  if (!depth.ok()) return api_bad_response(depth.error(), direct);
  auto r = json::record_decode<T>(text);
  if (!r.ok()) return api_bad_response(r.error(), direct);
  return std::move(r).value();
}
// The answer of a success exchange decoded directly (a cut body fails as a truncated read).
template <class T>
Result<T> api_decode_direct(const ApiExchange& exchange) {
  if (exchange.body_cut)
    return core_error(CoreError::api("bad response: Failed to read JSON: answer exceeds 10485760 bytes"));
  return api_decode<T>(exchange.text(), true);
}
// The answer read as text first, then decoded.
template <class T>
Result<T> api_decode_text(const ApiExchange& exchange) {
  KST_TRY(auto text, api_success_text(exchange));
  return api_decode<T>(text, false);
}

// The answer's body parsed as a JSON value, or nothing when it is not JSON.
std::optional<json::Value> api_body_value(const ApiExchange& exchange);
// The value's "error" member when it is a string.
std::optional<std::string> api_error_member(const std::optional<json::Value>& value);

}  // namespace kst::account
