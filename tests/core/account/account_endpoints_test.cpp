// The account and contact calls against the stand-in account server over real TLS: the URL each
// call forms, the exact bytes it sends, and what each answer becomes.

#include "core/account/account_endpoints.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "tests/support/account_server_suite.hpp"

namespace kst::account {
namespace {

// Requests pile up in the server's record, so a test that checks one call after another empties it
// with clear_requests() in between, or reads the whole list. Scripted answers are taken off their
// path again with unscript().
class AccountEndpoints : public test::AccountServerSuite {
 protected:
  // The base as a user might type it: trailing slashes go.
  static ApiClient client() {
    storage::HttpOptions http;
    // Without this file the client does not accept the server's certificate; the last call in
    // RefusesUnsafeBasesAndReportsTransportFailures leaves it out and fails.
    http.ca_file = srv().ca_file().string();
    return api_client_new(srv().base_url() + "///", http);
  }
  static test::RecordedRequest only_request() {
    const auto all = srv().requests();
    // EXPECT, not ASSERT, because ASSERT returns without a value and this function must return
    // one. With no request the check fails and an empty record comes back, so front() is not
    // called on an empty vector; with two or more the first is returned.
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? test::RecordedRequest{} : all.front();
  }
};

// A success turns into a text that no expected failure matches, so a call that wrongly succeeds
// shows as a plain mismatch and error() is not asked of a good result.
template <class T>
std::string failure_of(const Result<T>& r) {
  return r.ok() ? std::string("(success)") : r.error().message();
}

TEST_F(AccountEndpoints, FormsOneUrlAndSendsSortedCompactJson) {
  const ApiClient c = client();
  EXPECT_EQ(c.base, srv().base_url());
  ASSERT_TRUE(api_register(c, "ann@example.org", "pw\"1").ok());
  auto r = only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/register");
  // The password pw"1 holds a quote, which must be escaped for the body to stay valid JSON.
  EXPECT_EQ(r.body, R"({"email":"ann@example.org","password":"pw\"1"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // Registering takes no token, so no bearer header may appear; the contact call below is given
  // one and must send it.
  EXPECT_FALSE(r.header("Authorization"));

  srv().clear_requests();
  ASSERT_TRUE(api_verify_code(c, "ann@example.org", " 246-810 ").ok());
  // The typed code loses its spaces and its dash, " 246-810 " to "246810", and code comes before
  // email although the call takes the address first, because the keys are sorted.
  EXPECT_EQ(only_request().body, R"({"code":"246810","email":"ann@example.org"})");

  srv().clear_requests();
  srv().script("/contact_respond", 200, "{}");
  ASSERT_TRUE(api_contact_respond(c, "tok", -5, true).ok());
  r = only_request();
  // The negative id stays a bare number and the flag a bare true, neither in quotes.
  EXPECT_EQ(r.body, R"({"accept":true,"account_id":-5})");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  srv().unscript("/contact_respond");

  srv().clear_requests();
  srv().script("/link_claim", 200, R"({"device_id":"d","device_token":"t","email":"e"})");
  ASSERT_TRUE(api_link_claim(c, "C", "My PC", "linux", "K").ok());
  EXPECT_EQ(only_request().body, R"({"code":"C","name":"My PC","platform":"linux","pubkey":"K"})");
  srv().unscript("/link_claim");
}

TEST_F(AccountEndpoints, EmptyObjectBodiesGoWithoutContentType) {
  const ApiClient c = client();
  // An empty body with status 200 is enough for the unlink to succeed, while the link start needs
  // a code to read.
  srv().script("/device_unlink", 200, "");
  srv().script("/link_start", 200, R"({"code":"L"})");
  ASSERT_TRUE(api_device_unlink(c, "dev tok").ok());
  ASSERT_TRUE(api_link_start(c, "sess").ok());
  const auto all = srv().requests();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& r : all) {
    EXPECT_EQ(r.body, "{}") << r.path;
    EXPECT_FALSE(r.header("Content-Type")) << r.path;
  }
  // The record keeps the order of the calls, so index 0 is the unlink and 1 the link start. The
  // space inside the token goes through as it is.
  EXPECT_EQ(all[0].header("Authorization"), "Bearer dev tok");
  EXPECT_EQ(all[1].header("Authorization"), "Bearer sess");
  srv().unscript("/device_unlink");
  srv().unscript("/link_start");
}

// One row per answer: the path scripted, its status and body, and what the call gives.
struct StatusRow {
  std::string path;
  int status;
  std::string body;
  // Compared as a prefix, so the row for "not json" can stop before the parser's own detail.
  std::string want;
};

// Gives outcomes and failures one text form, so both fit in the same table. The return after the
// switch is reached only by a kind without a case; its empty text matches no row and fails the
// test.
std::string login_text(const Result<LoginOutcome>& r) {
  if (!r.ok()) return r.error().message();
  switch (r->kind) {
    case LoginKind::kToken:
      return "Token " + r->token;
    case LoginKind::kUnverified:
      return "Unverified";
    case LoginKind::kBadCredentials:
      return "BadCredentials";
    case LoginKind::kSuspended:
      return "Suspended";
    case LoginKind::kRateLimited:
      return "RateLimited";
  }
  return {};
}

// A login's 401 and 429 are decided by status, so the token in the 401 body is ignored, while a
// 403 needs its error field to tell suspended from unverified. In a failure the error text is
// preferred and the status is the fallback: {"error":7} and an HTML page both give "api: http
// 404". The message field shows for email_taken at 409 but not for down at 503.
TEST_F(AccountEndpoints, AnswersMapByStatus) {
  const ApiClient c = client();
  const std::vector<StatusRow> rows = {
      {"/login", 200, R"({"token":"s1"})", "Token s1"},
      {"/login", 401, R"({"token":"x"})", "BadCredentials"},
      {"/login", 429, "", "RateLimited"},
      {"/login", 403, R"({"error":"suspended"})", "Suspended"},
      {"/login", 403, R"({"error":"unverified"})", "Unverified"},
      {"/login", 403, R"({"error":""})", "api: "},
      {"/login", 403, "<html>no</html>", "api: http 403"},
      {"/login", 500, R"({"error":"boom"})", "api: boom"},
      {"/login", 200, "not json", "api: bad response: Failed to read JSON: "},
      {"/register", 409, R"({"error":"email_taken","message":"Taken."})", "email_taken: Taken."},
      {"/register", 409, R"({"error":"email_taken"})", "api: email_taken"},
      {"/register", 503, R"({"error":"down","message":"Later."})", "api: down"},
      {"/register", 404, R"({"error":"not_found"})", "api: not_found"},
      {"/register", 404, "<html></html>", "api: http 404"},
      {"/register", 404, R"({"error":7})", "api: http 404"},
      {"/verify_code", 400, R"({"error":"x"})", "InvalidCode"},
      {"/verify_code", 429, "", "TooManyAttempts"},
      {"/verify_code", 502, "", "api: http 502"},
  };
  for (const auto& row : rows) {
    srv().script(row.path, row.status, row.body);
    std::string got;
    // The last branch takes every path not named before it, so a row for another call needs its
    // own branch; otherwise its answer is scripted for a path that is not called.
    if (row.path == "/login") {
      got = login_text(api_login(c, "a@b", "p"));
    } else if (row.path == "/register") {
      got = failure_of(api_register(c, "a@b", "p"));
    } else {
      const auto v = api_verify_code(c, "a@b", "1");
      got = !v.ok()                                 ? v.error().message()
            : *v == VerifyOutcome::kInvalidCode     ? "InvalidCode"
            : *v == VerifyOutcome::kTooManyAttempts ? "TooManyAttempts"
                                                    : "Verified";
    }
    // EXPECT lets the remaining rows run after a mismatch, and the printed row tells which one
    // failed.
    EXPECT_TRUE(got.starts_with(row.want)) << row.path << " " << row.status << " " << row.body << " gave " << got;
    srv().unscript(row.path);
  }
}

// The first three bases fail on the address itself, with a fixed text. Plain http to loopback
// passes that check and gets as far as connecting; ftp to the same host does not.
TEST_F(AccountEndpoints, RefusesUnsafeBasesAndReportsTransportFailures) {
  EXPECT_EQ(failure_of(api_register(api_client_new(""), "a", "b")), "api: No account server is configured.");
  EXPECT_EQ(failure_of(api_register(api_client_new("http://example.org/api"), "a", "b")),
            "api: the account server address must start with https://");
  EXPECT_EQ(failure_of(api_register(api_client_new("ftp://127.0.0.1"), "a", "b")),
            "api: the account server address must start with https://");
  // Nothing listens on port 1 of loopback: the client's own text, never "http ...".
  const std::string refused = failure_of(api_register(api_client_new("http://127.0.0.1:1"), "a", "b"));
  EXPECT_TRUE(refused.starts_with("api: ")) << refused;
  EXPECT_FALSE(refused.starts_with("api: http ")) << refused;
  // A certificate nobody vouched for fails as TLS.
  const std::string untrusted = failure_of(api_register(api_client_new(srv().base_url()), "a", "b"));
  EXPECT_TRUE(untrusted.starts_with("api: POST ")) << untrusted;
  // Only the last call was aimed at this server, and it gave up before any request was recorded.
  EXPECT_TRUE(srv().requests().empty());
}

TEST_F(AccountEndpoints, RedirectsAreNotFollowed) {
  // A 307 asks the client to repeat the same method and body at the new address, so following it
  // would leave a second request, for /elsewhere, in the record.
  srv().script("/contact_request", 307, "", std::nullopt, {{"Location", srv().base_url() + "/elsewhere"}});
  const auto r = api_contact_request(client(), "tok", "x@y");
  EXPECT_TRUE(r.ok());  // a 3xx is no failure, and the bearer token is not sent on to the new address
  const auto all = srv().requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, "/contact_request");
  srv().unscript("/contact_request");
}

TEST_F(AccountEndpoints, DevicesCheckEveryKey) {
  const ApiClient c = client();
  // Base64 turns 4 characters into 3 bytes, less one for each '='. Both texts are 44 characters,
  // 33 bytes before padding, so this one gives 32 and the next 31.
  const std::string good = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string short31 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  // The second device is revoked, so a bad key in its place shows that revoked devices are checked
  // too and that one bad key fails the whole list.
  auto answer = [](const std::string& a, const std::string& b) {
    return R"({"devices":[{"id":"1","name":"n","platform":"p","pubkey":")" + a +
           R"("},{"id":"2","name":"n","platform":"p","pubkey":")" + b + R"(","revoked":true}]})";
  };
  srv().script("/devices", 200, answer(good, good));
  const auto ok = api_devices(c, "tok");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_TRUE((*ok)[1].revoked);
  EXPECT_EQ(srv().requests().back().method, "GET");
  srv().script("/devices", 200, answer(good, short31));
  EXPECT_EQ(failure_of(api_devices(c, "tok")), "malformed key: device public key must be 32 bytes");
  // Cut to 43 characters the text lacks its padding, so it fails as base64 and not for its length;
  // this time the bad key is the first device's.
  srv().script("/devices", 200, answer(good.substr(0, 43), good));
  EXPECT_EQ(failure_of(api_devices(c, "tok")), "malformed key: device public key is not valid base64");
  srv().unscript("/devices");
}

TEST_F(AccountEndpoints, LookupOutcomes) {
  const ApiClient c = client();
  // A status answer is an outcome, not a failure: the call succeeds and the kind carries the
  // meaning, with "private" reported as kUnavailable.
  srv().script("/lookup", 200, R"({"status":"no_device"})");
  EXPECT_EQ(api_lookup(c, "t", "x@y")->kind, LookupKind::kNoDevice);
  srv().script("/lookup", 200, R"({"status":"private"})");
  EXPECT_EQ(api_lookup(c, "t", "x@y")->kind, LookupKind::kUnavailable);
  // A null online is accepted and the device still counts.
  srv().script("/lookup", 200, R"({"devices":[{"device_id":"d","pubkey":"p","fingerprint":"f","online":null}]})");
  const auto found = api_lookup(c, "t", "x@y");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->kind, LookupKind::kDevices);
  EXPECT_EQ(found->devices.size(), 1u);
  srv().unscript("/lookup");
}

}  // namespace
}  // namespace kst::account
