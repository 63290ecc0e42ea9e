// A phone's view of the LAN web page, in a real browser: the program runs in host 1 of a pair of
// network namespaces (its X server, keyring and WebKitWebDriver with it), Debian's chromium runs
// headless in host 2 under chromedriver, at a phone's width. The browser signs in with the code
// the desktop's Web tab shows, lists, searches, opens a text and an image, adds a text (which
// lands in the desktop's history and on its clipboard) and sees a clip copied on the desktop
// arrive over the event stream without a reload. Screenshots go to the artefacts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/base/encoding.hpp"
#include "core/clip/png.hpp"
#include "core/json/write.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/real_app_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kWebArtefacts = fs::path(KST_ARTEFACT_DIR) / "web";
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;

std::string body_of(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.set(k, v);
  return json::write(json::Value(std::move(o)));
}

// chromedriver in host 2, reached from host 1 at host 2's address.
class PhoneBrowser {
 public:
  static std::unique_ptr<PhoneBrowser> start(const NetnsHosts& hosts, const fs::path& tmp, std::string* why) {
    auto b = std::unique_ptr<PhoneBrowser>(new PhoneBrowser());
    b->host_ = hosts.address(2);
    b->port_ = 9500 + static_cast<int>(::getpid() % 400);
    const auto argv = hosts.inside(2, {"chromedriver", "--port=" + std::to_string(b->port_),
                                       "--allowed-ips=" + hosts.address(1), "--allowed-origins=*"});
    ChildOptions o;
    o.argv = argv;
    o.env = environment_with(
        {{"HOME", (tmp / "phone").string()}, {"DISPLAY", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    o.stderr_path = tmp / "chromedriver.err";
    fs::create_directories(tmp / "phone");
    b->driver_ = ChildProcess::start(o);
    if (!b->driver_) {
      *why = "chromedriver did not start";
      return nullptr;
    }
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
    b->session_ = "/session/" + *id->if_string();
    return b;
  }
  ~PhoneBrowser() {
    if (!session_.empty()) (void)call("DELETE", session_);
    if (driver_) driver_->stop();
  }

  WebDriverReply call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return webdriver_call_at(host_, port_, method, path, body);
  }
  bool go(const std::string& url) { return s("POST", "/url", body_of({{"url", json::Value(url)}})).status == 200; }
  std::string script(const std::string& js) {
    const auto r =
        s("POST", "/execute/sync", body_of({{"script", json::Value(js)}, {"args", json::Value(json::Array{})}}));
    if (!r.value) return {};
    if (const std::string* t = r.value->if_string()) return *t;
    return json::write(*r.value);
  }
  bool wait(const std::string& js, std::chrono::milliseconds within = 20s) {
    return wait_until([&] { return script(js) == "true"; }, within);
  }
  std::string find(const std::string& css) {
    std::string id;
    wait_until(
        [&] {
          const auto r =
              s("POST", "/element", body_of({{"using", json::Value("css selector")}, {"value", json::Value(css)}}));
          const json::Value* e = r.status == 200 && r.value ? r.value->find(kElementKey) : nullptr;
          id = e && e->if_string() ? *e->if_string() : std::string();
          return !id.empty();
        },
        15s);
    return id;
  }
  bool click(const std::string& css) {
    return wait_until(
        [&] {
          const std::string e = find(css);
          return !e.empty() && s("POST", "/element/" + e + "/click", "{}").status == 200;
        },
        10s);
  }
  bool type(const std::string& css, const std::string& text) {
    const std::string e = find(css);
    return !e.empty() && s("POST", "/element/" + e + "/value", body_of({{"text", json::Value(text)}})).status == 200;
  }
  bool screenshot(const fs::path& png) {
    const auto r = s("GET", "/screenshot");
    auto bytes = base64_decode(webdriver_text(r.value));
    if (r.status != 200 || !bytes || bytes->empty()) return false;
    fs::create_directories(png.parent_path());
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return true;
  }

 private:
  PhoneBrowser() = default;
  WebDriverReply s(const std::string& method, const std::string& path, const std::string& body = {}) {
    return call(method, session_ + path, body);
  }
  std::string host_;
  int port_ = 0;
  std::optional<ChildProcess> driver_;
  std::string session_;
};

bool enter_namespace(const std::string& ns) {
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

std::string js_quote(const std::string& s) { return json::write(json::Value(s)); }

// The whole scenario, on a thread that lives in host 1: every process it starts is there too.
void phone_scenario(const NetnsHosts& hosts) {
  std::string why;
  auto app = RealApp::start({.program = KST_KESTRALON_BIN}, &why);
  ASSERT_TRUE(app) << why;
  ASSERT_TRUE(app->wait_script("return getComputedStyle(document.getElementById('running')).display !== 'none'", 30s))
      << app->log_text();
  const std::string desk_text = "hello from the desk";
  ASSERT_TRUE(app->copy_text(desk_text));
  ASSERT_TRUE(
      app->wait_script("return [...document.querySelectorAll('#history li[data-clip-id]')].some("
                       "li => li.textContent.includes(" +
                           js_quote(desk_text) + "))",
                       30s));

  // The owner turns web access on in the Web tab and reads the code and the address it shows.
  ASSERT_TRUE(app->click_css("#navtab-web"));
  ASSERT_TRUE(app->click_css("#web-toggle"));
  ASSERT_TRUE(
      app->wait_script("return /^[A-Z2-9]{3}-[A-Z2-9]{3}$/.test(document.getElementById('web-code').textContent)", 30s))
      << app->log_text();
  ASSERT_TRUE(app->click_css("#web-perm-rw"));
  const std::string code = app->execute_text("return document.getElementById('web-code').textContent");
  const std::string url = app->execute_text("return document.getElementById('web-ip-url').textContent");
  ASSERT_TRUE(url.starts_with("http://" + hosts.address(1) + ":")) << url;
  EXPECT_TRUE(app->wait_script("return document.getElementById('web-pill').textContent === 'Web on'"));
  (void)app->screenshot(kWebArtefacts / "desktop-web-tab.png");

  fs::path tmp = app->data_dir().parent_path().parent_path() / "phone-side";
  fs::create_directories(tmp);
  auto phone = PhoneBrowser::start(hosts, tmp, &why);
  ASSERT_TRUE(phone) << why;
  ASSERT_TRUE(phone->go(url));
  ASSERT_TRUE(phone->wait("return !document.getElementById('code-screen').hidden"));
  EXPECT_TRUE(phone->wait("return document.getElementById('code-device-name').textContent !== 'this device'"));
  EXPECT_TRUE(phone->screenshot(kWebArtefacts / "phone-code.png"));
  const std::string symbols = code.substr(0, 3) + code.substr(4, 3);
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(phone->type(".code-box:nth-of-type(" + std::to_string(i + 1) + ")", symbols.substr(i, 1)));
  ASSERT_TRUE(phone->click("#code-submit"));
  ASSERT_TRUE(phone->wait("return !document.getElementById('app-screen').hidden"))
      << phone->script("return document.getElementById('code-error').textContent");

  // The list holds the desk's clip; a search keeps only what matches.
  ASSERT_TRUE(phone->wait("return [...document.querySelectorAll('.clip-card')].some(c => c.textContent.includes(" +
                          js_quote(desk_text) + "))"));
  phone->script("window.kstNoReload = true; return true");
  EXPECT_TRUE(phone->screenshot(kWebArtefacts / "phone-list.png"));
  ASSERT_TRUE(phone->type("#search-input", "zzz-nothing"));
  EXPECT_TRUE(
      phone->wait("return !document.getElementById('list-empty').hidden && "
                  "document.querySelectorAll('.clip-card').length === 0"));
  phone->script(
      "const s = document.getElementById('search-input'); s.value = '';"
      "s.dispatchEvent(new Event('input')); return true");
  ASSERT_TRUE(phone->wait("return document.querySelectorAll('.clip-card').length > 0"));

  // A text opens in the viewer.
  ASSERT_TRUE(phone->click(".clip-card .preview"));
  EXPECT_TRUE(
      phone->wait("return document.querySelector('#viewer-body pre') !== null && "
                  "document.querySelector('#viewer-body pre').textContent === " +
                  js_quote(desk_text)));
  EXPECT_TRUE(phone->screenshot(kWebArtefacts / "phone-text-viewer.png"));
  ASSERT_TRUE(phone->click("#viewer-back"));
  ASSERT_TRUE(phone->wait("return document.getElementById('viewer').hidden"));

  // The permission reached the page over the event stream: a text typed here is added.
  ASSERT_TRUE(phone->wait("return !document.getElementById('new-clip-btn').hidden"));
  const std::string phone_text = "typed on the phone";
  ASSERT_TRUE(phone->click("#new-clip-btn"));
  ASSERT_TRUE(phone->type("#sheet-body textarea", phone_text));
  ASSERT_TRUE(phone->click("#sheet-body button.primary"));
  EXPECT_TRUE(
      app->wait_script("return [...document.querySelectorAll('#history li[data-clip-id]')].some("
                       "li => li.textContent.includes(" +
                           js_quote(phone_text) + "))",
                       30s));
  EXPECT_TRUE(wait_until([&] { return app->clipboard_text() == phone_text; }, 20s))
      << app->clipboard_text().value_or("");

  // An image uploaded from the phone shows as a card with its thumbnail and opens full size.
  clip::RgbaImage img{64, 32, Bytes(64 * 32 * 4, 0x40)};
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) img.pixels[i] = static_cast<std::uint8_t>(i % 251);
  const fs::path png = tmp / "picture.png";
  const Bytes encoded = clip::png_encode(img).value();
  std::ofstream(png, std::ios::binary)
      .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
  ASSERT_TRUE(phone->type("#upload-file-input", png.string()));
  ASSERT_TRUE(
      phone->wait("const img = document.querySelector('.clip-card img.thumb');"
                  "return img !== null && img.complete && img.naturalWidth > 0",
                  30s));
  ASSERT_TRUE(phone->click(".clip-card img.thumb"));
  EXPECT_TRUE(
      phone->wait("const img = document.querySelector('#viewer-body img');"
                  "return img !== null && img.complete && img.naturalWidth === 64"));
  EXPECT_TRUE(phone->screenshot(kWebArtefacts / "phone-image-viewer.png"));
  ASSERT_TRUE(phone->click("#viewer-back"));

  // A clip copied on the desk arrives over the event stream, the page never reloaded.
  const std::string later = "copied on the desk later";
  ASSERT_TRUE(app->copy_text(later));
  EXPECT_TRUE(
      phone->wait("return window.kstNoReload === true && [...document.querySelectorAll('.clip-card')].some("
                  "c => c.textContent.includes(" +
                      js_quote(later) + "))",
                  30s));
  EXPECT_TRUE(phone->screenshot(kWebArtefacts / "phone-event.png"));
}

TEST(WebBrowserNamespaces, APhoneSignsInListsOpensAddsAndFollowsTheDesk) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  for (const char* tool : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  auto hosts = NetnsHosts::create(2);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  std::thread in_host([&] {
    ASSERT_TRUE(enter_namespace(hosts->ns(1)));
    phone_scenario(*hosts);
  });
  in_host.join();
}

}  // namespace
}  // namespace kst::test
