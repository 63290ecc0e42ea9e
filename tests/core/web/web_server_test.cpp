/*
 * Runs the real server on loopback and talks to it through raw sockets. The fixture starts a
 * server on a free port with a known sign-in code, and the tests send hand-written requests and
 * look at the bytes that come back. They cover signing in and out, malformed requests, event
 * streams, connection slots, the limiter under parallel tries and running out of descriptors.
 * Different 127.x.x.x source addresses stand for different machines. Tests also reach into the
 * shared state, which the server uses at the same time, to set up a situation or to wait for one.
 */
#include "core/web/web_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/web/web_events.hpp"
#include "core/web/web_router.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/descriptor_shortage.hpp"

namespace kst::web {
namespace {

using namespace std::chrono_literals;

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so a byte above 127 must pass through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A plain TCP client speaking HTTP/1.1 by hand, so the test sees the bytes the server sends.
class RawClient {
 public:
  RawClient(std::uint16_t port, std::string_view source_ip = "127.0.0.1") : RawClient(source_ip) { connect(port); }
  // Its socket now, its connection later (connecting takes no descriptor of this side).
  explicit RawClient(std::string_view source_ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, std::string(source_ip).c_str(), &src.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
  }
  // Succeeds as soon as the kernel has queued the connection on the listening socket. connected()
  // therefore does not say that the server has accepted it.
  void connect(std::uint16_t port) {
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a connection
  // closed by the server from killing the test with SIGPIPE, and errors end the sending quietly
  // because some tests expect the server to hang up midway.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Reads until `done(text)` holds, the peer closes or the deadline passes.
  template <class F>
  bool read_until(F done, std::chrono::milliseconds within = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The buffer is tested before the socket is read, so bytes left over from an earlier call can
    // satisfy the condition at once.
    while (!done(in_)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A time-out or an interrupted poll goes round again, and the deadline check above decides
      // whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // End of stream and errors both count as closed. The condition gets a last look, which is
      // what lets wait_closed() see the flag set just before.
      if (n <= 0) {
        closed_ = true;
        return done(in_);
      }
      in_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool wait_closed(std::chrono::milliseconds within = 5s) {
    // The condition ignores the text, so reading goes on to the end and input() then holds
    // everything the server sent.
    read_until([this](const std::string&) { return closed_; }, within);
    return closed_;
  }
  // One whole answer (head and a Content-Length body), taken off the input.
  std::string answer() {
    std::string out;
    read_until([&](const std::string& in) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      std::size_t len = 0;
      const std::string head = lower(in.substr(0, end));
      const std::size_t cl = head.find("content-length: ");
      // 16 is the length of "content-length: ". Without that field, as with a 204, the body counts
      // as empty.
      if (cl != std::string::npos) len = std::stoul(head.substr(cl + 16));
      // The 4 covers the blank line: a head that ends at byte 100 with a length of 9 needs 113
      // bytes in the buffer.
      if (in.size() < end + 4 + len) return false;
      out = in.substr(0, end + 4 + len);
      return true;
    });
    // Only this answer is removed, so the answers to pipelined requests stay for the next call.
    // After a time-out `out` is empty and nothing is lost.
    in_.erase(0, out.size());
    return out;
  }
  std::string exchange(std::string_view request) {
    send(request);
    return answer();
  }
  std::string& input() { return in_; }
  std::string input_lower() const { return lower(in_); }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string in_;
};

std::string body_of(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string("<no answer>") : answer.substr(end + 4);
}
// "HTTP/1.1 " takes 9 characters, so the three digits start at index 9. An answer that is missing
// or too short gives 0, which no test expects.
int status_of(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }
std::string cookie_of(const std::string& answer) {
  // The search runs on a lowered copy, but the value is cut from the original, whose positions are
  // the same; the cookie's case must survive. 20 is the length of the text searched for.
  const std::size_t at = lower(answer).find("set-cookie: kst_web=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + 20;
  return answer.substr(from, answer.find(';', from) - from);
}

// Starts a fresh server, hub and shared state for each test. Derived fixtures change the options
// through tune(), which runs just before the start, as later changes to the local options would
// not be seen.
struct WebServerFixture : ::testing::Test {
  void SetUp() override {
    hub = std::make_shared<WebEventHub>(system_clock());
    hub->set_enabled(true);
    shared = *web_shared_new(system_clock(), hub);
    shared->device_name = "Desk";
    shared->version = "0.1.0";
    // Drops the limiter's growing waits, so tests with several wrong codes do not sit them out;
    // the counting goes on as usual.
    shared->auth_delay_scale = 0;
    shared->keepalive_every = 300ms;
    *shared->code.lock() = WebCode{'A', 'B', 'C', '2', '3', '4'};
    WebServerOptions o;
    o.address = boost::asio::ip::make_address("127.0.0.1");
    // Deriving the range from the process id keeps test processes running side by side mostly
    // apart. With pid 1234, 8638 is added to 20000 and ports 28638 to 28838 are tried.
    o.port_first = static_cast<std::uint16_t>(20000 + (::getpid() * 7) % 10000);
    o.port_last = static_cast<std::uint16_t>(o.port_first + 200);
    tune(o);
    Result<std::unique_ptr<WebServer>> s = WebServer::start(shared, o);
    ASSERT_TRUE(s) << s.error().to_string();
    server = std::move(*s);
    // The first port of the range may have been busy, so the one in use is asked from the server.
    port = server->port();
    host = fmt::format("127.0.0.1:{}", port);
    *shared->allowed_hosts.lock() = {"127.0.0.1"};
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, and then there is no server.
    if (server) server->stop();
  }
  virtual void tune(WebServerOptions&) {}

  std::string get(std::string_view path, std::string_view cookie = {}) const {
    std::string r = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n", path, host);
    if (!cookie.empty()) r += fmt::format("Cookie: kst_web={}\r\n", cookie);
    return r + "\r\n";
  }
  // The defaults make a request that passes the origin and header checks. An empty origin means
  // the server's own, not a missing header, while an empty csrf leaves x-kst-web out.
  std::string post(std::string_view path, std::string_view body, std::string_view cookie = {},
                   std::string_view origin = {}, std::string_view csrf = "1") const {
    std::string r = fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\n", path, host);
    r += fmt::format("Origin: {}\r\n", origin.empty() ? "http://" + host : std::string(origin));
    if (!csrf.empty()) r += fmt::format("x-kst-web: {}\r\n", csrf);
    if (!cookie.empty()) r += fmt::format("Cookie: kst_web={}\r\n", cookie);
    return r + fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
  }
  // The default code is the fixture's ABC234 in lower case with a dash, so each sign-in also shows
  // that case and dash do not matter.
  std::string sign_in(RawClient& c, std::string_view code = "abc-234") {
    return c.exchange(post("/api/v1/session", fmt::format("{{\"code\":\"{}\"}}", code)));
  }

  std::shared_ptr<WebEventHub> hub;
  std::shared_ptr<WebShared> shared;
  std::unique_ptr<WebServer> server;
  std::uint16_t port = 0;
  std::string host;
};

TEST_F(WebServerFixture, SignsInKeepsTheSessionAndSignsOut) {
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  std::string a = c.exchange(get("/api/v1/status"));
  EXPECT_EQ(status_of(a), 200);
  EXPECT_EQ(body_of(a),
            R"({"device":"Desk","version":"0.1.0","enabled":true,"authenticated":false,"permission":"read_only"})");
  EXPECT_NE(a.find("x-content-type-options: nosniff"), std::string::npos);

  EXPECT_EQ(body_of(c.exchange(post("/api/v1/session", R"({"code":"ABC234"})", {}, "http://evil:1"))),
            R"({"error":"bad_origin"})");
  EXPECT_EQ(body_of(c.exchange(post("/api/v1/session", R"({"code":"ABC234"})", {}, {}, ""))),
            R"({"error":"missing_csrf"})");
  // Requests turned away for their origin or missing header never reach the code comparison and do
  // not count as failures.
  EXPECT_EQ(web_auth_limiter_failures(*shared->limiter.lock(), "127.0.0.1"), 0u);
  const std::string too_long(1025, ' ');
  // Unreadable JSON, a missing field and an overlong code answer and count just like a wrong code,
  // so the answer does not tell them apart.
  for (std::string_view body : std::initializer_list<std::string_view>{
           R"({"code":"ABC235"})", "not json", R"({"other":1})", R"({"code":"ABC-234-ABC-234-AB"})"}) {
    const std::string wrong = c.exchange(post("/api/v1/session", body));
    EXPECT_EQ(status_of(wrong), 401);
    EXPECT_EQ(body_of(wrong), R"({"error":"invalid_code"})");
  }
  // A body over the limit is no code, and is not read on: its connection ends after the answer.
  for (const std::string& body : {too_long, std::string(300000, ' ')}) {
    // A connection of its own for each body, because the server ends it; `c` has to stay usable
    // for the steps below.
    RawClient once(port);
    EXPECT_EQ(body_of(once.exchange(post("/api/v1/session", body))), R"({"error":"invalid_code"})");
    EXPECT_TRUE(once.wait_closed());
  }
  // Four wrong bodies and two oversized ones. That is still under the ten failures that block an
  // address, so the sign-in below is let through.
  EXPECT_EQ(web_auth_limiter_failures(*shared->limiter.lock(), "127.0.0.1"), 6u);

  a = sign_in(c);
  ASSERT_EQ(status_of(a), 200) << a;
  EXPECT_EQ(body_of(a), R"({"ok":true,"permission":"read_only","device":"Desk"})");
  EXPECT_NE(a.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos);
  const std::string cookie = cookie_of(a);
  EXPECT_EQ(cookie.size(), 48u);
  // A successful sign-in forgets the failures of its address.
  EXPECT_EQ(web_auth_limiter_failures(*shared->limiter.lock(), "127.0.0.1"), 0u);

  EXPECT_NE(body_of(c.exchange(get("/api/v1/status", cookie))).find("\"authenticated\":true"), std::string::npos);
  a = c.exchange(get("/api/v1/session", cookie));
  EXPECT_EQ(status_of(a), 200);
  // The client sends no User-Agent, and "Browser" stands in for it.
  EXPECT_NE(body_of(a).find("\"ip\":\"127.0.0.1\",\"agent\":\"Browser\""), std::string::npos);
  // The same cookie from another machine on the network is not signed in.
  RawClient other(port, "127.0.0.2");
  EXPECT_EQ(status_of(other.exchange(get("/api/v1/session", cookie))), 401);

  // The refused logout must leave the session alive, as the next request signs out with the same
  // cookie.
  EXPECT_EQ(body_of(c.exchange(post("/api/v1/logout", "", cookie, {}, ""))), R"({"error":"missing_csrf"})");
  a = c.exchange(post("/api/v1/logout", "", cookie));
  EXPECT_EQ(status_of(a), 204);
  EXPECT_NE(a.find("Set-Cookie: kst_web=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"), std::string::npos);
  // The session is gone on the server as well, so a browser that kept the cookie gains nothing
  // from it.
  EXPECT_EQ(status_of(c.exchange(post("/api/v1/logout", "", cookie))), 401);

  const std::vector<std::string> lines = web_take_log_lines(*shared);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "web: auth failed from 127.0.0.1 (n=6)"), lines.end());
}

TEST_F(WebServerFixture, UnmatchedRoutesAndForeignHosts) {
  RawClient c(port);
  for (std::string_view method : {"HEAD", "OPTIONS", "DELETE"}) {
    const std::string a = c.exchange(fmt::format("{} / HTTP/1.1\r\nHost: {}\r\n\r\n", method, host));
    EXPECT_EQ(status_of(a), 404) << method;
  }
  std::string a = c.exchange(get("/api/v1/clipsx"));
  EXPECT_EQ(status_of(a), 404);
  EXPECT_EQ(body_of(a), "not found\n");
  // The port is right, but the name is not in allowed_hosts, as when a foreign DNS name resolves
  // to this machine.
  a = c.exchange("GET /api/v1/status HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(status_of(a), 421);
  EXPECT_EQ(body_of(a), R"({"error":"bad_host"})");
  // Even the right address is refused without its port, because the server does not run on the
  // default one.
  EXPECT_EQ(status_of(c.exchange("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 421);
}

struct WebServerHastyFixture : WebServerFixture {
  // Short enough to let the unfinished request below run into the time-out quickly.
  void tune(WebServerOptions& o) override { o.head_timeout = 400ms; }
};

TEST_F(WebServerHastyFixture, MalformedAndSlowRequestsEndOnlyTheirConnection) {
  RawClient h2(port);
  // The opening bytes of an HTTP/2 connection, which this server does not speak.
  h2.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_TRUE(h2.wait_closed());
  RawClient big(port);
  big.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n");
  // Waiting for the close first makes sure the whole answer is in input() before its status is
  // read.
  EXPECT_TRUE(big.wait_closed());
  EXPECT_EQ(status_of(big.input()), 431);
  RawClient slow(port);
  // The head never ends, so the connection must close without any answer.
  slow.send("GET /api/v1/status HTTP/1.1\r\nHost: ");
  EXPECT_TRUE(slow.wait_closed(3s));  // the head time-out
  EXPECT_TRUE(slow.input().empty());
  RawClient fine(port);
  EXPECT_EQ(status_of(fine.exchange(get("/api/v1/status"))), 200);
}

TEST_F(WebServerFixture, EventStreamGreetsCarriesEventsAndSaysBye) {
  RawClient c(port);
  const std::string cookie = cookie_of(sign_in(c));
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(body_of(c.exchange(get("/api/v1/events"))), R"({"error":"unauthenticated"})");

  RawClient s(port);
  s.send(get("/api/v1/events", cookie));
  // Waits for the blank line after the greeting, not just for its name, so that the data line has
  // arrived too. While "event: hello" is missing, the inner find gives npos and the outer search
  // fails as well.
  ASSERT_TRUE(s.read_until(
      [](const std::string& in) { return in.find("\n\n", in.find("event: hello")) != std::string::npos; }));
  EXPECT_NE(s.input_lower().find("content-type: text/event-stream"), std::string::npos);
  EXPECT_NE(s.input().find("x-accel-buffering: no"), std::string::npos);
  EXPECT_NE(s.input_lower().find("cache-control: no-store"), std::string::npos);
  EXPECT_NE(s.input().find(R"(data: {"permission":"read_only","device":"Desk","version":"0.1.0"})"), std::string::npos);

  WebEvent e;
  e.kind = WebEventKind::kPermission;
  e.permission = WebPermission::kReadAdd;
  hub->publish(e);
  // The lines of a frame end in a bare "\n" and the frame arrives unbroken; a "\r\n" after the
  // event line would mean that something cut into it.
  EXPECT_TRUE(s.read_until([](const std::string& in) {
    return in.find("event: permission\r\n") == std::string::npos &&
           in.find("event: permission\ndata: {\"permission\":\"read_add\"}\n\n") != std::string::npos;
  }));
  // Lines that start with a colon are comments in an event stream, which browsers skip. The
  // fixture's 300 ms interval brings one well within the 5 s wait.
  EXPECT_TRUE(s.read_until([](const std::string& in) { return in.find(": keepalive\n\n") != std::string::npos; }));

  // The logout goes over another connection, and the open stream of that session must still notice
  // it.
  EXPECT_EQ(status_of(c.exchange(post("/api/v1/logout", "", cookie))), 204);
  EXPECT_TRUE(s.read_until([](const std::string& in) {
    return in.find("event: bye\ndata: {\"reason\":\"signed out\"}\n\n") != std::string::npos;
  })) << s.input();
  EXPECT_TRUE(s.wait_closed());
}

// Strangers on eight addresses hold 64 kept-alive connections without the code; a browser signed
// in before they came still gets every answer at once, and so does another newcomer.
TEST_F(WebServerFixture, StrangersHoldingConnectionsLeaveRoomForASignedInBrowser) {
  std::string cookie;
  {
    // The owner's connection closes at the end of this block, so only the cookie is left when the
    // strangers arrive.
    RawClient owner(port, "127.0.0.9");
    cookie = cookie_of(sign_in(owner));
  }
  ASSERT_FALSE(cookie.empty());
  std::vector<std::unique_ptr<RawClient>> strangers;
  for (int i = 0; i < 64; ++i) {
    strangers.push_back(std::make_unique<RawClient>(port, fmt::format("127.0.0.{}", 10 + i % 8)));
    strangers.back()->send(get("/api/v1/status"));
  }
  // Every stranger is either answered or closed: none is left waiting for a slot.
  for (auto& s : strangers)
    EXPECT_TRUE(s->read_until([&](const std::string& in) { return in.find("\r\n\r\n") != std::string::npos; }) ||
                s->wait_closed(100ms));
  const auto before = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawClient>> phone;
  for (int i = 0; i < 6; ++i) {
    // The same address as at sign-in, since the cookie is not accepted from another one.
    phone.push_back(std::make_unique<RawClient>(port, "127.0.0.9"));
    phone.back()->send(get("/api/v1/session", cookie));
  }
  for (auto& c : phone) EXPECT_EQ(status_of(c->answer()), 200);
  RawClient newcomer(port, "127.0.0.30");
  EXPECT_EQ(status_of(newcomer.exchange(get("/api/v1/status"))), 200);
  // Well below the strangers' 5 s idle close, which a browser left waiting for a slot would sit out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
}

// A small anonymous pool, so that its slots can all be busy at once.
struct WebServerSmallPoolFixture : WebServerFixture {
  void tune(WebServerOptions& o) override {
    // Two slots are few enough for the two delayed sign-ins below to fill them.
    o.anonymous_slots = 2;
    o.anonymous_idle = 3s;
  }
};

// With every slot taken by a request in progress (two sign-ins held by the limiter's delay), a
// newcomer is neither answered nor closed: it waits in the backlog and is served once a slot
// comes back.
TEST_F(WebServerSmallPoolFixture, ANewcomerWaitsInTheBacklogWhileEverySlotIsBusy) {
  // Turns the limiter's waits back on, in real seconds.
  shared->auth_delay_scale = 1;
  shared->limiter.lock()->by_address["127.0.0.1"].failures = 6;  // waits of 2 and 4 s
  RawClient busy1(port);
  busy1.send(post("/api/v1/session", R"({"code":"abc-234"})"));
  // Waiting for the count fixes the order: the first sign-in gets the 2 s wait, and the second,
  // which sees the first as pending, gets 4 s. It also makes sure that both slots are taken before
  // the newcomer connects.
  ASSERT_TRUE(test::wait_until([&] { return shared->limiter.lock()->pending == 1; }, 5s));
  RawClient busy2(port);
  busy2.send(post("/api/v1/session", R"({"code":"abc-234"})"));
  ASSERT_TRUE(test::wait_until([&] { return shared->limiter.lock()->pending == 2; }, 5s));
  RawClient newcomer(port);
  ASSERT_TRUE(newcomer.connected());
  newcomer.send(get("/api/v1/status"));
  // Half a second of silence, well inside the first sign-in's 2 s.
  EXPECT_FALSE(newcomer.read_until([](const std::string& in) { return !in.empty(); }, 500ms));
  // read_until() also returns false after a close, so this check tells waiting apart from being
  // hung up on.
  EXPECT_FALSE(newcomer.wait_closed(10ms)) << "the newcomer was accepted and closed";
  // Comes after about 2 s. The newcomer's own 5 s limit starts only after this answer has been
  // read.
  EXPECT_EQ(status_of(busy1.answer()), 200);
  EXPECT_EQ(status_of(newcomer.answer()), 200);
}

// Browsers that drop their event streams give the streams' budget and their slots back at once,
// long before a keep-alive write would have found them gone.
TEST_F(WebServerFixture, DroppedEventStreamsFreeTheirSlotsAtOnce) {
  // With a keep-alive this rare, no write can reveal a dropped stream within the 10 s the test
  // allows.
  shared->keepalive_every = 60s;
  std::vector<std::string> cookies;
  for (int i = 0; i < 8; ++i) {
    RawClient c(port);
    cookies.push_back(cookie_of(sign_in(c)));
    ASSERT_FALSE(cookies.back().empty());
  }
  // The second round can open the full budget again only if the first one gave everything back.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<RawClient>> streams;
    for (std::size_t i = 0; i < shared->stream_budget; ++i) {
      streams.push_back(std::make_unique<RawClient>(port));
      // The streams are spread in turn over the eight sessions.
      streams.back()->send(get("/api/v1/events", cookies[i % cookies.size()]));
      ASSERT_TRUE(streams.back()->read_until([](const std::string& in) {
        return in.find("event: hello") != std::string::npos;
      })) << round
          << " " << i << " " << streams.back()->input();
    }
    // Destroying the clients closes their sockets without a logout, as a browser does when its tab
    // is shut.
    streams.clear();
    // Far short of the minute a keep-alive write would take to find them gone.
    EXPECT_TRUE(test::wait_until([&] { return shared->open_streams.load() == 0; }, 10s)) << shared->open_streams.load();
  }
  RawClient fine(port);
  EXPECT_EQ(status_of(fine.exchange(get("/api/v1/session", cookies[0]))), 200);
}

TEST_F(WebServerFixture, ParallelWrongCodesNeverPassTheCaps) {
  constexpr int kAddresses = 10;
  // Ten addresses with four connections each, and five tries on every connection: 10 * 4 * 5 =
  // 200.
  constexpr int kTries = 200;
  std::atomic<int> compared{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int a = 0; a < kAddresses; ++a) {
    threads.emplace_back([&, a] {
      const std::string ip = "127.0.1." + std::to_string(a + 1);
      std::vector<std::unique_ptr<RawClient>> conns;
      for (int i = 0; i < 4; ++i) conns.push_back(std::make_unique<RawClient>(port, ip));
      for (auto& c : conns) {
        // All five requests go out before an answer is read, so many tries are in flight at once.
        // The answers come back in order on each connection.
        for (int i = 0; i < kTries / kAddresses / 4; ++i) c->send(post("/api/v1/session", R"({"code":"ZZZ999"})"));
      }
      for (auto& c : conns) {
        for (int i = 0; i < kTries / kAddresses / 4; ++i) {
          const int st = status_of(c->answer());
          if (st == 401) ++compared;
          if (st == 429) ++refused;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each try must end in 401 or 429; a dropped connection or any other status would leave the sum
  // short.
  EXPECT_EQ(compared + refused, kTries);
  // Ten per address before its block, and never more than the ten-minute cap in all.
  EXPECT_LE(compared.load(), kAddresses * static_cast<int>(kAuthBlockAfter));
  // The tighter of the two bounds: ten tries for each of ten addresses would allow 100, while the
  // cap over all addresses is 60.
  EXPECT_LE(compared.load(), static_cast<int>(kAuthTenMinCap));
  RawClient owner(port, "127.0.0.9");
  // The right code from an address without failures is refused too, because the cap holds for
  // everyone.
  EXPECT_EQ(status_of(sign_in(owner)), 429);
  // A new code clears the limiter: the owner's phone signs in again.
  web_auth_limiter_clear(*shared->limiter.lock());
  *shared->code.lock() = WebCode{'Z', 'Z', 'Z', '9', '9', '9'};
  EXPECT_EQ(status_of(sign_in(owner, "zzz-999")), 200);
}

// Out of descriptors, a browser waiting in the backlog keeps the listener readable and every
// accept fails: the server pauses instead of spinning, says so once, and answers the browser once
// a descriptor frees.
TEST_F(WebServerFixture, OutOfDescriptorsTheServerPausesSaysSoOnceAndAnswersOnceOneFrees) {
  if (test::rerun_in_child("KST_TEST_WEB_OUT_OF_DESCRIPTORS")) return;
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  // Its socket is created before the descriptors run out; connecting later needs no further one.
  RawClient browser("127.0.0.1");
  {
    test::DescriptorShortage shortage;
    ASSERT_GT(shortage.taken(), 0u);
    browser.connect(port);
    // The kernel completes the connection by itself, although the server has no descriptor left to
    // accept it with.
    ASSERT_TRUE(browser.connected());
    const std::string failing =
        "web access: cannot accept connections (Too many open files); trying again with a pause";
    EXPECT_TRUE(test::wait_until([&] { return log->contains(failing); }, 10s));
    // A loop that retried without a pause would keep a core close to fully busy during this
    // second.
    EXPECT_LT(test::cpu_share_over(1s), 0.25);
    const auto lines = log->lines();
    // Counted after the measured second, so that a message repeated on each retry would show up.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failing), 1);
    shortage.free_one();
    // One descriptor is enough to accept the waiting connection, and the request goes over that
    // same socket.
    EXPECT_EQ(status_of(browser.exchange(get("/api/v1/status"))), 200);
    EXPECT_TRUE(log->contains("web access: accepting connections again"));
  }
  // Puts the earlier sink back, so later log lines do not go to this test's memory.
  set_log_sink(previous);
}

TEST(WebBindPortRange, SkipsBusyPortsAndNamesTheRange) {
  const std::vector<boost::asio::ip::address> loopback{boost::asio::ip::make_address("127.0.0.1")};
  // The first port is whichever is free now: another process may hold any fixed one.
  const auto start = static_cast<std::uint16_t>(10000 + (::getpid() * 13) % 9000);
  // The highest port tried here is 18999 + 1000 = 19999, just below the range in which the server
  // fixture starts.
  Result<WebBoundSet> first = web_bind_port_range(loopback, start, static_cast<std::uint16_t>(start + 1000));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->fds.size(), 1u);
  const std::uint16_t base = first->port;
  // The sockets of `first` are still open, so `base` is busy and the search has to move on.
  Result<WebBoundSet> next = web_bind_port_range(loopback, base, static_cast<std::uint16_t>(base + 50));
  ASSERT_TRUE(next);
  EXPECT_GT(next->port, base);
  Result<WebBoundSet> none = web_bind_port_range(loopback, base, base);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), fmt::format("no free port between {} and {}", base, base));
  ASSERT_NE(web_error_of(none.error()), nullptr);
  EXPECT_EQ(web_error_of(none.error())->kind, WebErrorKind::kNoFreePort);
  // A reversed range is an empty one and gives the same error as a full one.
  Result<WebBoundSet> reversed = web_bind_port_range(loopback, 9, 8);
  EXPECT_EQ(reversed.error().message(), "no free port between 9 and 8");
  Result<WebBoundSet> absent = web_bind_port_range({boost::asio::ip::make_address("192.0.2.77")}, base, base);
  ASSERT_FALSE(absent);
  EXPECT_EQ(web_error_of(absent.error())->kind, WebErrorKind::kBind);
  EXPECT_EQ(web_error_of(web_bind_port_range({}, base, base).error())->kind, WebErrorKind::kBind);

  // Several addresses share one port: a port busy on one of them is skipped on all, and the
  // sockets already bound on that port are let go (the port binds again on the free address).
  const std::vector<boost::asio::ip::address> both{boost::asio::ip::make_address("127.0.0.2"),
                                                   boost::asio::ip::make_address("127.0.0.1")};
  Result<WebBoundSet> shared = web_bind_port_range(both, base, static_cast<std::uint16_t>(base + 50));
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->fds.size(), 2u);
  EXPECT_NE(shared->port, base);
  EXPECT_NE(shared->port, next->port);
  Result<WebBoundSet> alone =
      web_bind_port_range({boost::asio::ip::make_address("127.0.0.2")}, base, static_cast<std::uint16_t>(base + 50));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->port, base);
  // The sets hold plain descriptors, which the test closes itself once the port checks are done;
  // closing them earlier would free the ports that have to be busy.
  for (const auto* set : {&*first, &*next, &*shared, &*alone})
    for (int fd : set->fds) ::close(fd);
}

}  // namespace
}  // namespace kst::web
