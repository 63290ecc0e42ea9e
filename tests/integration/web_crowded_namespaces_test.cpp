// Web access with a hostile neighbour: the program runs in host 1, a signed-in phone (headless
// chromium) in host 2, and a stranger in host 3 that keeps 64 connections open without the code,
// opening a new one for each the server closes and asking for the status on each every second,
// and drops 32 event streams of sessions it signed in. The phone still loads the page and adds a
// clip (in 0.2-0.3 s here; the limit only tells a served phone from one kept out, which waited
// the whole minute of the crowding before the pools were split).

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "core/json/write.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/phone_browser.hpp"
#include "tests/support/real_app_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string js_quote(const std::string& s) { return json::write(json::Value(s)); }

// A TCP connection from the calling thread's namespace; -1 when it could not be made.
int dial(const std::string& ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until `done` holds on what came, the peer closes, or 5 s pass.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done) {
  std::string in;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done(in) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  return in;
}

bool has_head(const std::string& in) { return in.find("\r\n\r\n") != std::string::npos; }

// The stranger of host 3: 64 connections that never sign in, each replaced as soon as the server
// closes it, each asking for the status every second.
class Stranger {
 public:
  Stranger(std::string ns, std::string ip, int port) : ns_(std::move(ns)), ip_(std::move(ip)), port_(port) {
    thread_ = std::thread([this] { run(); });
  }
  ~Stranger() {
    stop_ = true;
    thread_.join();
  }
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
  std::uint64_t answers() const { return answers_; }
  std::uint64_t dialled() const { return dialled_; }

 private:
  void run() {
    if (!netns_enter(ns_)) return;
    const std::string status =
        fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: {}:{}\r\nConnection: keep-alive\r\n\r\n", ip_, port_);
    std::vector<int> fds(64, -1);
    auto last_ask = std::chrono::steady_clock::now();
    while (!stop_) {
      const bool ask = std::chrono::steady_clock::now() - last_ask >= 1s;
      if (ask) last_ask = std::chrono::steady_clock::now();
      for (int& fd : fds) {
        if (fd >= 0) {
          char buf[4096];
          for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
              answers_ += static_cast<std::uint64_t>(
                  std::string_view(buf, static_cast<std::size_t>(n)).find("HTTP/1.1") != std::string_view::npos);
              continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            ::close(fd);
            fd = -1;
            break;
          }
        }
        if (fd < 0) {
          fd = dial(ip_, port_);
          if (fd < 0) continue;
          ++dialled_;
          send_all(fd, status);
        } else if (ask) {
          send_all(fd, status);
        }
      }
      // The stranger's own pace: a look at every connection five times a second.
      std::this_thread::sleep_for(200ms);
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }

  std::string ns_;
  std::string ip_;
  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> answers_{0};
  std::atomic<std::uint64_t> dialled_{0};
  std::thread thread_;
};

// From host 3: signs in 4 sessions with the code (the phone's stays among the 8 a run keeps) and
// opens and drops 32 event streams of theirs without a word. How many the server opened.
int drop_streams(const NetnsHosts& hosts, const std::string& code, int port) {
  int opened = 0;
  std::thread t([&] {
    if (!netns_enter(hosts.ns(3))) return;
    const std::string ip = hosts.address(1);
    const std::string host = fmt::format("{}:{}", ip, port);
    std::vector<std::string> cookies;
    for (int i = 0; i < 4; ++i) {
      const int fd = dial(ip, port);
      if (fd < 0) continue;
      const std::string body = fmt::format(R"({{"code":"{}"}})", code);
      send_all(fd, fmt::format("POST /api/v1/session HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\nx-kst-web: 1\r\n"
                               "Content-Type: application/json\r\nContent-Length: {1}\r\n\r\n{2}",
                               host, body.size(), body));
      const std::string answer =
          read_until(fd, [](const std::string& in) { return in.find("\"ok\"") != std::string::npos; });
      ::close(fd);
      const std::size_t at = answer.find("kst_web=");
      if (at != std::string::npos) cookies.push_back(answer.substr(at + 8, answer.find(';', at) - at - 8));
    }
    // Two streams a session at most, so 32 go in four rounds of eight.
    for (int round = 0; round < 4 && !cookies.empty(); ++round) {
      std::vector<int> streams;
      for (int i = 0; i < 8; ++i) {
        const int fd = dial(ip, port);
        if (fd < 0) continue;
        send_all(fd, fmt::format("GET /api/v1/events HTTP/1.1\r\nHost: {}\r\nCookie: kst_web={}\r\n\r\n", host,
                                 cookies[static_cast<std::size_t>(i / 2) % cookies.size()]));
        const std::string in = read_until(fd, has_head);
        opened += in.starts_with("HTTP/1.1 200") ? 1 : 0;
        streams.push_back(fd);
      }
      for (int fd : streams) ::close(fd);
    }
  });
  t.join();
  return opened;
}

void crowded_scenario(const NetnsHosts& hosts) {
  std::string why;
  auto app = RealApp::start({.program = KST_KESTRALON_BIN}, &why);
  ASSERT_TRUE(app) << why;
  ASSERT_TRUE(app->wait_script("return getComputedStyle(document.getElementById('running')).display !== 'none'", 30s))
      << app->log_text();
  ASSERT_TRUE(app->open_tab("web"));
  ASSERT_TRUE(app->click_css("#web-toggle"));
  ASSERT_TRUE(
      app->wait_script("return /^[A-Z2-9]{3}-[A-Z2-9]{3}$/.test(document.getElementById('web-code').textContent)", 30s))
      << app->log_text();
  ASSERT_TRUE(app->click_css("#web-perm-rw"));
  const std::string code = app->execute_text("return document.getElementById('web-code').textContent");
  const std::string url = app->execute_text("return document.getElementById('web-ip-url').textContent");
  ASSERT_TRUE(url.starts_with("http://" + hosts.address(1) + ":")) << url;
  const int port = std::stoi(url.substr(url.rfind(':') + 1));

  fs::path tmp = app->data_dir().parent_path().parent_path() / "phone-side";
  fs::create_directories(tmp);
  auto phone = PhoneBrowser::start(hosts, tmp, &why);
  ASSERT_TRUE(phone) << why;
  ASSERT_TRUE(phone->go(url));
  ASSERT_TRUE(phone->wait("return !document.getElementById('code-screen').hidden"));
  const std::string symbols = code.substr(0, 3) + code.substr(4, 3);
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(phone->type(".code-box:nth-of-type(" + std::to_string(i + 1) + ")", symbols.substr(i, 1)));
  ASSERT_TRUE(phone->click("#code-submit"));
  ASSERT_TRUE(phone->wait("return !document.getElementById('app-screen').hidden"));
  ASSERT_TRUE(phone->wait("return !document.getElementById('new-clip-btn').hidden"));

  // The stranger moves in: its connections are answered and replaced as the server lets them go.
  Stranger stranger(hosts.ns(3), hosts.address(1), port);
  ASSERT_TRUE(wait_until([&] { return stranger.dialled() >= 64 && stranger.answers() >= 64; }, 20s))
      << stranger.dialled() << " dialled, " << stranger.answers() << " answers";
  EXPECT_EQ(drop_streams(hosts, symbols, port), 32);

  // Timed by the page itself, from the start of its navigation to the new clip in its list: the
  // add runs in the page as soon as the list screen offers it, so no WebDriver round trip counts.
  const std::string text = "added while the stranger crowds in";
  ASSERT_TRUE(phone->go(url));
  EXPECT_EQ(
      phone->script(
          "const text = " + js_quote(text) +
          ";"
          "const shown = () => [...document.querySelectorAll('.clip-card')].some(c => "
          "c.textContent.includes(text));"
          "new MutationObserver((_, o) => { if (shown()) { window.kstAddedAt = performance.now(); o.disconnect(); } })"
          ".observe(document.body, {childList: true, subtree: true, characterData: true});"
          "const tick = setInterval(() => {"
          "  if (document.getElementById('app-screen').hidden || "
          "document.getElementById('new-clip-btn').hidden) return;"
          "  clearInterval(tick);"
          "  document.getElementById('new-clip-btn').click();"
          "  document.querySelector('#sheet-body textarea').value = text;"
          "  document.querySelector('#sheet-body button.primary').click();"
          "}, 10);"
          "return true"),
      "true");
  ASSERT_TRUE(phone->wait("return window.kstAddedAt !== undefined", 30s))
      << phone->script("return document.body.innerText");
  const double took_ms = std::stod(phone->script("return String(window.kstAddedAt)"));
  std::cout << "the phone loaded the page and added a clip in " << took_ms << " ms\n";
  EXPECT_LT(took_ms, 15000.0);
  EXPECT_TRUE(
      app->wait_script("return [...document.querySelectorAll('#history li[data-clip-id]')].some("
                       "li => li.textContent.includes(" +
                           js_quote(text) + "))",
                       30s));
}

TEST(WebCrowdedNamespaces, ASignedInPhoneAddsAClipWhileAStrangerHoldsConnectionsAndDropsStreams) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  for (const char* tool : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  auto hosts = NetnsHosts::create(3);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  std::thread in_host([&] {
    ASSERT_TRUE(netns_enter(hosts->ns(1)));
    crowded_scenario(*hosts);
  });
  in_host.join();
}

}  // namespace
}  // namespace kst::test
