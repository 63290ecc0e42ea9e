/*
 * Checks incoming web requests and builds the answers, with a bounded log queue beside them.
 * web_guard reads headers through web_header, which treats a value with unprintable bytes as
 * absent, and stops at the first failed check; web_guard_error_answer turns that failure into a
 * status and a JSON body. The answer builders go through web_respond, which sets the body, its
 * length and the security headers. Sessions, allowed hosts and log lines are shared between
 * requests in WebShared and are reached through locks.
 */
#include "core/web/web_answers.hpp"

#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "core/base/ascii.hpp"
#include "core/base/guarded.hpp"

namespace kst::web {
namespace {

// Bounds the queue's memory when nobody takes the lines.
constexpr std::size_t kLogQueueMax = 512;

bool printable(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first "kst_web" piece of a Cookie value decides; later ones are not looked at.
std::optional<std::string_view> session_cookie(std::string_view cookie) {
  while (true) {
    const std::size_t semi = cookie.find(';');
    // Without a semicolon substr takes the rest, so the last piece is handled like the others.
    const std::string_view piece = trim(cookie.substr(0, semi));
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "kst_web") return piece.substr(eq + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    cookie.remove_prefix(semi + 1);
  }
}

}  // namespace

std::optional<std::string_view> web_header(const WebRequestHead& head, std::string_view name) {
  auto it = head.find(name);
  if (it == head.end()) return std::nullopt;
  // The view points into the head, so it is valid only while that header stays in place.
  const std::string_view v = it->value();
  if (!printable(v)) return std::nullopt;
  return v;
}

std::optional<std::string_view> web_header(const WebRequestHead& head, http::field name) {
  auto it = head.find(name);
  if (it == head.end()) return std::nullopt;
  const std::string_view v = it->value();
  if (!printable(v)) return std::nullopt;
  return v;
}

bool web_host_check(std::string_view host, const std::vector<std::string>& allowed, std::uint16_t port) {
  std::string_view name;
  std::string_view port_text;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    // A port is required: "[::1]:8080" splits into "[::1]" and "8080", while "[::1]" alone is
    // refused.
    if (close == std::string_view::npos || close + 1 >= host.size() || host[close + 1] != ':') return false;
    name = host.substr(0, close + 1);
    port_text = host.substr(close + 2);
  } else {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (!port_text.empty() && port_text.front() == '+') port_text.remove_prefix(1);
  if (port_text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit rules out overflow: the value reaches at most 65535 * 10 + 9
    // before the refusal.
    if (value > 65535) return false;
  }
  if (value != port) return false;
  for (const std::string& a : allowed)
    if (ascii_iequals(name, a)) return true;
  return false;
}

std::optional<GuardError> web_origin_csrf_check(const WebRequestHead& head, std::string_view host) {
  const auto origin = web_header(head, http::field::origin);
  if (!origin || *origin != "http://" + std::string(host)) return GuardError::kBadOrigin;
  // A browser page of another origin cannot add this custom header without a CORS preflight, so it
  // backs up the Origin check.
  const auto csrf = web_header(head, "x-kst-web");
  if (!csrf || *csrf != "1") return GuardError::kMissingCsrf;
  return std::nullopt;
}

GuardResult web_guard(const WebRequest& req, Access level, WebShared& shared) {
  const std::string host(web_header(req.head, http::field::host).value_or(""));
  // The list is copied so that the lock is released before the comparison.
  const std::vector<std::string> allowed = *shared.allowed_hosts.lock();
  if (!web_host_check(host, allowed, shared.port)) return {std::nullopt, GuardError::kBadHost};
  std::optional<WebSessionInfo> session;
  if (const auto cookie = web_header(req.head, http::field::cookie)) {
    if (const auto value = session_cookie(*cookie)) {
      const std::uint64_t now = shared.now_ms();
      // Looked up even at kPublic, so that a pass can carry the session when there is one.
      session = web_session_lookup(*shared.sessions.lock(), *value, req.client_ip, now);
    }
  }
  if (level != Access::kPublic && !session) return {std::nullopt, GuardError::kUnauthenticated};
  if (level == Access::kAdd || level == Access::kSessionCsrf) {
    if (const auto refused = web_origin_csrf_check(req.head, host)) return {std::nullopt, *refused};
  }
  const WebPermission permission = shared.current_permission();
  // Read-only permission refuses kAdd alone; kSessionCsrf requests still go through.
  if (level == Access::kAdd && permission == WebPermission::kReadOnly) return {std::nullopt, GuardError::kReadOnly};
  // The error is only a filler here, so callers must look at the pass first.
  return {GuardPass{std::move(session), req.client_ip, permission}, GuardError::kBadHost};
}

// Uses the same cookie and address lookup as web_guard but none of its Host or origin checks, so
// true does not mean that the request is admitted.
bool web_head_signed_in(const WebRequestHead& head, std::string_view client_ip, WebShared& shared) {
  const auto cookie = web_header(head, http::field::cookie);
  const auto value = cookie ? session_cookie(*cookie) : std::nullopt;
  if (!value) return false;
  const std::uint64_t now = shared.now_ms();
  return web_session_lookup(*shared.sessions.lock(), *value, client_ip, now).has_value();
}

void web_security_headers(WebAnswer& a) {
  a.set("content-security-policy",
        "default-src 'self'; img-src 'self' blob:; script-src 'self'; style-src 'self'; connect-src 'self'; "
        "frame-ancestors 'none'; object-src 'none'; base-uri 'none'");
  a.set("x-content-type-options", "nosniff");
  a.set("referrer-policy", "no-referrer");
  a.set("permissions-policy", "camera=(), microphone=(), geolocation=()");
  a.set(http::field::cache_control, "no-store");
  a.set("x-frame-options", "DENY");
}

WebAnswer web_respond(unsigned status, std::string_view content_type, std::string body) {
  WebAnswer a;
  // Beast's result() throws above 999, so an out-of-range status becomes a 500 with neither body
  // nor content type.
  if (status < 100 || status > 999) {
    a.result(500);
  } else {
    a.result(status);
    bool clean = true;
    for (unsigned char c : content_type)
      if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) clean = false;
    a.set(http::field::content_type, clean ? content_type : std::string_view("application/octet-stream"));
    a.body() = std::move(body);
  }
  // Sets Content-Length from the body, so it has to follow the body assignment.
  a.prepare_payload();
  web_security_headers(a);
  return a;
}

WebAnswer web_text_answer(unsigned status, std::string_view text) {
  return web_respond(status, kTextPlain, std::string(text));
}

WebAnswer web_json_answer(unsigned status, std::string json) { return web_respond(status, kJson, std::move(json)); }

// Doubled braces are literal ones in fmt. The code goes in unescaped, so pass plain identifiers
// such as "bad_host".
std::string web_error_json(std::string_view code) { return fmt::format("{{\"error\":\"{}\"}}", code); }

WebAnswer web_guard_error_answer(GuardError e) {
  switch (e) {
    case GuardError::kBadHost:
      return web_json_answer(421, web_error_json("bad_host"));
    case GuardError::kUnauthenticated:
      return web_json_answer(401, web_error_json("unauthenticated"));
    case GuardError::kBadOrigin:
      return web_json_answer(403, web_error_json("bad_origin"));
    case GuardError::kMissingCsrf:
      return web_json_answer(403, web_error_json("missing_csrf"));
    case GuardError::kReadOnly:
      return web_json_answer(403, web_error_json("read_only"));
  }
  return web_json_answer(403, web_error_json("bad_origin"));
}

WebAnswer web_too_large_answer(std::uint64_t limit) {
  return web_json_answer(413, fmt::format("{{\"error\":\"too_large\",\"max_bytes\":{}}}", limit));
}

WebAnswer web_static_answer(std::string_view bytes, std::string_view content_type, std::uint64_t tag) {
  WebAnswer a = web_respond(200, content_type, std::string(bytes));
  // The tag is padded to 16 hex digits: 255 gives W/"00000000000000ff".
  a.set(http::field::etag, fmt::format("W/\"{:016x}\"", tag));
  return a;
}

void web_queue_log_line(WebShared& shared, std::string line) {
  auto q = shared.log_lines.lock();
  // A line is dropped rather than added to a queue whose lock is poisoned.
  if (q.was_poisoned()) return;
  while (q->size() >= kLogQueueMax) q->pop_front();
  // With 512 lines waiting, the oldest has just been removed, so the newest always fits.
  q->push_back(std::move(line));
}

std::vector<std::string> web_take_log_lines(WebShared& shared) {
  auto q = shared.log_lines.lock();
  std::vector<std::string> out(std::make_move_iterator(q->begin()), std::make_move_iterator(q->end()));
  // Moving the strings out leaves their elements behind, so the queue is cleared under the same
  // lock; a line queued meanwhile waits for the next take.
  q->clear();
  return out;
}

}  // namespace kst::web
