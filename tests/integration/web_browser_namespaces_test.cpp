// A phone's view of the LAN web page, in a real browser: the program runs in host 1 of a pair of
// network namespaces (its X server, keyring and WebKitWebDriver with it), Debian's chromium runs
// headless in host 2 under chromedriver, at a phone's width. The browser signs in with the code
// the desktop's Web tab shows, lists, searches, opens a text and an image, adds a text (which
// lands in the desktop's history and on its clipboard) and sees a clip copied on the desktop
// arrive over the event stream without a reload. Screenshots go to the artefacts.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/base/encoding.hpp"
#include "core/clip/png.hpp"
#include "core/json/write.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/phone_browser.hpp"
#include "tests/support/real_app_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kWebArtefacts = fs::path(KST_ARTEFACT_DIR) / "web";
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
  ASSERT_TRUE(app->open_tab("web"));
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
    ASSERT_TRUE(netns_enter(hosts->ns(1)));
    phone_scenario(*hosts);
  });
  in_host.join();
}

}  // namespace
}  // namespace kst::test
