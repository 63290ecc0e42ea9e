// The window process's windows, made here in the test process: the pages' security policy as
// WebKit enforces it on our scheme, the context's icon on every window, and the context's global
// scripts and access authority in every page. (The bridge and the
// windows' life as the program sees them are tested through the real window process in
// gtk_shell_test.cpp.)

#include "desktop/shell/window_host.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "desktop/app/app_context.hpp"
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

}  // namespace
}  // namespace kst::desktop::shell
