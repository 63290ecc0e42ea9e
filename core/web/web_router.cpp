/*
 * Maps a request's method and path to a handler and turns each outcome, refusals included, into a
 * WebReply. Most handlers start with web_guard at the access level they need and answer with its
 * error if it does not pass; sign_in instead makes its own host and origin checks, then goes
 * through the limiter. State lives in WebShared, whose parts are locked separately and briefly,
 * and no lock here is held across a co_await. Coroutine handlers take the shared_ptr by value, so
 * the state outlives their suspensions, while the plain ones take a reference.
 */
#include "core/web/web_router.hpp"

#include <fmt/format.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <mutex>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/web/web_events.hpp"
#include "core/web/web_stream.hpp"

namespace kst::web {
namespace {

namespace asio = boost::asio;

// Filled by position in api_status, so member order matters: swapping the two strings or the two
// flags would still compile and send wrong values.
struct StatusBody {
  std::string device;
  std::string version;
  bool enabled = true;
  bool authenticated = false;
  WebPermission permission = WebPermission::kReadOnly;
};
json::RecordSpec kst_record(const StatusBody*) {
  using S = StatusBody;
  return json::record("StatusBody", json::field("device", &S::device), json::field("version", &S::version),
                      json::field("enabled", &S::enabled), json::field("authenticated", &S::authenticated),
                      json::field("permission", &S::permission));
}

struct LoginResult {
  bool ok = true;
  WebPermission permission = WebPermission::kReadOnly;
  std::string device;
};
json::RecordSpec kst_record(const LoginResult*) {
  return json::record("LoginResult", json::field("ok", &LoginResult::ok),
                      json::field("permission", &LoginResult::permission), json::field("device", &LoginResult::device));
}

struct SessionBody {
  WebSessionInfo session;
  WebPermission permission = WebPermission::kReadOnly;
};
json::RecordSpec kst_record(const SessionBody*) {
  return json::record("SessionBody", json::field("session", &SessionBody::session),
                      json::field("permission", &SessionBody::permission));
}

struct LoginBody {
  std::string code;
};
json::RecordSpec kst_record(const LoginBody*) {
  return json::record("LoginBody", json::field("code", &LoginBody::code));
}

// Returns a copy taken under the lock, so the bytes, type and tag of one answer belong together
// even if web_set_page_files replaces the set meanwhile. Any `which` other than 0 or 1 means the
// style sheet.
WebPageFile page_file(WebShared& shared, int which) {
  auto files = shared.page_files.lock();
  return which == 0 ? files->index : which == 1 ? files->script : files->style;
}

WebReply reply(WebAnswer a) { return WebReply{std::move(a), {}}; }

// The guard runs even for unknown paths, so a request it refuses gets the guard's error and not a
// 404.
WebReply unmatched(const WebRequest& req, WebShared& shared) {
  const GuardResult g = web_guard(req, Access::kPublic, shared);
  if (!g.pass) return reply(web_guard_error_answer(g.error));
  return reply(web_text_answer(404, "not found\n"));
}

WebReply static_file(const WebRequest& req, WebShared& shared, int which) {
  const GuardResult g = web_guard(req, Access::kPublic, shared);
  if (!g.pass) return reply(web_guard_error_answer(g.error));
  const WebPageFile f = page_file(shared, which);
  return reply(web_static_answer(f.bytes, f.content_type, f.tag));
}

// Public, so it also answers callers without a session; `authenticated` tells the page which case
// it is in.
WebReply api_status(const WebRequest& req, WebShared& shared) {
  const GuardResult g = web_guard(req, Access::kPublic, shared);
  if (!g.pass) return reply(web_guard_error_answer(g.error));
  StatusBody body{shared.device_name, shared.version, true, g.pass->session.has_value(), g.pass->permission};
  return reply(web_json_answer(200, json::record_encode(body)));
}

WebReply api_session(const WebRequest& req, WebShared& shared) {
  const GuardResult g = web_guard(req, Access::kSession, shared);
  if (!g.pass) return reply(web_guard_error_answer(g.error));
  // Dereferencing the session relies on web_guard passing kSession only when there is one.
  return reply(web_json_answer(200, json::record_encode(SessionBody{*g.pass->session, g.pass->permission})));
}

// A missing or oversized body, bad JSON and an overlong code all come back as none, just like a
// code that does not normalize. The caller treats none as a wrong code, so malformed tries count
// against the limiter too. The length is checked on the text as typed, before normalizing.
std::optional<WebCode> typed_code(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  Result<LoginBody> login = json::record_decode<LoginBody>(*body);
  if (!login || login->code.size() > kWebMaxTypedCode) return std::nullopt;
  return web_access_code_normalize(login->code);
}

// Every symbol is compared, whatever the earlier ones gave.
bool code_matches(const std::optional<WebCode>& current, const std::optional<WebCode>& typed) {
  // Stands in for a missing code so that the loop still runs in full. It can never produce a
  // match: typing six A's while no code is set gives diff 0, but the has_value checks still return
  // false.
  static constexpr WebCode kFiller{'A', 'A', 'A', 'A', 'A', 'A'};
  const WebCode& a = current ? *current : kFiller;
  const WebCode& b = typed ? *typed : kFiller;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return current.has_value() && typed.has_value() && diff == 0;
}

// The hourly case is tested first because `hourly` is only set together with `paused`. Minutes are
// rounded up: 61 s gives (61 + 59) / 60 = 2.
std::string blocked_line(bool hourly, bool paused, std::uint64_t retry_s, std::string_view ip) {
  if (hourly)
    return fmt::format(
        "web: hourly auth cap reached; sign-in paused for {} min. Regenerate the access code to clear it",
        (retry_s + 59) / 60);
  if (paused) return "web: global auth cap reached";
  return fmt::format("web: source {} blocked for 15 min", ip);
}

// The order of steps matters: host and origin checks, body, reservation, delay, comparison,
// settling, and only then a session. Once the limiter has allowed the attempt, every path must
// reach the settle call, or the reservation would count as a failure indefinitely.
Task<WebReply> sign_in(const WebRequest& req, std::shared_ptr<WebShared> shared) {
  const std::string host(web_header(req.head, http::field::host).value_or(""));
  if (!web_host_check(host, *shared->allowed_hosts.lock(), shared->port))
    co_return reply(web_guard_error_answer(GuardError::kBadHost));
  if (const auto refused = web_origin_csrf_check(req.head, host)) co_return reply(web_guard_error_answer(*refused));
  const std::string agent(web_header(req.head, http::field::user_agent).value_or(""));
  // Read before the limiter is asked, so a slow upload holds neither its lock nor a reservation.
  // An unusable body does not return early; it goes on as a failed attempt.
  const std::optional<WebCode> typed = typed_code(co_await req.body.read(kWebLoginBodyLimit));

  WebAuthDecision decision;
  bool hourly = false;
  bool paused = false;
  {
    auto limiter = shared->limiter.lock();
    // One lock and one time for all three calls, so the flags used for the log line describe the
    // same state as the decision.
    const std::uint64_t now = shared->now_s();
    paused = web_auth_limiter_paused(*limiter, now);
    hourly = paused && web_auth_limiter_hourly_capped(*limiter, now);
    decision = web_auth_limiter_check(*limiter, req.client_ip, now);
  }
  // A refused attempt reserved nothing, so it returns without settling.
  if (!decision.allow) {
    web_queue_log_line(*shared, blocked_line(hourly, paused, decision.seconds, req.client_ip));
    co_return reply(web_json_answer(
        429, fmt::format("{{\"error\":\"too_many_attempts\",\"retry_after_s\":{}}}", decision.seconds)));
  }
  // A negative scale counts as 0, meaning no wait. After five failures the delay is 1 s: 1000 ms
  // at scale 1, 500 ms at scale 0.5.
  const double scale = std::max(0.0, shared->auth_delay_scale);
  const double wait_ms = static_cast<double>(decision.seconds) * scale * 1000.0;
  if (wait_ms > 0) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(wait_ms))));
    // A timer error lands in `ec` and is ignored. If it were thrown instead, the coroutine would
    // leave here with its reservation unsettled.
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // The current code is read after the delay, so if it was replaced during the wait, the new one
  // is what counts.
  const bool ok = code_matches(*shared->code.lock(), typed);
  std::uint32_t failures = 0;
  {
    auto limiter = shared->limiter.lock();
    web_auth_limiter_settle(*limiter, req.client_ip, ok, shared->now_s());
    // Read under the same lock as the settling, so the number logged cannot include another
    // attempt's failure recorded in between.
    failures = web_auth_limiter_failures(*limiter, req.client_ip);
  }
  if (!ok) {
    shared->reliability->add(Reliability::kWebAuthFail);
    web_queue_log_line(*shared, fmt::format("web: auth failed from {} (n={})", req.client_ip, failures));
    co_return reply(web_json_answer(401, web_error_json("invalid_code")));
  }
  Result<WebNewSession> created = web_session_create(*shared->sessions.lock(), req.client_ip, agent, shared->now_ms());
  // The attempt has already settled as a success, so failing to create a session adds no failure
  // for the address.
  if (!created) co_return reply(web_guard_error_answer(GuardError::kUnauthenticated));
  shared->reliability->add(Reliability::kWebAuthOk);
  shared->reliability->add(Reliability::kWebSessionsCreated);
  web_queue_log_line(*shared, fmt::format("web: auth ok from {} (session {})", req.client_ip, created->info.id));
  if (shared->hub)
    shared->hub->publish_owner(WebOwnerEvent{
        WebOwnerEventKind::kSessionConnected, created->info.id, created->info.ip, created->info.agent, {}});
  WebAnswer a =
      web_json_answer(200, json::record_encode(LoginResult{true, shared->current_permission(), shared->device_name}));
  // HttpOnly keeps page scripts from reading the cookie, and SameSite=Strict keeps browsers from
  // sending it with cross-site requests. Without Max-Age or Expires it lasts for the browser
  // session.
  a.set(http::field::set_cookie, "kst_web=" + created->cookie + "; Path=/; HttpOnly; SameSite=Strict");
  co_return reply(std::move(a));
}

WebReply sign_out(const WebRequest& req, WebShared& shared) {
  const GuardResult g = web_guard(req, Access::kSessionCsrf, shared);
  if (!g.pass) return reply(web_guard_error_answer(g.error));
  // Copied, because the id is still needed for the log line and the event after the session is
  // removed.
  const std::string id = g.pass->session->id;
  // The streams hear the reason before the session goes, so none of them ends as "session ended".
  web_session_end_streams(*shared.streams.lock(), id, "signed out");
  web_session_remove(*shared.sessions.lock(), id);
  web_queue_log_line(shared, fmt::format("web: session {} ended (logout)", id));
  if (shared.hub) shared.hub->publish_owner(WebOwnerEvent{WebOwnerEventKind::kSessionEnded, id, {}, {}, "signed out"});
  WebAnswer a = web_respond(204, kTextPlain, {});
  // Name and Path must equal those set at sign-in, or the browser would keep the old cookie beside
  // this one; Max-Age=0 makes it expire at once.
  a.set(http::field::set_cookie, "kst_web=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  return reply(std::move(a));
}

}  // namespace

// None means no body or one over `limit`; a body of exactly `limit` bytes is accepted. The body is
// copied out, so it can be read again.
Task<std::optional<std::string>> WebFixedBody::read(std::uint64_t limit) {
  if (!body_ || body_->size() > limit) co_return std::nullopt;
  co_return *body_;
}

void web_set_page_files(WebShared& shared, WebPageFiles files) { *shared.page_files.lock() = files; }

Task<WebReply> web_router(const WebRequest& req, std::shared_ptr<WebShared> shared) {
  const http::verb method = req.head.method();
  std::string_view target = req.head.target();
  // Routes match without the query: "/?x=1" becomes "/". With no '?', find gives npos and substr
  // keeps the whole target. The views point into the request head and hold only while `req` lives.
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty()) path = "/";
  if (method == http::verb::get) {
    if (path == "/") co_return static_file(req, *shared, 0);
    if (path == "/assets/app.js") co_return static_file(req, *shared, 1);
    if (path == "/assets/app.css") co_return static_file(req, *shared, 2);
    if (path == "/api/v1/status") co_return api_status(req, *shared);
    if (path == "/api/v1/session") co_return api_session(req, *shared);
    if (path == "/api/v1/events") co_return co_await web_sse_response(req, shared);
  } else if (method == http::verb::post) {
    if (path == "/api/v1/session") co_return co_await sign_in(req, shared);
    if (path == "/api/v1/logout") co_return sign_out(req, *shared);
  }
  // Reached when the fixed table did not match, including a known path with another method, such
  // as PUT on /api/v1/status. Other methods, such as DELETE, go straight to unmatched, as does
  // everything when no extra routes are set.
  if ((method == http::verb::get || method == http::verb::post || method == http::verb::put) && shared->extra) {
    if (auto routed = co_await shared->extra->route(req, shared)) co_return std::move(*routed);
  }
  co_return unmatched(req, *shared);
}

}  // namespace kst::web
