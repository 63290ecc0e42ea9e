/*
 * Checks the gate that requests pass and the answers sent back. Host names are tried alone first,
 * then the whole guard runs on hand-built request heads against a shared state that holds one
 * allowed host and one session. Later tests read the headers and bodies of ready-made answers and
 * the bounded queue of log lines. No server or socket takes part, so the port, host list and
 * permission that the guard reads are set by hand in the shared state.
 */
#include "core/web/web_answers.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"

namespace kst::web {
namespace {

TEST(WebHostCheck, NamesAndPortMustBothMatch) {
  const std::vector<std::string> allowed = {"localhost", "127.0.0.1", "[::1]"};
  // The port is compared as a number, so "+7777" and "07777" both equal 7777, and the name is
  // compared without regard to case.
  for (std::string_view ok :
       {"localhost:7777", "LOCALHOST:7777", "127.0.0.1:7777", "[::1]:7777", "localhost:+7777", "localhost:07777"})
    EXPECT_TRUE(web_host_check(ok, allowed, 7777)) << ok;
  // A missing port is refused even for an allowed name, as is an IPv6 address without its
  // brackets. 77777 does not fit in 16 bits and must not wrap round to some other port.
  for (std::string_view bad : {"localhost", "localhost:7778", "localhost:", "[::1]", "::1:7777", "[::1]7777", "",
                               "localhost:+", "localhost:-7777", "localhost:77777", "evil.example:7777"})
    EXPECT_FALSE(web_host_check(bad, allowed, 7777)) << bad;
  // An empty list allows nobody; it does not mean "no restriction".
  EXPECT_FALSE(web_host_check("localhost:7777", {}, 7777));
}

// Method and target are the same for all heads, so the outcome in the table below depends on the
// header fields and the access level alone.
WebRequestHead head_of(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  WebRequestHead h;
  h.method(http::verb::post);
  h.target("/api/v1/logout");
  for (const auto& [k, v] : fields) h.insert(k, v);
  return h;
}

struct WebGuardFixture : ::testing::Test {
  WebGuardFixture() {
    shared = *web_shared_new(clock, nullptr);
    shared->port = 7777;
    *shared->allowed_hosts.lock() = {"localhost"};
    session = *web_session_create(*shared->sessions.lock(), "10.0.0.5", "", 1);
  }
  GuardResult guard(const WebRequestHead& h, Access level, std::string ip = "10.0.0.5") {
    WebFixedBody body;
    return web_guard(WebRequest{h, body, std::move(ip)}, level, *shared);
  }
  // Declared before `shared`, which is built on it: members are destroyed in reverse order, so the
  // clock outlives the state.
  ManualClock clock{1000};
  std::shared_ptr<WebShared> shared;
  WebNewSession session;
};

TEST_F(WebGuardFixture, ChecksHostThenSessionThenOriginThenPermission) {
  // The foreign "other=1" in front shows that the session cookie is found among others.
  const std::string cookie = "other=1; kst_web=" + session.cookie;
  struct Case {
    WebRequestHead head;
    Access level;
    std::optional<GuardError> refused;
  };
  const Case cases[] = {
      {head_of({{"host", "elsewhere:7777"}, {"cookie", cookie}}), Access::kPublic, GuardError::kBadHost},
      {head_of({{"host", "localhost:7777"}}), Access::kPublic, std::nullopt},
      {head_of({{"host", "localhost:7777"}}), Access::kSessionCsrf, GuardError::kUnauthenticated},
      {head_of({{"host", "localhost:7777"}, {"cookie", cookie}}), Access::kSession, std::nullopt},
      {head_of({{"host", "localhost:7777"}, {"cookie", cookie}}), Access::kSessionCsrf, GuardError::kBadOrigin},
      {head_of(
           {{"host", "localhost:7777"}, {"cookie", cookie}, {"origin", "http://LOCALHOST:7777"}, {"x-kst-web", "1"}}),
       Access::kSessionCsrf, GuardError::kBadOrigin},
      {head_of(
           {{"host", "localhost:7777"}, {"cookie", cookie}, {"origin", "https://localhost:7777"}, {"x-kst-web", "1"}}),
       Access::kSessionCsrf, GuardError::kBadOrigin},
      {head_of({{"host", "localhost:7777"},
                {"cookie", cookie},
                {"origin", "http://localhost:7777"},
                {"x-kst-web", "true"}}),
       Access::kSessionCsrf, GuardError::kMissingCsrf},
      {head_of({{"host", "localhost:7777"}, {"cookie", cookie}, {"origin", "http://localhost:7777"}}), Access::kAdd,
       GuardError::kMissingCsrf},
      {head_of(
           {{"host", "localhost:7777"}, {"cookie", cookie}, {"origin", "http://localhost:7777"}, {"x-kst-web", "1"}}),
       Access::kAdd, GuardError::kReadOnly},
      {head_of(
           {{"host", "localhost:7777"}, {"cookie", cookie}, {"origin", "http://localhost:7777"}, {"x-kst-web", "1"}}),
       Access::kSessionCsrf, std::nullopt},
      // Only the first "kst_web" piece counts; a space before "=" makes another name.
      {head_of({{"host", "localhost:7777"}, {"cookie", "kst_web=nope; kst_web=" + session.cookie}}), Access::kSession,
       GuardError::kUnauthenticated},
      {head_of({{"host", "localhost:7777"}, {"cookie", "kst_web =" + session.cookie}}), Access::kSession,
       GuardError::kUnauthenticated},
      {head_of({{"host", "localhost:7777\x01"}}), Access::kPublic, GuardError::kBadHost},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const GuardResult g = guard(cases[i].head, cases[i].level);
    if (cases[i].refused) {
      EXPECT_FALSE(g.pass) << i;
      EXPECT_EQ(g.error, *cases[i].refused) << i;
    } else {
      EXPECT_TRUE(g.pass) << i;
    }
  }
  // The cookie presented from another address is not signed in there.
  EXPECT_EQ(guard(head_of({{"host", "localhost:7777"}, {"cookie", cookie}}), Access::kSession, "10.0.0.6").error,
            GuardError::kUnauthenticated);
  *shared->permission.lock() = WebPermission::kReadAdd;
  // The same request got kReadOnly in the table. The permission is read from the shared state at
  // each call, so raising it takes effect for a session that already exists.
  EXPECT_TRUE(guard(head_of({{"host", "localhost:7777"},
                             {"cookie", cookie},
                             {"origin", "http://localhost:7777"},
                             {"x-kst-web", "1"}}),
                    Access::kAdd)
                  .pass);
}

TEST(WebAnswersTest, EveryAnswerCarriesTheSecurityHeaders) {
  // The order matters, since the checks after the loop pick answers by index.
  const WebAnswer answers[] = {web_text_answer(404, "not found\n"), web_guard_error_answer(GuardError::kReadOnly),
                               web_respond(5000, "text/plain", "x"), web_too_large_answer(1048576),
                               web_static_answer("<html>", "text/html; charset=utf-8", 0xabc)};
  for (const WebAnswer& a : answers) {
    EXPECT_EQ(a[http::field::cache_control], "no-store");
    EXPECT_EQ(a["x-content-type-options"], "nosniff");
    EXPECT_EQ(a["x-frame-options"], "DENY");
    EXPECT_EQ(a["referrer-policy"], "no-referrer");
    EXPECT_EQ(a["permissions-policy"], "camera=(), microphone=(), geolocation=()");
    EXPECT_NE(a["content-security-policy"].find("frame-ancestors 'none'"), std::string_view::npos);
  }
  EXPECT_EQ(answers[1].body(), "{\"error\":\"read_only\"}");
  // 5000 is no valid status, so the answer turns into an empty 500 and the body "x" is dropped.
  EXPECT_EQ(answers[2].result_int(), 500u);
  EXPECT_TRUE(answers[2].body().empty());
  EXPECT_EQ(answers[3].body(), "{\"error\":\"too_large\",\"max_bytes\":1048576}");
  // The tag is the number as 16 hex digits padded with zeros, so 0xabc gives 0000000000000abc.
  EXPECT_EQ(answers[4][http::field::etag], "W/\"0000000000000abc\"");
  // A line break in a content type could start a new header line, so the whole value is replaced.
  EXPECT_EQ(web_respond(200, "text/plain\n", "x")[http::field::content_type], "application/octet-stream");
}

TEST(WebLogQueue, KeepsTheNewest512Lines) {
  WebShared shared;
  for (int i = 1; i <= 513; ++i) web_queue_log_line(shared, "line " + std::to_string(i));
  const std::vector<std::string> lines = web_take_log_lines(shared);
  ASSERT_EQ(lines.size(), 512u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 513");
  // Taking the lines empties the queue, so no line is handed out twice.
  EXPECT_TRUE(web_take_log_lines(shared).empty());
}

}  // namespace
}  // namespace kst::web
