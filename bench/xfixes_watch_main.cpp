// Watches the CLIPBOARD selection of $DISPLAY and prints one line per change of owner: the
// monotonic clock in nanoseconds when the event was read, then the new owner's window id. The
// first line is "ready" once the watch is selected. Run inside a device's namespace by the LAN
// latency benchmark, one per display, so both ends are timed by the same kind of watcher.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <ctime>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
    std::fputs("no XFixes\n", stderr);
    return 1;
  }
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), clipboard, XFixesSetSelectionOwnerNotifyMask);
  XSync(dpy, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    if (ev.type != event_base + XFixesSelectionNotify) continue;
    const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    std::printf("%lld %lu\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, e.owner);
    std::fflush(stdout);
  }
}
