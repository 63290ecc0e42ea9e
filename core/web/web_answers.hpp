#pragma once
// Every answer of web access goes through these builders, which add the fixed security headers;
// the request guard admits or refuses each request (Host, session cookie, Origin with the
// "x-kst-web" header, permission, in that order); and the process-wide queue of web log lines
// that the desktop moves into its log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/web_http.hpp"
#include "core/web/web_sessions.hpp"
#include "core/web/web_shared.hpp"

namespace kst::web {

enum class Access : std::uint8_t { kPublic, kSession, kAdd, kSessionCsrf };
enum class GuardError : std::uint8_t { kBadHost, kUnauthenticated, kBadOrigin, kMissingCsrf, kReadOnly };

struct GuardPass {
  std::optional<WebSessionInfo> session;
  std::string client_ip;
  WebPermission permission = WebPermission::kReadOnly;
};

struct GuardResult {
  std::optional<GuardPass> pass;
  GuardError error = GuardError::kBadHost;  // when refused
};

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// A header's first value when every byte is a tab or printable ASCII; none otherwise.
std::optional<std::string_view> web_header(const WebRequestHead& head, std::string_view name);
std::optional<std::string_view> web_header(const WebRequestHead& head, http::field name);

bool web_host_check(std::string_view host, const std::vector<std::string>& allowed, std::uint16_t port);
// Origin must be exactly "http://" + the Host value, and "x-kst-web" exactly "1".
std::optional<GuardError> web_origin_csrf_check(const WebRequestHead& head, std::string_view host);
GuardResult web_guard(const WebRequest& req, Access level, WebShared& shared);
// Whether the head carries the cookie of a live session issued to `client_ip`: the server keeps
// such connections apart from the ones nobody has signed in on.
bool web_head_signed_in(const WebRequestHead& head, std::string_view client_ip, WebShared& shared);

void web_security_headers(WebAnswer& answer);
WebAnswer web_respond(unsigned status, std::string_view content_type, std::string body);
WebAnswer web_text_answer(unsigned status, std::string_view text);
WebAnswer web_json_answer(unsigned status, std::string json);
WebAnswer web_guard_error_answer(GuardError e);
WebAnswer web_too_large_answer(std::uint64_t limit);
// 200 with a page file and its weak entity tag.
WebAnswer web_static_answer(std::string_view bytes, std::string_view content_type, std::uint64_t tag);
// The error body {"error":"<code>"}.
std::string web_error_json(std::string_view code);

// Lines for the program's log, kept in the run's shared state until the owner takes them.
void web_queue_log_line(WebShared& shared, std::string line);
std::vector<std::string> web_take_log_lines(WebShared& shared);

}  // namespace kst::web
