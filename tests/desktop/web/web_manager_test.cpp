/*
 * Drives a WebManager over real loopback sockets and compares the HTTP answers with what its
 * status, owner events and log lines say. The fixture builds a manager whose address list the
 * tests can change under a mutex, `config()` supplies fresh start settings, and `exchange` plays
 * the browser. A start has to succeed before any request, because the port and the access code are
 * known only from the status it returns. The limit tests swap in a manual clock, so blocks of
 * minutes and caps of an hour pass without waiting.
 */
#include "desktop/web/web_manager.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/base/clock.hpp"
#include "core/json/record.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/web/web_sessions.hpp"

namespace kst::desktop::web {
namespace {

namespace kw = ::kst::web;
using namespace std::chrono_literals;

// One HTTP/1.1 exchange from `source` to `ip`:`port`; the whole answer, or "" when nothing answers.
std::string exchange(std::string_view ip, std::uint16_t port, std::string_view request,
                     std::string_view source = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one. Binding to `source` lets one machine play
  // many clients, since Linux treats the whole 127.x.x.x range as local.
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, std::string(source).c_str(), &src.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  ::inet_pton(AF_INET, std::string(ip).c_str(), &dst.sin_addr);
  std::string in;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The end of an answer is seen only by the close, not by Content-Length. A connection the
    // server keeps open therefore costs the full five seconds, and a silent one cannot hang the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // A timeout and an interrupted poll both go round again; the deadline above decides when to
      // give up.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // 0 is the peer's close and a negative value an error; either way the caller gets what
      // arrived before it.
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return in;
}

std::string sign_in(std::string_view ip, std::uint16_t port, std::string_view code) {
  const std::string host = fmt::format("{}:{}", ip, port);
  // The doubled braces are fmt's escapes: ABC-DEF gives {"code":"ABC-DEF"}, a Content-Length of
  // 18. The code goes in without JSON escaping, so it must hold no quote or backslash.
  const std::string body = fmt::format(R"({{"code":"{}"}})", code);
  return exchange(ip, port,
                  fmt::format("POST /api/v1/session HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\nX-KST-Web: 1\r\n"
                              "Content-Type: application/json\r\nContent-Length: {1}\r\nConnection: close\r\n\r\n{2}",
                              host, body.size(), body));
}

// With a host name, announcing succeeds under that name; with nullopt it fails, which lets a test
// reach the warning path.
class ScriptedAdvertiser final : public WebAdvertiser {
 public:
  explicit ScriptedAdvertiser(std::optional<std::string> host) : host_(std::move(host)) {}
  Result<AdvertiseRegistration> announce(const AdvertiseInfo& info) override {
    // Recorded before the host is checked, so a refused announcement can be inspected too.
    announced = info;
    if (!host_) return Error("no responder");
    return AdvertiseRegistration{*host_, info.device_name};
  }
  Result<std::optional<AdvertiseRegistration>> update(const AdvertiseInfo&) override {
    // A good result with no registration in it, as distinct from an error.
    return std::optional<AdvertiseRegistration>();
  }
  void withdraw() override {}
  AdvertiseInfo announced;

 private:
  std::optional<std::string> host_;
};

// A few hundred texts, listed page by page.
class ListedClips final : public history::WebClipSource {
 public:
  ListedClips() {
    for (int i = 0; i < 300; ++i) {
      auto item =
          history::web_clip_item_new(fmt::format("{:06}-0a0a0a0a-x.kst", i), "text/plain", "Desk", 1000 - i, false);
      // The index in the preview lets a test recognise the last item of a page: with a limit of
      // 100 that is "clip 99".
      item.preview = fmt::format("clip {}", i);
      items_.push_back(std::move(item));
    }
  }
  std::string device_name() override { return "Desk"; }
  // The cursor is ignored, so a call begins at item 0 whatever came before: limit 100 gives clips
  // 0 to 99, limit 500 gives all 300.
  Result<history::WebClipPage> list(const std::optional<history::WebClipCursor>&, std::uint64_t limit) override {
    history::WebClipPage page;
    for (std::size_t i = 0; i < items_.size() && page.items.size() < limit; ++i) page.items.push_back(items_[i]);
    return page;
  }
  Result<std::vector<history::WebClipItem>> search(std::string_view, std::uint64_t) override { return items_; }
  Result<std::optional<history::WebClipItem>> get(std::string_view) override {
    // An empty optional inside a good result: the clip is absent, the lookup did not fail.
    return std::optional<history::WebClipItem>();
  }
  Result<std::optional<history::WebClipContent>> content(std::string_view) override {
    return std::optional<history::WebClipContent>();
  }
  Result<std::optional<history::WebClipContent>> clip_file(std::string_view, std::uint64_t) override {
    return std::optional<history::WebClipContent>();
  }
  Result<std::optional<Bytes>> thumbnail(std::string_view) override { return std::optional<Bytes>(); }
  Result<history::WebAddResult> add_text(std::string_view) override { return Error("no"); }
  Result<history::WebAddResult> upload(std::string_view, std::string_view, ByteView) override { return Error("no"); }

 private:
  // Filled in the constructor and only read afterwards, so list calls from several threads need no
  // lock.
  std::vector<history::WebClipItem> items_;
};

struct WebManagerFixture : ::testing::Test {
  WebManagerFixture() {
    WebManagerOptions o;
    // Returns a copy made under `m`; a test that changes the list must hold the same mutex while
    // it does so.
    o.addresses = [this] {
      std::lock_guard l(m);
      return addresses;
    };
    manager = std::make_unique<WebManager>(system_clock(), std::move(o));
  }
  // Built anew on each call, because `start` takes its config by move and a moved-from one must
  // not be used again.
  WebStartConfig config() {
    WebStartConfig c;
    c.device_name = "Desk PC";
    c.version = "0.9.1";
    c.auth_delay_scale = 0;
    c.port_first = first_port;
    // Forty-one ports to try, so one held by another process does not fail the start.
    c.port_last = static_cast<std::uint16_t>(first_port + 40);
    return c;
  }
  std::mutex m;
  std::vector<kst::pairing::InterfaceAddress> addresses = {{"lo", "127.0.0.1"}};
  // Declared after the mutex and the list, so it is destroyed before them and its callback never
  // outlives what it reads.
  std::unique_ptr<WebManager> manager;
  // Spreads test processes over 30000 to 38999 so that they seldom meet: pid 1234 gives 13574 %
  // 9000 = 4574, hence port 34574. The highest start still leaves room for the ranges added to it
  // within 16 bits.
  std::uint16_t first_port = static_cast<std::uint16_t>(30000 + (::getpid() * 11) % 9000);
};

TEST_F(WebManagerFixture, StatusOfAStoppedStartedAndStoppedAgainManager) {
  const kw::WebStatus before = manager->status();
  // Compared as exact text, so the key order and the nulls of a manager that never ran are pinned
  // as well.
  EXPECT_EQ(
      json::record_encode(before),
      R"({"enabled":false,"port":null,"host":null,"device_name":"","addresses":[],"preferred_url":null,)"
      R"("ip_url":null,"code":null,"permission":"read_only","sessions":0,"started_at_ms":null,"last_error":null})");

  auto c = config();
  c.permission = kw::WebPermission::kReadAdd;
  auto started = manager->start(std::move(c));
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_TRUE(started->enabled);
  ASSERT_TRUE(started->port);
  ASSERT_TRUE(started->code);
  EXPECT_TRUE(kw::web_access_code_normalize(*started->code)) << *started->code;
  // No advertiser: nothing announces a name, so none is shown; loopback alone is never preferred.
  EXPECT_EQ(started->host, std::nullopt);
  EXPECT_EQ(started->preferred_url, std::nullopt);
  EXPECT_EQ(started->permission, kw::WebPermission::kReadAdd);
  EXPECT_EQ(manager->starts(), 1u);

  // A second start is refused and names the port in use. The first run goes on, and the refusal
  // stays out of `last_error`, unlike a start that finds no free port.
  auto twice = manager->start(config());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), fmt::format("web access is already running on port {}", *started->port));
  EXPECT_EQ(manager->status().last_error, std::nullopt);

  // Gives the stop below a session to end; without it there would be no kSessionEnded event and no
  // log line to look for.
  const std::string ok = sign_in("127.0.0.1", *started->port, *started->code);
  EXPECT_NE(ok.find("HTTP/1.1 200"), std::string::npos) << ok;
  EXPECT_EQ(manager->status().sessions, 1u);
  // Subscribed after the sign-in, so the events read later are just the two that the stop causes.
  auto owner = manager->owner_subscribe();

  manager->stop();
  const kw::WebStatus after = manager->status();
  EXPECT_FALSE(after.enabled);
  // The name, permission and addresses of the last run outlive the stop; the code does not.
  EXPECT_EQ(after.device_name, "Desk PC");
  EXPECT_EQ(after.permission, kw::WebPermission::kReadAdd);
  EXPECT_EQ(after.addresses.size(), 1u);
  EXPECT_EQ(after.code, std::nullopt);
  std::vector<kw::WebOwnerEventKind> kinds;
  while (auto next = owner->poll().item) kinds.push_back(next->kind);
  EXPECT_EQ(kinds, (std::vector{kw::WebOwnerEventKind::kSessionEnded, kw::WebOwnerEventKind::kAllEnded}));
  const auto lines = manager->take_log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "web: 1 session(s) ended (web access off)"), lines.end());
  // On a stopped manager these calls answer plainly: an error, false and a count of 0.
  EXPECT_EQ(manager->regenerate_code().error().message(), "web access is not running");
  EXPECT_FALSE(manager->disconnect("x"));
  EXPECT_EQ(manager->disconnect_all(), 0u);
}

// A stop that has to cut off an answer still in progress (here a sign-in whose body never
// arrives) says so in the recent-problems list; a stop with nothing under way says nothing.
TEST_F(WebManagerFixture, AStopThatCutsOffAnAnswerInProgressIsARecentProblem) {
  std::mutex problems_m;
  std::vector<std::string> problems;
  WebManagerOptions o;
  o.recent_problem = [&](std::string_view context, std::string_view message) {
    std::lock_guard l(problems_m);
    problems.push_back(std::string(context) + ": " + std::string(message));
  };
  manager = std::make_unique<WebManager>(system_clock(), std::move(o));
  // A start and stop with no connection comes first, so the one problem found at the end belongs
  // to the second stop.
  ASSERT_TRUE(manager->start(config()));
  manager->stop();
  EXPECT_TRUE(problems.empty());

  auto started = manager->start(config());
  ASSERT_TRUE(started) << started.error().to_string();
  const std::uint16_t port = *started->port;
  // A raw socket, because `exchange` closes its own before it returns and this connection has to
  // stay open across the stop.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
  const std::string host = fmt::format("127.0.0.1:{}", port);
  // The head promises 400 bytes and only the 8 of {"code": follow, so the server is left waiting
  // for 392 more.
  const std::string head = fmt::format(
      "POST /api/v1/session HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\nX-KST-Web: 1\r\n"
      "Content-Type: application/json\r\nContent-Length: 400\r\n\r\n{{\"code\":",
      host);
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // A request on a second connection, answered after the server has taken the first one's head.
  EXPECT_NE(exchange("127.0.0.1", port,
                     fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host))
                .find("HTTP/1.1 "),
            std::string::npos);
  // The stop comes before the close: closing first would end the unfinished request and leave
  // nothing to cut off.
  manager->stop();
  ::close(fd);
  EXPECT_EQ(problems, std::vector<std::string>{"web: the web server thread did not finish within the stop timeout"});
}

TEST_F(WebManagerFixture, ANewCodeReplacesTheOldOneAtOnce) {
  auto started = manager->start(config());
  ASSERT_TRUE(started);
  const auto fresh = manager->regenerate_code();
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *started->code);
  // One wrong code is far from the ten that block an address, so the new code can be tried from
  // the same one.
  EXPECT_NE(sign_in("127.0.0.1", *started->port, *started->code).find("HTTP/1.1 401"), std::string::npos);
  EXPECT_NE(sign_in("127.0.0.1", *started->port, *fresh).find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(WebManagerFixture, TheAdvertisedNameIsShownAndAFailedOneIsAWarning) {
  auto c = config();
  auto adv = std::make_unique<ScriptedAdvertiser>("desk-pc.local");
  // Taken before the move, since the config and then the manager own the advertiser; it is read
  // only while that run is on.
  ScriptedAdvertiser* seen = adv.get();
  c.advertiser = std::move(adv);
  auto started = manager->start(std::move(c));
  ASSERT_TRUE(started);
  // The label comes from the device name: "Desk PC" turns into lower case with a hyphen for the
  // space.
  EXPECT_EQ(seen->announced.host_label, "desk-pc");
  EXPECT_EQ(started->host, "desk-pc.local");
  EXPECT_EQ(started->preferred_url, fmt::format("http://desk-pc.local:{}", *started->port));
  const std::string by_name =
      exchange("127.0.0.1", *started->port,
               fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: desk-pc.local:{}\r\nConnection: close\r\n\r\n",
                           *started->port));
  EXPECT_NE(by_name.find("HTTP/1.1 200"), std::string::npos) << by_name;
  // Needed before the second start, which a running manager would refuse.
  manager->stop();

  c = config();
  c.advertiser = std::make_unique<ScriptedAdvertiser>(std::nullopt);
  started = manager->start(std::move(c));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->host, std::nullopt);
  // A failed announcement does not fail the start: the server runs, and the advertiser's own
  // message ends the warning.
  EXPECT_EQ(started->last_error, "web access is on, but no responder");
}

TEST_F(WebManagerFixture, FollowsTheAddressesItListensOn) {
  auto started = manager->start(config());
  ASSERT_TRUE(started);
  const std::uint16_t port = *started->port;
  const std::string status =
      fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.2:{}\r\nConnection: close\r\n\r\n", port);
  EXPECT_EQ(exchange("127.0.0.2", port, status), "");  // not listened on yet
  // False means the list is the same as before; true, below, that the listeners followed a change.
  EXPECT_FALSE(manager->refresh_addresses());
  auto owner = manager->owner_subscribe();
  {
    // The scope ends before `refresh_addresses`, because the callback locks the same `m` and a
    // std::mutex cannot be taken twice by one thread.
    std::lock_guard l(m);
    addresses.push_back({"lo", "127.0.0.2"});
  }
  EXPECT_TRUE(manager->refresh_addresses());
  EXPECT_NE(exchange("127.0.0.2", port, status).find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(owner->poll().item->kind, kw::WebOwnerEventKind::kChanged);
  {
    std::lock_guard l(m);
    addresses = {{"lo", "127.0.0.1"}};
  }
  // Dropping an address closes its listener too: the request that just got a 200 finds nobody.
  EXPECT_TRUE(manager->refresh_addresses());
  EXPECT_EQ(exchange("127.0.0.2", port, status), "");
  EXPECT_EQ(manager->status().addresses.size(), 1u);
}

TEST_F(WebManagerFixture, ABusyRangeIsNoFreePortAndBecomesTheLastError) {
  // The blocker takes whichever port is free now: another process may hold any fixed one.
  auto blocker = kw::web_bind_port_range({boost::asio::ip::make_address("127.0.0.1")}, first_port,
                                         static_cast<std::uint16_t>(first_port + 1000));
  ASSERT_TRUE(blocker);
  const std::uint16_t busy = blocker->port;
  auto c = config();
  // A range of one port, already held by the blocker, leaves the manager nothing to fall back on.
  c.port_first = busy;
  c.port_last = busy;
  auto refused = manager->start(std::move(c));
  ASSERT_FALSE(refused);
  const std::string text = fmt::format("no free port between {} and {}", busy, busy);
  EXPECT_EQ(refused.error().message(), text);
  EXPECT_EQ(manager->status().last_error, text);
  EXPECT_FALSE(manager->running());
  ::close(blocker->fds[0]);
}

// Lists run on the run's blocking threads, many at once, and each answer comes back whole.
TEST_F(WebManagerFixture, ConcurrentListsThroughTheBlockingThreads) {
  auto c = config();
  c.source = std::make_shared<ListedClips>();
  auto started = manager->start(std::move(c));
  ASSERT_TRUE(started);
  const std::uint16_t port = *started->port;
  std::vector<std::string> cookies;
  for (int a = 0; a < 4; ++a) {
    auto shared = manager->run_shared();
    cookies.push_back(
        kw::web_session_create(*shared->sessions.lock(), fmt::format("127.0.0.{}", a + 10), "", shared->now_ms())
            ->cookie);
  }
  std::atomic<int> whole{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&, t] {
      const std::string ip = fmt::format("127.0.0.{}", t % 4 + 10);
      for (int i = 0; i < 10; ++i) {
        const std::string answer =
            exchange("127.0.0.1", port,
                     fmt::format("GET /api/v1/clips?limit=100 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: kst_web={}\r\n"
                                 "Connection: close\r\n\r\n",
                                 port, cookies[static_cast<std::size_t>(t % 4)]),
                     ip);
        // Clip 99 is the last of a page of 100, and the quote closes its text, so finding it shows
        // the answer was not cut short.
        if (answer.starts_with("HTTP/1.1 200") && answer.find("clip 99\"") != std::string::npos) ++whole;
      }
    });
  }
  // The threads use this test's locals by reference, so all must end before the count is read or
  // the test returns.
  for (auto& t : clients) t.join();
  // 16 threads with 10 requests each; a single short or refused answer makes the sum smaller.
  EXPECT_EQ(whole.load(), 160);
}

// Sign-ins and additions against the limits, on a clock the test moves.
struct WebManagerLimitsFixture : WebManagerFixture {
  WebManagerLimitsFixture() {
    WebManagerOptions o;
    o.addresses = [this] {
      std::lock_guard l(m);
      return addresses;
    };
    // Replaces the manager the base constructor made on the system clock, before SetUp starts
    // anything.
    manager = std::make_unique<WebManager>(clock, std::move(o));
  }
  // The start is here and not in the constructor because a fatal ASSERT needs a function that
  // returns void.
  void SetUp() override {
    auto c = config();
    c.permission = kw::WebPermission::kReadAdd;
    c.source = std::make_shared<ListedClips>();
    auto started = manager->start(std::move(c));
    ASSERT_TRUE(started) << started.error().to_string();
    port = *started->port;
    code = *started->code;
  }
  int sign_in_status(std::string_view from, std::string_view typed) {
    const std::string host = fmt::format("127.0.0.1:{}", port);
    const std::string body = fmt::format(R"({{"code":"{}"}})", typed);
    const std::string a = exchange("127.0.0.1", port,
                                   fmt::format("POST /api/v1/session HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\n"
                                               "X-KST-Web: 1\r\nContent-Type: application/json\r\nContent-Length: "
                                               "{1}\r\nConnection: close\r\n\r\n{2}",
                                               host, body.size(), body),
                                   from);
    // In "HTTP/1.1 401 ..." the status is the three characters from offset 9. An empty or very
    // short answer gives 0, which matches no expected status, instead of making stoi throw.
    return a.size() > 12 ? std::stoi(a.substr(9, 3)) : 0;
  }
  bool logged(std::string_view line) {
    // Lines taken from the manager are kept in `seen`, so a later call can still find one that an
    // earlier call collected.
    for (const auto& l : manager->take_log_lines()) seen.push_back(l);
    return std::find(seen.begin(), seen.end(), line) != seen.end();
  }
  ManualClock clock{1'800'000'000'000};
  std::uint16_t port = 0;
  std::string code;
  std::vector<std::string> seen;
};

// With the add permission on, a declared 100 MB text or upload is refused before a byte of it is
// read: the answer comes while the body has not been sent, and the connection closes.
TEST_F(WebManagerLimitsFixture, HundredMegabyteBodiesAreRefusedUnread) {
  const std::string signed_in = sign_in("127.0.0.1", port, code);
  const std::size_t at = signed_in.find("kst_web=");
  ASSERT_NE(at, std::string::npos) << signed_in;
  // Cuts from "kst_web=" up to the first semicolon, leaving the name=value pair that a Cookie
  // header takes, without its attributes.
  const std::string cookie = signed_in.substr(at, signed_in.find(';', at) - at);
  const std::string host = fmt::format("127.0.0.1:{}", port);
  // Text and upload have separate limits, 1 MiB (1048576) and 25 MiB (26214400), and the answer
  // must name the one that applies.
  const struct {
    std::string head;
    std::string answer;
  } cases[] = {
      {"POST /api/v1/clips HTTP/1.1\r\nContent-Type: application/json", R"({"error":"too_large","max_bytes":1048576})"},
      {"PUT /api/v1/upload HTTP/1.1\r\nContent-Type: application/octet-stream\r\nx-kst-filename: big.bin",
       R"({"error":"too_large","max_bytes":26214400})"},
  };
  for (const auto& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    // Of the 104857600 bytes declared, only the 9 of {"text":" are sent. No `Connection: close` is
    // asked for, so closing is the server's decision.
    const std::string a =
        exchange("127.0.0.1", port,
                 fmt::format("{}\r\nHost: {}\r\nOrigin: http://{}\r\nX-KST-Web: 1\r\nCookie: {}\r\nContent-Length: "
                             "104857600\r\n\r\n{{\"text\":\"",
                             c.head, host, host, cookie));
    EXPECT_NE(a.find("HTTP/1.1 413"), std::string::npos) << c.head << "\n" << a;
    EXPECT_NE(a.find(c.answer), std::string::npos) << a;
    // `exchange` returns at the close or after five seconds, so less than three means the server
    // closed the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s) << "the connection stayed open after the answer";
  }
}

// Ten wrong codes block an address for 15 minutes, the right code included; once the block is
// over, the right code signs in from there.
TEST_F(WebManagerLimitsFixture, ABlockedAddressSignsInWithTheRightCodeOnceItsBlockEnds) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(sign_in_status("127.0.0.5", "AAA-AAA"), 401) << i;
  EXPECT_EQ(sign_in_status("127.0.0.5", code), 429);
  EXPECT_TRUE(logged("web: source 127.0.0.5 blocked for 15 min"));
  // One second short of 15 min (900 s). The next step lands exactly on the end, which shows that
  // the tries refused meanwhile did not lengthen the block.
  clock.advance(899s);
  EXPECT_EQ(sign_in_status("127.0.0.5", code), 429);
  clock.advance(1s);
  EXPECT_EQ(sign_in_status("127.0.0.5", code), 200);
}

// 60 failures in ten minutes, from addresses none of which is blocked, stop every address; so do
// 100 in an hour, which the owner's log names with the new code as the way out. A new code lifts
// the pause at once.
TEST_F(WebManagerLimitsFixture, TheSiteWideCapsStopEveryAddressUntilTheyPassOrANewCode) {
  // Ten addresses with six failures each, all below the ten that would block one of them, so only
  // the shared count can refuse the next sign-in.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(sign_in_status(fmt::format("127.0.0.{}", 10 + i % 10), "AAA-AAA"), 401) << i;
  EXPECT_EQ(sign_in_status("127.0.0.30", code), 429);
  EXPECT_TRUE(logged("web: global auth cap reached"));
  // Just past the ten minutes: the 60 failures leave the short window but still count towards the
  // hour, and the good sign-in below does not clear them.
  clock.advance(601s);
  EXPECT_EQ(sign_in_status("127.0.0.30", code), 200);

  // Eight new addresses with five failures each. 60 + 40 reaches the hourly 100 while the last ten
  // minutes hold only 40, so it is the hourly cap that answers.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(sign_in_status(fmt::format("127.0.0.{}", 40 + i % 8), "AAA-AAA"), 401) << i;
  EXPECT_EQ(sign_in_status("127.0.0.31", code), 429);
  // The first failures are 601 s old, so 3600 - 601 = 2999 s remain, which the line gives as 50
  // min.
  EXPECT_TRUE(logged("web: hourly auth cap reached; sign-in paused for 50 min. Regenerate the access code to clear it"))
      << testing::PrintToString(seen);
  const auto fresh = manager->regenerate_code();
  ASSERT_TRUE(fresh);
  // The clock has not moved since the refusal, so the new code alone lets this through.
  EXPECT_EQ(sign_in_status("127.0.0.31", *fresh), 200);
}

}  // namespace
}  // namespace kst::desktop::web
