/*
 * Creates the client, decides whether a URL may be contacted, performs the exchange and supplies
 * the readers for its answer. api_send checks the full URL before it touches the agent, then
 * copies the outcome into an ApiExchange that the other functions read. Failures run from
 * api_failure_text through api_body_value and api_error_member to api_error_from_http. Successes
 * are decoded by the header's templates, which run api_body_depth_check before the record codec.
 */
#include "core/account/api_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace kst::account {

namespace {

// The scheme and host of a URL as libcurl reads it (the agent sends with the same parser).
struct UrlParts {
  std::string scheme;
  std::string host;
};

// Flags of 0 keep libcurl from guessing a missing scheme, so "host/login" gives nothing instead of
// being taken as http.
std::optional<UrlParts> url_parts(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = UrlParts{scheme, host};
  }
  // Reached on success and failure alike: curl_free accepts null, and the strings were already
  // copied into `out`.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

// Why the client will not send to `url`, or nothing.
std::optional<std::string> refused_url(const std::string& url, bool base_empty) {
  // Checked first, because the URL would then be a bare path such as "/login" and be reported as
  // an invalid address.
  if (base_empty) return "No account server is configured.";
  const auto parts = url_parts(url);
  if (!parts) return "the account server address is not a valid URL";
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && storage::host_is_loopback(parts->host)) return std::nullopt;
  return "the account server address must start with https://";
}

// 26 letters and 6 digits make 32 characters; capitals and 0, 1, 8 and 9 are refused.
bool link_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); }

}  // namespace

// Request paths begin with "/", so a slash left here would double it. "host//" becomes "host", and
// "///" becomes empty, which api_send reports as no server configured.
std::string api_base_trim(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

ApiClient api_client_new(std::string_view base, storage::HttpOptions http) {
  // Both deadlines replace what the caller set; the remaining options reach the agent as given.
  http.deadline = kApiDeadline;
  http.connect_deadline = kApiDeadline;
  // Copies of the client share this one agent.
  return ApiClient{api_base_trim(base), std::make_shared<storage::HttpAgent>(std::move(http))};
}

ApiBody ApiBody::json(const json::Value& value) {
  const std::string text = json::write(value);
  return ApiBody{Kind::kJson, Bytes(text.begin(), text.end())};
}

ApiBody ApiBody::raw(ByteView bytes) { return ApiBody{Kind::kRaw, Bytes(bytes.begin(), bytes.end())}; }

// The bytes are copied, so the body may outlive the text. Marked kRaw, it goes out without a
// Content-Type even when it holds JSON.
ApiBody ApiBody::text(std::string_view text) { return ApiBody{Kind::kRaw, Bytes(text.begin(), text.end())}; }

ApiExchange api_send(const ApiClient& client, const ApiRequest& request) {
  ApiExchange out;
  storage::HttpRequest http;
  http.method = request.method;
  http.url = client.base + std::string(request.path);
  if (auto refused = refused_url(http.url, client.base.empty())) {
    out.transport_failed = true;
    out.transport_text = std::move(*refused);
    return out;
  }
  http.headers = request.headers;
  if (request.bearer) http.headers.push_back("Authorization: Bearer " + std::string(*request.bearer));
  if (request.body.kind == ApiBody::Kind::kJson) http.headers.emplace_back("Content-Type: application/json");
  // A view of the request's own bytes, which must stay alive until the blocking send returns.
  if (request.body.kind != ApiBody::Kind::kNone) http.body = ByteView(request.body.bytes);
  http.answer_cap = request.answer_cap;
  // Failure answers have a bound of their own, separate from the answer_cap a request may choose.
  http.failure_cap = kApiTextCap;
  http.no_environment_proxy = request.bearer.has_value();
  auto sent = client.agent->send(http);
  if (!sent.ok()) {
    out.transport_failed = true;
    out.transport_text = sent.error().message();
    return out;
  }
  // An answer with status 404 or 500 also arrives here, since the agent succeeded; ok() tells it
  // from a success.
  out.status = sent->status;
  out.body = std::move(sent->body);
  out.body_cut = sent->body_cut;
  out.headers = std::move(sent->headers);
  return out;
}

std::string api_failure_text(const ApiExchange& exchange) {
  // Half a JSON text would not parse anyway. The empty string makes api_body_value return nothing,
  // so the error falls back to "http <status>".
  if (exchange.body_cut) return {};
  return utf8::lossy(exchange.text());
}

Result<std::string> api_success_text(const ApiExchange& exchange) {
  // The number is kApiTextCap written out, 10 x 1024 x 1024, so the two must change together.
  if (exchange.body_cut) return core_error(CoreError::api("read body: the answer exceeds 10485760 bytes"));
  return utf8::lossy(exchange.text());
}

std::optional<json::Value> api_body_value(const ApiExchange& exchange) {
  auto parsed = json::parse(api_failure_text(exchange));
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::string> api_error_member(const std::optional<json::Value>& value) {
  if (!value) return std::nullopt;
  const json::Value* error = value->find("error");
  if (error == nullptr || error->if_string() == nullptr) return std::nullopt;
  return *error->if_string();
}

Error api_error_from_http(const ApiExchange& exchange) {
  if (exchange.transport_failed) return core_error(CoreError::api(exchange.transport_text));
  // A 409 with {"error":"taken"} gives "taken"; a 502 with an HTML page gives "http 502".
  if (auto text = api_error_member(api_body_value(exchange))) return core_error(CoreError::api(std::move(*text)));
  return core_error(CoreError::api("http " + std::to_string(exchange.status)));
}

std::uint64_t api_body_cap(const ApiExchange& exchange) {
  const auto value = api_body_value(exchange);
  if (!value) return 0;
  const json::Value* cap = value->find("cap");
  std::uint64_t n = 0;
  // {"cap":5000} gives 5000, while the string "5000" or a negative number gives 0.
  if (cap == nullptr || cap->if_number() == nullptr || !cap->if_number()->get_u64(n)) return 0;
  return n;
}

Error share_error_from_http(const ApiExchange& exchange) {
  if (!exchange.transport_failed && exchange.status == 429)
    return core_error(CoreError::plain(CoreErrorCode::kQuotaExceeded));
  if (!exchange.transport_failed && exchange.status == 413)
    return core_error(CoreError::offer_too_large(api_body_cap(exchange)));
  return api_error_from_http(exchange);
}

Status check_link_id(std::string_view id) {
  // The length is counted in bytes. A non-ASCII character fails because its bytes lie outside both
  // ranges.
  bool ok = id.size() == 16;
  for (char c : id) ok = ok && link_id_char(c);
  if (!ok) return core_error(CoreError::api("bad response: malformed link id"));
  return {};
}

Error api_bad_response(const Error& reader_failure, bool direct) {
  std::string text = "bad response: ";
  if (direct) text += "Failed to read JSON: ";
  text += reader_failure.message();
  return core_error(CoreError::api(std::move(text)));
}

// Counts brackets without judging the JSON: mismatched or missing ones are left to the decoder
// that runs next. Brackets inside strings do not count, which is why strings and escapes are
// followed.
Status api_body_depth_check(std::string_view text) {
  constexpr int kMaxDepth = 128;
  int depth = 0;
  bool in_string = false;
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      // Skips the escaped byte, so the \" in "a\"[b" does not end the string and the bracket stays
      // uncounted. After a trailing backslash the index passes the end and the loop stops.
      if (c == '\\') {
        ++i;
        ++column;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return Error(fmt::format("recursion limit exceeded at line {} column {}", line, column));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

}  // namespace kst::account
