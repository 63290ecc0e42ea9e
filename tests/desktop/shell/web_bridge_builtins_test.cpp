/*
 * Sends named commands with JSON arguments through web_bridge_shell_call and compares the JSON
 * text that comes back. Window, monitor and event commands are answered from an in-memory host,
 * the application's name and version from a small record, and most path commands from their
 * arguments alone. An answer carries an ok flag, and a refusal is a JSON string too, so the flag
 * is what tells the two apart.
 */
#include "desktop/shell/web_bridge_builtins.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"

namespace kst::desktop::shell {
namespace {

struct MemoryBridgeHost final : BridgeShellHost {
  // Sorted by label, which fixes the order of the lists below. std::less<> lets find take a
  // string_view without making a string first.
  std::map<std::string, BridgeWindowState, std::less<>> windows;
  std::vector<std::string> emitted;
  std::vector<std::string> maximised;

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [l, w] : windows) out.push_back(l);
    return out;
  }
  std::vector<std::string> webview_labels() override {
    std::vector<std::string> out;
    // A window may exist before its web view does; until webview_size is set it is left out here.
    for (const auto& [l, w] : windows)
      if (w.webview_size) out.push_back(l);
    return out;
  }
  std::optional<BridgeWindowState> window_state(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  // Two screens side by side: the first covers x from 0 up to 1280, and the second starts there,
  // has no name and a scale of 2.
  std::vector<BridgeMonitor> monitors() override {
    return {{"primary", {0, 0}, {1280, 800}, 1}, {std::nullopt, {1280, 0}, {1920, 1080}, 2}};
  }
  BridgePosition cursor_position() override { return {5, 6}; }
  void toggle_maximize(std::string_view label) override { maximised.emplace_back(label); }
  // Writes "*" when there is no target, so an event for every page can be told from one for a
  // single page.
  void emit(std::string_view event, std::string_view payload, std::optional<std::string_view> target) override {
    emitted.push_back(std::string(event) + " " + std::string(payload) + " " + std::string(target.value_or("*")));
  }
  // Knows one name only, so any other stands for a directory that cannot be found.
  std::optional<std::string> base_directory(std::string_view name) override {
    if (name == "home") return std::string("/home/u");
    return std::nullopt;
  }
  std::string shell_version() override { return "2.50.1"; }
};

struct BridgeBuiltinsFixture : ::testing::Test {
  MemoryBridgeHost host;
  BridgeAppFacts app{"Probe", "9.8.7", "org.example.probe"};  // the context's, whatever they are
  void SetUp() override {
    BridgeWindowState main;
    main.title = "Kestralon";
    main.visible = true;
    main.inner_size = {460, 760};
    main.webview_size = BridgeSize{460, 740};
    main.outer_position = {10, 20};
    host.windows["main"] = main;
    // Left at its defaults: not visible and without a web view, the counterpart to "main" in the
    // cases below.
    host.windows["picker"] = BridgeWindowState{};
  }
  // The command gets a pointer to the parsed arguments, which live until this function returns.
  // Arguments that do not parse fail the test here and are passed on as null.
  BridgeAnswer call(std::string_view name, std::string_view args = "{}", std::string_view caller = "main") {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    return web_bridge_shell_call(host, app, name, parsed.ok() ? &parsed.value() : nullptr, caller);
  }
};

TEST_F(BridgeBuiltinsFixture, ApplicationAndWindowReads) {
  struct Case {
    std::string_view name;
    std::string_view args;
    // The window that makes the call. It is also the one asked about when the arguments give no
    // label.
    std::string_view caller;
    std::string_view json;
  };
  // Sizes and positions are written as decimals, so 460 comes back as 460.0. The point 1300, 10
  // lies on the second screen (1280 to 3200), while x = -5 is on neither and gives null, which is
  // still a good answer.
  const Case cases[] = {
      {"plugin:app|name", "{}", "main", R"("Probe")"},
      {"plugin:app|version", "{}", "main", R"("9.8.7")"},
      {"plugin:app|identifier", "{}", "main", R"("org.example.probe")"},
      {"plugin:app|shell_version", "{}", "main", R"("2.50.1")"},
      {"plugin:window|list", "{}", "main", R"(["main","picker"])"},
      {"plugin:window|title", "{}", "main", R"("Kestralon")"},
      {"plugin:window|is_visible", "{}", "main", "true"},
      {"plugin:window|is_visible", "{}", "picker", "false"},  // the caller's own window
      {"plugin:window|is_visible", R"({"label":"main"})", "picker", "true"},
      {"plugin:window|inner_size", "{}", "main", R"({"width":460.0,"height":760.0})"},
      {"plugin:window|outer_position", "{}", "main", R"({"x":10.0,"y":20.0})"},
      {"plugin:window|current_monitor", "{}", "main", "null"},
      {"plugin:window|primary_monitor", "{}", "main",
       R"({"name":"primary","position":{"x":0.0,"y":0.0},"size":{"width":1280.0,"height":800.0},"scaleFactor":1.0})"},
      {"plugin:window|monitor_from_point", R"({"x":1300,"y":10})", "main",
       R"({"name":null,"position":{"x":1280.0,"y":0.0},"size":{"width":1920.0,"height":1080.0},"scaleFactor":2.0})"},
      {"plugin:window|monitor_from_point", R"({"x":-5,"y":10})", "main", "null"},
      {"plugin:window|cursor_position", "{}", "main", R"({"x":5.0,"y":6.0})"},
      {"plugin:webview|list", "{}", "main", R"(["main"])"},  // the picker's view is not in yet
      {"plugin:webview|size", "{}", "main", R"({"width":460.0,"height":740.0})"},
  };
  for (const auto& c : cases) {
    const auto got = call(c.name, c.args, c.caller);
    EXPECT_TRUE(got.ok) << c.name << " " << got.json;
    EXPECT_EQ(got.json, c.json) << c.name << " " << c.args;
  }
  // A label that no window has is an error that names both the command and the label.
  const auto gone = call("plugin:window|title", R"({"label":"dedupe"})");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.json, R"("Command plugin:window|title: window dedupe not found")");
  // The picker window exists but has no web view, so the message speaks of a missing webview and
  // not of a missing window.
  EXPECT_EQ(call("plugin:webview|size", "{}", "picker").json,
            R"("Command plugin:webview|size: webview picker not found")");
  // The unknown label is turned down before the host is asked, which is why maximised holds "main"
  // alone.
  EXPECT_FALSE(call("plugin:window|toggle_maximize", R"({"label":"dedupe"})").ok);
  EXPECT_TRUE(call("plugin:window|toggle_maximize").ok);
  EXPECT_EQ(host.maximised, std::vector<std::string>{"main"});
}

TEST_F(BridgeBuiltinsFixture, PathHelpers) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view json;
  };
  // Results come out normalised: "a", "b/../c" and "d/" join to "a/c/d", and joining nothing gives
  // ".". In resolve an absolute part starts afresh, so "/etc" drops "x" and "../tmp/f" then leads
  // to "/tmp/f". The extension is the part after the last dot only, and a basename given "txt"
  // loses the dot along with it.
  const Case cases[] = {
      {"plugin:path|join", R"({"paths":["a","b/../c","d/"]})", R"("a/c/d")"},
      {"plugin:path|join", R"({"paths":[]})", R"(".")"},
      {"plugin:path|resolve", R"({"paths":["x","/etc","../tmp/f"]})", R"("/tmp/f")"},
      {"plugin:path|normalize", R"({"path":"/a//b/./c/.."})", R"("/a/b")"},
      {"plugin:path|dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")"},
      {"plugin:path|dirname", R"({"path":"/a/b/"})", R"("/a")"},
      {"plugin:path|dirname", R"({"path":"c.txt"})", R"(".")"},
      {"plugin:path|extname", R"({"path":"/a/b.tar.gz"})", R"("gz")"},
      {"plugin:path|basename", R"({"path":"/a/b.txt"})", R"("b.txt")"},
      {"plugin:path|basename", R"({"path":"/a/b.txt","ext":"txt"})", R"("b")"},
      {"plugin:path|basename", R"({"path":"/a/dir/"})", R"("dir")"},
      {"plugin:path|is_absolute", R"({"path":"/a"})", "true"},
      {"plugin:path|is_absolute", R"({"path":"a"})", "false"},
      {"plugin:path|resolve_directory", R"({"directory":"home","path":"x/../y"})", R"("/home/u/y")"},
  };
  for (const auto& c : cases) {
    const auto got = call(c.name, c.args);
    EXPECT_TRUE(got.ok) << c.name << " " << got.json;
    EXPECT_EQ(got.json, c.json) << c.name << " " << c.args;
  }
  // Four refusals: a part that is not a string, a missing path, a file name without an extension,
  // and a directory the host does not know. No extension is an error here and not an empty string.
  for (auto [name, args] : {std::pair{"plugin:path|join", R"({"paths":[1]})"}, std::pair{"plugin:path|dirname", "{}"},
                            std::pair{"plugin:path|extname", R"({"path":"/a/b"})"},
                            std::pair{"plugin:path|resolve_directory", R"({"directory":"nowhere"})"}})
    EXPECT_FALSE(call(name, args).ok) << name << " " << args;
}

TEST_F(BridgeBuiltinsFixture, EventsGoToEveryPageOrToOne) {
  EXPECT_TRUE(call("plugin:event|emit", R"({"event":"picked","payload":{"id":3}})").ok);
  // A missing payload is sent as null, while a missing event or target, as in the next two calls,
  // is refused.
  EXPECT_TRUE(call("plugin:event|emit_to", R"({"target":"picker","event":"hello"})").ok);
  EXPECT_FALSE(call("plugin:event|emit", R"({"payload":1})").ok);
  EXPECT_FALSE(call("plugin:event|emit_to", R"({"event":"hello"})").ok);
  // Exactly two entries, so the refused calls sent nothing. The first went to every page and the
  // second to the picker alone.
  EXPECT_EQ(host.emitted, (std::vector<std::string>{R"(picked {"id":3} *)", "hello null picker"}));
}

// A name of a known group without a handler of its own is not answered with something made up.
TEST_F(BridgeBuiltinsFixture, ANameWithoutAHandlerIsNotFound) {
  // The whole answer is compared, with its JSON quotes, so a handler that gave null or an empty
  // value for one of these names would fail.
  for (std::string_view name : {"plugin:menu|new", "plugin:event|listen", "plugin:app|bundle_type",
                                "plugin:window|activity_name", "plugin:webview|position", "plugin:path|nosuch"})
    EXPECT_EQ(call(name).json, "\"Command " + std::string(name) + " not found\"") << name;
}

}  // namespace
}  // namespace kst::desktop::shell
