/*
 * Opens GTK on a private Xvfb display and runs its loop for tests. The outcome of the first
 * attempt, good or bad, stays in function statics, so later callers get the same answer without a
 * second start.
 */
#include "tests/support/gtk_display.hpp"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <memory>

#include "desktop/shell/gtk_loop.hpp"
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
      // GTK reads DISPLAY when it initialises, so the environment has to be in place before this
      // call.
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
  desktop::shell::gtk_loop_turn_until(done, static_cast<int>(timeout.count()));
  return done();
}

}  // namespace kst::test
