#include "desktop/shell/display_loss.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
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
void on_wayland_hang_up(int fd) {
  log_line("display: the connection to the Wayland compositor was lost; quitting");
  int quiet[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quiet) == 0) {
    ::dup3(quiet[0], fd, O_CLOEXEC);
    ::close(quiet[0]);
    // quiet[1] stays open until the process ends: its closing would be a hang-up again.
  }
  ::kill(::getpid(), SIGTERM);
}

// GDK also flushes its connection as each turn of the loop begins and ends the process when that
// fails: a turn that starts after the compositor went away would meet a broken pipe there first.
// So the watch looks at the socket in its own prepare as well; GLib prepares no source of a lower
// priority in a turn where one of a higher is ready.
struct HangUpSource {
  GSource source;
  GPollFD fd;
};

bool hung_up(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

gboolean hang_up_prepare(GSource* s, gint* timeout) {
  *timeout = -1;
  return hung_up(reinterpret_cast<HangUpSource*>(s)->fd.fd) ? TRUE : FALSE;
}

gboolean hang_up_check(GSource* s) {
  return (reinterpret_cast<HangUpSource*>(s)->fd.revents & (G_IO_HUP | G_IO_ERR)) != 0 ? TRUE : FALSE;
}

gboolean hang_up_dispatch(GSource* s, GSourceFunc, gpointer) {
  on_wayland_hang_up(reinterpret_cast<HangUpSource*>(s)->fd.fd);
  return G_SOURCE_REMOVE;
}

GSourceFuncs g_hang_up_funcs = {hang_up_prepare, hang_up_check, hang_up_dispatch, nullptr, nullptr, nullptr};

}  // namespace

void quit_on_display_loss() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    GSource* source = g_source_new(&g_hang_up_funcs, sizeof(HangUpSource));
    auto* watch = reinterpret_cast<HangUpSource*>(source);
    watch->fd = GPollFD{fd, static_cast<gushort>(G_IO_HUP | G_IO_ERR), 0};
    g_source_add_poll(source, &watch->fd);
    g_source_set_priority(source, GDK_PRIORITY_EVENTS - 1);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return;
  }
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  g_gtk_display_loss.display.store(dpy);
  XSetIOErrorHandler(&on_io_error);
  XSetIOErrorExitHandler(dpy, &on_io_exit, nullptr);
}

}  // namespace kst::desktop::shell
