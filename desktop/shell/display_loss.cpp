#include "desktop/shell/display_loss.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "core/base/log.hpp"

// Xlib defines Status, Bool, None and friends as macros: it comes last, and this file stays out of
// unity builds.
#include <gdk/gdkx.h>
#undef Status

namespace kst::desktop::shell {

namespace {

// Xlib's I/O error handler is process-wide and takes no data of ours.
struct GtkDisplayLoss {
  std::atomic<Display*> display{nullptr};
  std::atomic<bool> said{false};
};
GtkDisplayLoss g_gtk_display_loss;

// Process-wide: the other X connections (the clipboard's) end on their own exit handlers, so only
// GTK's display ends the program.
int on_io_error(Display* dpy) {
  if (dpy != g_gtk_display_loss.display.load()) return 0;
  if (!g_gtk_display_loss.said.exchange(true)) {
    log_line("display: the connection to the X server was lost; quitting");
    // The quit signal's own path: its handler hands it to the signal thread, which asks the loop.
    ::kill(::getpid(), SIGTERM);
  }
  return 0;
}

// Returning keeps the process: the loop carries out the quit, and Xlib answers every later call
// on the lost display with an error at once.
void on_io_exit(Display*, void*) {}

}  // namespace

void quit_on_display_loss() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  g_gtk_display_loss.display.store(dpy);
  XSetIOErrorHandler(&on_io_error);
  XSetIOErrorExitHandler(dpy, &on_io_exit, nullptr);
}

}  // namespace kst::desktop::shell
