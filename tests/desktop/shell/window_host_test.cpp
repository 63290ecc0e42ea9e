// The window process's windows, made here in the test process: the pages' security policy as
// WebKit enforces it on our scheme, the context's icon on every window, the context's global
// scripts and access authority in every page, and the granted built-ins answering from the
// windows while the rest are refused. (The bridge and the
// windows' life as the program sees them are tested through the real window process in
// gtk_shell_test.cpp.)

#include "desktop/shell/window_host.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "core/json/write.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/shell/bridge_authority.hpp"
#include "desktop/shell/webkit_api.hpp"
#include "tests/support/gtk_display.hpp"

namespace kst::desktop::shell {
namespace {

using namespace std::chrono_literals;

std::string host_brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

struct WindowHostFixture : ::testing::Test {
  void SetUp() override {
    std::string why;
    if (!test::gtk_test_display(&why)) GTEST_SKIP() << "no X server for real windows: " << why;
  }

  std::unique_ptr<WindowHost> make(AppContext context) {
    WindowHostOptions options;
    options.ephemeral_storage = true;
    auto host = make_window_host(std::move(context), options, WindowHostEvents{});
    EXPECT_TRUE(host.ok()) << host.error().to_string();
    return host ? std::move(host).value() : nullptr;
  }

  // The script's value in window `label` (as text), "<no value>" when it failed.
  static std::string value_of(WindowHost& host, std::string_view label, std::string_view script) {
    auto got = std::make_shared<std::optional<Result<std::string>>>();
    host.evaluate(label, script, [got](Result<std::string> r) { *got = std::move(r); });
    if (!test::gtk_pump_until([&] { return got->has_value(); }, 10s)) return "<no answer>";
    return (*got)->ok() ? (*got)->value() : "<no value>";
  }

  // What the page in window `label` is answered for the call, as the page sees it: the JSON text of
  // [true, value] or [false, refusal].
  static std::string page_call(WindowHost& host, std::string_view label, std::string_view name,
                               std::string_view args_json) {
    static int next = 0;
    const std::string key = "c" + std::to_string(next++);
    std::string name_text;
    json::append_string(name_text, name);
    const std::string slot = "window.__calls['" + key + "']";
    (void)value_of(host, label,
                   "(window.__calls = window.__calls || {}); kst.invoke(" + name_text + ", " + std::string(args_json) +
                       ").then((v) => { " + slot + " = JSON.stringify([true, v]); }, (e) => { " + slot +
                       " = JSON.stringify([false, e]); }); 'sent'");
    std::string last;
    test::gtk_pump_until(
        [&] {
          last = value_of(host, label, "String(" + slot + ")");
          return last != "undefined";
        },
        10s);
    return last;
  }

  // The window GTK shows with `title`; null when none does.
  static GtkWindow* toplevel_titled(std::string_view title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      if (t && title == t) found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
  }

  // Waits until the script's value in window `label` is `expected`; the last value seen otherwise.
  static std::string wait_for(WindowHost& host, std::string_view label, std::string_view script,
                              std::string_view expected) {
    std::string last;
    test::gtk_pump_until(
        [&] {
          auto got = std::make_shared<std::optional<Result<std::string>>>();
          host.evaluate(label, script, [got](Result<std::string> r) { *got = std::move(r); });
          if (!test::gtk_pump_until([&] { return got->has_value(); }, 10s)) return false;
          last = (*got)->ok() ? (*got)->value() : "<no value>";
          return last == expected;
        },
        30s);
    return last;
  }
};

TEST_F(WindowHostFixture, WebKitEnforcesThePagePolicyOnOurScheme) {
  // Two inline scripts; the policy names the first one's hash and a wrong one for the second.
  const std::string hashed = "document.body.dataset.a = 'ran';";
  const std::string unhashed = "document.body.dataset.b = 'ran';";
  const std::string html = "<!doctype html><html><head><title>probe</title></head><body><h1>probe</h1><script>" +
                           hashed + "</script><script>" + unhashed + "</script></body></html>";
  const auto digest = crypto::core_sha256(as_bytes(hashed));
  const std::string good = "sha256-" + base64_encode(ByteView(digest.data(), digest.size()));
  const std::string wrong = "sha256-" + base64_encode(Bytes(32, 7));
  const std::string packed = host_brotli(html);
  const std::string_view hashes[] = {good, wrong};
  const EmbeddedAsset assets[] = {
      {"/index.html", {reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}, html.size(), hashes}};
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  context->pages = EmbeddedAssetSet{assets, {}};
  auto host = make(*context);
  ASSERT_TRUE(host);
  host->open("main");
  ASSERT_EQ(wait_for(*host, "main", "document.body ? document.body.dataset.a : 'loading'", "ran"), "ran");
  EXPECT_EQ(wait_for(*host, "main", "String(document.body.dataset.b)", "undefined"), "undefined");
}

// The window sets no icon of its own and shows the context's, pixel for pixel.
TEST_F(WindowHostFixture, EveryWindowShowsTheContextsIcon) {
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  ASSERT_EQ(context->window_icon.rgba.size(), 4096u);
  auto host = make(*context);
  ASSERT_TRUE(host);
  host->open("main");
  ASSERT_EQ(wait_for(*host, "main", "kst.label", "main"), "main");
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1u);
  auto* pix = static_cast<GdkPixbuf*>(icons->data);
  EXPECT_EQ(gdk_pixbuf_get_width(pix), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pix), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pix));
  const int stride = gdk_pixbuf_get_rowstride(pix);
  const guchar* px = gdk_pixbuf_read_pixels(pix);
  std::vector<std::uint8_t> got;
  for (int row = 0; row < 32; ++row) got.insert(got.end(), px + row * stride, px + row * stride + 32 * 4);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), context->window_icon.rgba.begin(), context->window_icon.rgba.end()));
  g_list_free(icons);
}

// The windows take their scripts and their access rules from the context: a global script of its
// own runs in every page after the bridge (which names the window), a shell command the context's
// authority refuses is refused, and the application's name is the context's package name.
TEST_F(WindowHostFixture, EveryPageGetsTheContextsScriptsAndIsCheckedByItsAuthority) {
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  context->global_scripts.push_back(
      "window.__probe = { label: kst.label };"
      "kst.invoke('plugin:app|version').then((v) => { window.__probe.version = 'answered ' + v; },"
      "  (e) => { window.__probe.version = 'refused: ' + e; });"
      "kst.invoke('plugin:app|name').then((v) => { window.__probe.name = v; },"
      "  (e) => { window.__probe.name = 'refused: ' + e; });");
  context->authority.allowed.erase("plugin:app|version");
  context->authority.refused_commands.emplace("plugin:app|version");
  context->package.name = "Probe";
  auto host = make(*context);
  ASSERT_TRUE(host);
  host->open("main");
  EXPECT_EQ(wait_for(*host, "main", "window.__probe ? window.__probe.label : 'loading'", "main"), "main");
  EXPECT_EQ(wait_for(*host, "main", "String(window.__probe && window.__probe.version)",
                     "refused: Command plugin:app|version not allowed"),
            "refused: Command plugin:app|version not allowed");
  EXPECT_EQ(wait_for(*host, "main", "String(window.__probe && window.__probe.name)", "Probe"), "Probe");
}

// Every shell command the windows are granted answers from the window, its page's view or the
// context, as the page sees it: each flag, place and size is changed on the GTK window first where
// the windows would otherwise all read alike, so no fixed answer passes. A granted name without a
// row here fails.
TEST_F(WindowHostFixture, EveryGrantedBuiltInAnswersFromTheWindowItNames) {
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  context->package.name = "Probe";
  context->package.version_major = 9;
  context->package.version_minor = 8;
  context->package.version_patch = 7;
  context->identifier = "org.example.probe";
  context->global_scripts.push_back(
      "window.__heard = [];"
      "for (const name of ['probe-all', 'probe-one'])"
      "  kst.listen(name, (e) => window.__heard.push(e.event + ' ' + JSON.stringify(e.payload)));");
  auto host = make(*context);
  ASSERT_TRUE(host);
  host->open("main");
  host->open("picker");
  ASSERT_EQ(wait_for(*host, "main", "kst.label", "main"), "main");
  ASSERT_EQ(wait_for(*host, "picker", "kst.label", "picker"), "picker");
  GtkWindow* main = toplevel_titled("Kestralon");
  GtkWindow* picker = toplevel_titled("Kestralon Clips");
  ASSERT_TRUE(main && picker);

  // What the windows would otherwise share. No window manager runs: a hidden window takes the
  // states it is asked for at once, and a move is where GTK puts it.
  gtk_window_set_title(main, "Retitled");
  gtk_window_set_deletable(main, FALSE);
  gtk_widget_set_sensitive(GTK_WIDGET(main), FALSE);
  gtk_window_move(main, 40, 30);
  gtk_window_set_resizable(picker, FALSE);
  host->hide("picker");
  gtk_window_fullscreen(picker);
  gtk_window_iconify(picker);
  struct DarkWhileHere {
    GtkSettings* settings = gtk_settings_get_default();
    DarkWhileHere() { g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr); }
    ~DarkWhileHere() { g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr); }
  } dark;
  GdkDisplay* display = gdk_display_get_default();
  gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), gdk_display_get_default_screen(display),
                  17, 23);

  auto api = webkit_api_load();
  ASSERT_TRUE(api.ok());
  const std::string webkit = std::to_string((*api)->webkit_get_major_version()) + "." +
                             std::to_string((*api)->webkit_get_minor_version()) + "." +
                             std::to_string((*api)->webkit_get_micro_version());
  GdkMonitor* screen = gdk_display_get_monitor(display, 0);
  ASSERT_TRUE(screen);
  std::string monitor_name = "null";
  if (const char* model = gdk_monitor_get_model(screen)) {
    monitor_name.clear();
    json::append_string(monitor_name, model);
  }
  const std::string monitor =
      R"({"name":)" + monitor_name + R"(,"position":{"x":0,"y":0},"size":{"width":1280,"height":800},"scaleFactor":1})";
  std::string home;
  json::append_string(home, g_get_home_dir());
  std::string resolved;
  json::append_string(resolved, (std::filesystem::current_path() / "b").string());
  const auto focused = [](GtkWindow* w) { return std::string(gtk_window_is_active(w) ? "true" : "false"); };

  struct Row {
    std::string_view name;
    std::string_view caller;
    std::string args;
    std::function<std::string()> value;  // the value the window holds when the call is answered
  };
  const auto is = [](std::string v) { return [v] { return v; }; };
  const Row rows[] = {
      {"plugin:app|name", "main", "{}", is(R"("Probe")")},
      {"plugin:app|version", "main", "{}", is(R"("9.8.7")")},
      {"plugin:app|identifier", "main", "{}", is(R"("org.example.probe")")},
      {"plugin:app|shell_version", "main", "{}", is("\"" + webkit + "\"")},
      {"plugin:event|emit", "main", R"({"event":"probe-all","payload":{"n":1}})", is("null")},
      {"plugin:event|emit_to", "main", R"({"target":"picker","event":"probe-one","payload":2})", is("null")},
      {"plugin:path|resolve_directory", "main", R"({"directory":"home"})", is(home)},
      {"plugin:path|resolve", "main", R"({"paths":["a","../b"]})", is(resolved)},
      {"plugin:path|normalize", "main", R"({"path":"/a//b/./c/.."})", is(R"("/a/b")")},
      {"plugin:path|join", "main", R"({"paths":["a","b/../c"]})", is(R"("a/c")")},
      {"plugin:path|dirname", "main", R"({"path":"/a/b/c.txt"})", is(R"("/a/b")")},
      {"plugin:path|extname", "main", R"({"path":"/a/b.tar.gz"})", is(R"("gz")")},
      {"plugin:path|basename", "main", R"({"path":"/a/b.txt","ext":"txt"})", is(R"("b")")},
      {"plugin:path|is_absolute", "main", R"({"path":"a"})", is("false")},
      {"plugin:webview|list", "main", "{}", is(R"(["main","picker"])")},
      {"plugin:webview|size", "main", "{}", is(R"({"width":460,"height":760})")},
      {"plugin:window|list", "main", "{}", is(R"(["main","picker"])")},
      {"plugin:window|scale_factor", "main", "{}", is("1")},
      {"plugin:window|inner_position", "main", "{}", is(R"({"x":40,"y":30})")},
      {"plugin:window|outer_position", "main", "{}", is(R"({"x":40,"y":30})")},
      {"plugin:window|inner_size", "main", "{}", is(R"({"width":460,"height":760})")},
      {"plugin:window|outer_size", "main", "{}", is(R"({"width":460,"height":760})")},
      {"plugin:window|is_fullscreen", "main", "{}", is("false")},
      {"plugin:window|is_fullscreen", "picker", "{}", is("true")},
      {"plugin:window|is_minimized", "main", "{}", is("false")},
      {"plugin:window|is_minimized", "picker", "{}", is("true")},
      {"plugin:window|is_maximized", "picker", "{}", is("false")},
      {"plugin:window|toggle_maximize", "picker", "{}", is("null")},
      {"plugin:window|is_maximized", "picker", "{}", is("true")},
      {"plugin:window|is_maximized", "main", "{}", is("false")},
      {"plugin:window|is_focused", "main", "{}", [&] { return focused(main); }},
      {"plugin:window|is_focused", "picker", "{}", [&] { return focused(picker); }},
      {"plugin:window|is_decorated", "main", "{}", is("true")},
      {"plugin:window|is_decorated", "picker", "{}", is("false")},
      {"plugin:window|is_resizable", "main", "{}", is("true")},
      {"plugin:window|is_resizable", "picker", "{}", is("false")},
      {"plugin:window|is_maximizable", "main", "{}", is("true")},
      {"plugin:window|is_maximizable", "picker", "{}", is("false")},
      {"plugin:window|is_closable", "main", "{}", is("false")},
      {"plugin:window|is_closable", "picker", "{}", is("true")},
      {"plugin:window|is_visible", "main", "{}", is("true")},
      {"plugin:window|is_visible", "main", R"({"label":"picker"})", is("false")},
      {"plugin:window|is_enabled", "main", "{}", is("false")},
      {"plugin:window|is_enabled", "picker", "{}", is("true")},
      {"plugin:window|title", "main", "{}", is(R"("Retitled")")},
      {"plugin:window|title", "picker", "{}", is(R"("Kestralon Clips")")},
      {"plugin:window|theme", "main", "{}", is(R"("dark")")},
      {"plugin:window|is_always_on_top", "main", "{}", is("false")},
      {"plugin:window|is_always_on_top", "picker", "{}", is("true")},
      {"plugin:window|current_monitor", "main", "{}", is(monitor)},
      {"plugin:window|primary_monitor", "main", "{}", is(monitor)},
      {"plugin:window|available_monitors", "main", "{}", is("[" + monitor + "]")},
      {"plugin:window|monitor_from_point", "main", R"({"x":1279,"y":10})", is(monitor)},
      {"plugin:window|monitor_from_point", "main", R"({"x":-5,"y":10})", is("null")},
      {"plugin:window|cursor_position", "main", "{}", is(R"({"x":17,"y":23})")},
  };
  std::set<std::string_view> covered;
  for (const auto& row : rows) {
    covered.insert(row.name);
    // The window settles its place and size over a few turns of the loop (each call turns it).
    std::string got;
    std::string want;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      got = page_call(*host, row.caller, row.name, row.args);
      want = "[true," + row.value() + "]";
    } while (got != want && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(got, want) << row.name << " from " << row.caller << " " << row.args;
  }
  // The events reached their pages' listeners: every page's, or the target's alone.
  EXPECT_EQ(wait_for(*host, "main", "JSON.stringify(window.__heard)", R"(["probe-all {\"n\":1}"])"),
            R"(["probe-all {\"n\":1}"])");
  EXPECT_EQ(wait_for(*host, "picker", "JSON.stringify(window.__heard)", R"(["probe-all {\"n\":1}","probe-one 2"])"),
            R"(["probe-all {\"n\":1}","probe-one 2"])");
  for (std::string_view name : bridge_access_tables().granted)
    EXPECT_TRUE(covered.contains(name)) << name << " is granted but its answer is not shown to come from the window";
}

// A built-in this shell does not handle is not granted: a page's call of it is refused as not
// allowed, beside a granted read made in the same turn that answers.
TEST_F(WindowHostFixture, ABuiltInWithoutAHandlerIsNotAllowedFromAPage) {
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  context->global_scripts.push_back(
      "Promise.allSettled(['plugin:app|name', 'plugin:menu|new', 'plugin:tray|new', 'plugin:image|from_path',"
      "  'plugin:resources|close', 'plugin:app|bundle_type', 'plugin:app|register_listener', 'plugin:event|listen',"
      "  'plugin:webview|position', 'plugin:webview|toggle_devtools', 'plugin:window|is_minimizable',"
      "  'plugin:window|activity_name'].map((n) => kst.invoke(n, {})))"
      "  .then((rs) => { window.__answers = JSON.stringify(rs.map((r) => r.status === 'fulfilled' ? 'ok' : r.reason)); "
      "});");
  auto host = make(*context);
  ASSERT_TRUE(host);
  host->open("main");
  const std::string want =
      R"(["ok","Command plugin:menu|new not allowed","Command plugin:tray|new not allowed",)"
      R"("Command plugin:image|from_path not allowed","Command plugin:resources|close not allowed",)"
      R"("Command plugin:app|bundle_type not allowed","Command plugin:app|register_listener not allowed",)"
      R"("Command plugin:event|listen not allowed","Command plugin:webview|position not allowed",)"
      R"("Command plugin:webview|toggle_devtools not allowed","Command plugin:window|is_minimizable not allowed",)"
      R"("Command plugin:window|activity_name not allowed"])";
  EXPECT_EQ(wait_for(*host, "main", "String(window.__answers)", want), want);
}

}  // namespace
}  // namespace kst::desktop::shell
