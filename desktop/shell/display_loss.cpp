#include "desktop/shell/display_loss.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "core/base/log.hpp"

// Xlib defines Status, Bool, None and friends as macros: it comes last, and this file stays out of
// unity builds.
#include <gdk/gdkwayland.h>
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

// GDK's Wayland backend ends the process itself on the first failed read or flush. A watch of
// the same connection one priority above GDK's events sees the hang-up first, since GLib checks no
// source of a lower priority in a turn where one of a higher is ready. It puts a quiet socket in
// the connection's place, so that GDK's next look finds nothing to read and nobody to fail on,
// and starts the quit; GDK's connection is never used again by then.
gboolean on_wayland_hang_up(gint fd, GIOCondition, gpointer) {
  log_line("display: the connection to the Wayland compositor was lost; quitting");
  int quiet[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quiet) == 0) {
    ::dup3(quiet[0], fd, O_CLOEXEC);
    ::close(quiet[0]);
    // quiet[1] stays open until the process ends: its closing would be a hang-up again.
  }
  ::kill(::getpid(), SIGTERM);
  return G_SOURCE_REMOVE;
}

}  // namespace

void quit_on_display_loss() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    g_unix_fd_add_full(GDK_PRIORITY_EVENTS - 1, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), &on_wayland_hang_up,
                       nullptr, nullptr);
    return;
  }
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  g_gtk_display_loss.display.store(dpy);
  XSetIOErrorHandler(&on_io_error);
  XSetIOErrorExitHandler(dpy, &on_io_exit, nullptr);
}

}  // namespace kst::desktop::shell
