// The real program driven by WebKitWebDriver under a private X server, the way end-to-end tests
// of the pages will drive it: the driver starts "kestralon --automation", the automation session
// gets the main window's web view, and the test finds, clicks and reads elements of our page.
// It skips only when Xvfb or WebKitWebDriver is not installed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/parse.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver_client.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WebDriverFixture : ::testing::Test {
  TempDir tmp;
  std::unique_ptr<XvfbFixture> display;
  std::optional<ChildProcess> driver;
  int port = 0;
  std::string session;

  void SetUp() override {
    if (!find_program("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed (webkit2gtk-driver)";
    std::string why;
    display = XvfbFixture::start(&why);
    if (!display) GTEST_SKIP() << "no X server: " << why;
    fs::create_directories(tmp / "run");
    ::chmod((tmp / "run").c_str(), 0700);
    port = webdriver_free_port();
    ASSERT_NE(port, 0);
    const std::vector<std::string> env = environment_with({{"DISPLAY", display->display()},
                                                           {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                           {"NO_AT_BRIDGE", "1"},
                                                           {"WAYLAND_DISPLAY", std::nullopt},
                                                           {"HOME", (tmp / "home").string()},
                                                           {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                                           {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                                           {"XDG_DATA_HOME", (tmp / "data").string()},
                                                           {"XDG_STATE_HOME", (tmp / "state").string()}});
    driver = ChildProcess::start({{"WebKitWebDriver", "--port=" + std::to_string(port)},
                                  env,
                                  tmp / "driver.out",
                                  tmp / "driver.err",
                                  std::nullopt});
    ASSERT_TRUE(driver);
    ASSERT_TRUE(wait_until([&] { return webdriver_call(port, "GET", "/status").status == 200; }, 20s))
        << read_file(tmp / "driver.err");
    const std::string caps = R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":")" +
                             std::string(KST_KESTRALON_BIN) + R"(","args":["--automation"]}}}})";
    const auto created = webdriver_call(port, "POST", "/session", caps);
    const json::Value* id = created.value ? created.value->find("sessionId") : nullptr;
    ASSERT_TRUE(id && id->if_string()) << created.status << " " << read_file(tmp / "driver.err");
    session = "/session/" + *id->if_string();
  }

  void TearDown() override {
    if (!session.empty()) (void)webdriver_call(port, "DELETE", session);
    if (driver) driver->stop();
  }

  // The element's id once the page has it, or "".
  std::string find(const std::string& css) {
    std::string id;
    wait_until(
        [&] {
          const auto r = webdriver_call(port, "POST", session + "/element",
                                        R"({"using":"css selector","value":")" + css + R"("})");
          if (r.status != 200 || !r.value || !r.value->if_object() || r.value->if_object()->empty()) return false;
          id = webdriver_text(r.value->if_object()->begin()->value);
          return !id.empty();
        },
        30s);
    return id;
  }

  std::string run_async(const std::string& script) {
    const auto r =
        webdriver_call(port, "POST", session + "/execute/async", R"({"script":)" + script + R"(,"args":[]})");
    return webdriver_text(r.value);
  }
};

TEST_F(WebDriverFixture, DrivesTheRealAppAndKeepsOtherOriginsOffTheBridge) {
  // The real main page: its header is there and its bridge names the window.
  const std::string header = find("h1 #ver");
  ASSERT_FALSE(header.empty()) << read_file(tmp / "driver.err");
  EXPECT_EQ(run_async(R"JS("arguments[0](kst.label)")JS"), "main");

  // The answer of get_status through the bridge: the version once the dispatcher is wired, the
  // shell's "not found" before.
  const std::string text = run_async(R"JS("const done = arguments[0]; )JS"
                                     R"JS(kst.invoke('get_status', {}).then((s) => done(String(s.app_version)), )JS"
                                     R"JS((e) => done('Error: ' + (typeof e === 'string' ? e : e.message)));")JS");
  EXPECT_TRUE(text == "0.21.56" || text == "Error: Command get_status not found") << text;

  // A page of another origin in the same view: no bridge object, and the handler refuses it.
  ASSERT_EQ(webdriver_call(port, "POST", session + "/url", R"({"url":"data:text/html,<p id=x>other</p>"})").status,
            200);
  ASSERT_FALSE(find("#x").empty());
  EXPECT_EQ(run_async(R"JS("arguments[0](typeof window.kst)")JS"), "undefined");
  EXPECT_EQ(run_async(R"JS("const done = arguments[0]; )JS"
                      R"JS(window.webkit.messageHandlers.kstBridge.postMessage(['get_status', {}]))JS"
                      R"JS(.then((e) => done(e.ok + ' ' + e.value), (e) => done('threw ' + e));")JS"),
            "false Command get_status not allowed");
}

}  // namespace
}  // namespace kst::test
