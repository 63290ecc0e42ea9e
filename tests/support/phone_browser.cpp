/*
 * Runs chromedriver inside one host's namespace, opens a chromium session through it and turns
 * browser actions into WebDriver requests. start() brings up the driver, waits until it answers
 * and then stores the session path that later requests need. call() sends a path as given, while
 * s() puts the session path in front of it. click() and type() look their element up with find(),
 * which polls, so callers need not wait for a page to render first.
 */
#include "tests/support/phone_browser.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>

#include "core/base/encoding.hpp"
#include "core/json/write.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The member name under which WebDriver returns an element reference; find() reads the element's
// id from it.
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;

std::string body_of(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.set(k, v);
  return json::write(json::Value(std::move(o)));
}

}  // namespace

// `why` must point to a string: each failure writes its reason there and returns null. The
// half-built object is then destroyed, which stops a driver that was already started.
std::unique_ptr<PhoneBrowser> PhoneBrowser::start(const NetnsHosts& hosts, const fs::path& tmp, std::string* why,
                                                  int in_host, int from_host) {
  auto b = std::unique_ptr<PhoneBrowser>(new PhoneBrowser());
  b->host_ = hosts.address(in_host);
  // The port falls in 9500 to 9899 by pid, so test processes running side by side seldom share
  // one: pid 1234 gives 9534.
  b->port_ = 9500 + static_cast<int>(::getpid() % 400);
  const auto argv = hosts.inside(in_host, {"chromedriver", "--port=" + std::to_string(b->port_),
                                           "--allowed-ips=" + hosts.address(from_host), "--allowed-origins=*"});
  ChildOptions o;
  o.argv = argv;
  o.env = environment_with(
      {{"HOME", (tmp / "phone").string()}, {"DISPLAY", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
  o.stderr_path = tmp / "chromedriver.err";
  // The folder has to exist before the driver starts, since it is the child's HOME and the parent
  // of the browser profile.
  fs::create_directories(tmp / "phone");
  b->driver_ = ChildProcess::start(o);
  if (!b->driver_) {
    *why = "chromedriver did not start";
    return nullptr;
  }
  // A started process is not yet listening, so the session request waits for the first good status
  // reply.
  if (!wait_until([&] { return b->call("GET", "/status").status == 200; }, 20s)) {
    *why = "chromedriver did not answer";
    return nullptr;
  }
  json::Array args;
  const std::vector<std::string> flags = {
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-dev-shm-usage",
      "--window-size=" + std::to_string(kPhoneWidth) + "," + std::to_string(kPhoneHeight),
      "--user-data-dir=" + (tmp / "phone" / "profile").string()};
  for (const std::string& a : flags) args.push_back(json::Value(a));
  json::Object metrics;
  metrics.set("width", json::Value(kPhoneWidth));
  metrics.set("height", json::Value(kPhoneHeight));
  // At a ratio of 1 a CSS pixel is one device pixel, so a page 390 wide gives a screenshot 390
  // wide.
  metrics.set("pixelRatio", json::Value(1));
  metrics.set("touch", json::Value(true));
  json::Object mobile;
  mobile.set("deviceMetrics", json::Value(std::move(metrics)));
  json::Object chrome;
  chrome.set("binary", json::Value("/usr/bin/chromium"));
  chrome.set("args", json::Value(std::move(args)));
  chrome.set("mobileEmulation", json::Value(std::move(mobile)));
  json::Object always;
  always.set("browserName", json::Value("chrome"));
  always.set("goog:chromeOptions", json::Value(std::move(chrome)));
  json::Object caps;
  caps.set("alwaysMatch", json::Value(std::move(always)));
  const auto made = b->call("POST", "/session", body_of({{"capabilities", json::Value(std::move(caps))}}));
  const json::Value* id = made.value ? made.value->find("sessionId") : nullptr;
  if (!id || !id->if_string()) {
    *why = "chromium session refused, status " + std::to_string(made.status);
    return nullptr;
  }
  // A non-empty session_ also tells the destructor that there is a session to delete.
  b->session_ = "/session/" + *id->if_string();
  return b;
}

PhoneBrowser::~PhoneBrowser() {
  // The session is ended while the driver still runs to handle the request; stopping the driver
  // first would leave nobody to answer it.
  if (!session_.empty()) (void)call("DELETE", session_);
  if (driver_) driver_->stop();
}

WebDriverReply PhoneBrowser::call(const std::string& method, const std::string& path, const std::string& body) {
  return webdriver_call_at(host_, port_, method, path, body);
}

bool PhoneBrowser::go(const std::string& url) {
  return s("POST", "/url", body_of({{"url", json::Value(url)}})).status == 200;
}

// Empty when the reply holds no value. A script that returns the boolean true and one that returns
// the string "true" both give "true" here.
std::string PhoneBrowser::script(const std::string& js) {
  const auto r =
      s("POST", "/execute/sync", body_of({{"script", json::Value(js)}, {"args", json::Value(json::Array{})}}));
  if (!r.value) return {};
  if (const std::string* t = r.value->if_string()) return *t;
  return json::write(*r.value);
}

// The script is a function body, so it needs its own `return`: "return document.title === 'Clips'"
// ends the wait once it yields true, and a truthy value such as 1 does not.
bool PhoneBrowser::wait(const std::string& js, std::chrono::milliseconds within) {
  return wait_until([&] { return script(js) == "true"; }, within);
}

std::string PhoneBrowser::find(const std::string& css) {
  std::string id;
  wait_until(
      [&] {
        const auto r =
            s("POST", "/element", body_of({{"using", json::Value("css selector")}, {"value", json::Value(css)}}));
        const json::Value* e = r.status == 200 && r.value ? r.value->find(kElementKey) : nullptr;
        // Each attempt overwrites the id, so after a timeout the result is empty, which callers
        // take as not found.
        id = e && e->if_string() ? *e->if_string() : std::string();
        return !id.empty();
      },
      15s);
  return id;
}

bool PhoneBrowser::click(const std::string& css) {
  return wait_until(
      [&] {
        // The lookup is repeated with each click, because a page that redraws in between leaves
        // the old element id stale.
        const std::string e = find(css);
        return !e.empty() && s("POST", "/element/" + e + "/click", "{}").status == 200;
      },
      10s);
}

bool PhoneBrowser::type(const std::string& css, const std::string& text) {
  const std::string e = find(css);
  // The text is sent once, without a retry, as a second request could enter it twice.
  return !e.empty() && s("POST", "/element/" + e + "/value", body_of({{"text", json::Value(text)}})).status == 200;
}

bool PhoneBrowser::screenshot(const fs::path& png) {
  const auto r = s("GET", "/screenshot");
  auto bytes = base64_decode(webdriver_text(r.value));
  // No file is written unless the reply was good and its base64 text decoded to at least one byte.
  if (r.status != 200 || !bytes || bytes->empty()) return false;
  fs::create_directories(png.parent_path());
  std::ofstream(png, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return true;
}

WebDriverReply PhoneBrowser::s(const std::string& method, const std::string& path, const std::string& body) {
  return call(method, session_ + path, body);
}

// setns() moves only the calling thread, so threads that already run stay where they were; it
// needs the privileges of root. The descriptor is closed afterwards because membership does not
// depend on it.
bool netns_enter(const std::string& ns) {
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

}  // namespace kst::test
