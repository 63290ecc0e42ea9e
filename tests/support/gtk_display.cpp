#include "tests/support/gtk_display.hpp"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <memory>

#include "tests/support/child_process.hpp"

namespace kst::test {

XvfbFixture* gtk_test_display(std::string* why) {
  static std::unique_ptr<XvfbFixture> display;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    display = XvfbFixture::start(&reason);
    if (display) {
      ::setenv("DISPLAY", display->display().c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::setenv(kCpuRenderingName, "1", 1);
      if (!gtk_init_check(nullptr, nullptr)) {
        reason = "GTK cannot open the Xvfb display";
        display.reset();
      }
    }
  }
  *why = reason;
  return display.get();
}

bool gtk_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source, so each iteration returns within 20 ms even when nothing else happens.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

}  // namespace kst::test
