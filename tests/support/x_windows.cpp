#include "tests/support/x_windows.hpp"

#include <X11/Xlib.h>

#include <functional>

namespace kst::test {
namespace {

// The first top-level window titled `title` that `pick` takes, or 0.
Window x_top_window(Display* dpy, const std::string& title, const std::function<bool(Window)>& pick) {
  Window root_ret = 0, parent_ret = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (::XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (::XFetchName(dpy, children[i], &name) && name) {
        if (title == name && pick(children[i])) found = children[i];
        ::XFree(name);
      }
    }
    if (children) ::XFree(children);
  }
  return found;
}

}  // namespace

bool x_close_window(const std::string& display, const std::string& title) {
  Display* dpy = ::XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const Atom protocols = ::XInternAtom(dpy, "WM_PROTOCOLS", False);
  const Atom del = ::XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  const Window w = x_top_window(dpy, title, [&](Window candidate) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = candidate;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(del);
    ev.xclient.data.l[1] = CurrentTime;
    return ::XSendEvent(dpy, candidate, False, NoEventMask, &ev) != 0;
  });
  ::XSync(dpy, False);
  ::XCloseDisplay(dpy);
  return w != 0;
}

bool x_window_viewable(_XDisplay* dpy, const std::string& title) {
  return x_top_window(dpy, title, [&](Window candidate) {
           XWindowAttributes attrs{};
           return ::XGetWindowAttributes(dpy, candidate, &attrs) && attrs.map_state == IsViewable;
         }) != 0;
}

}  // namespace kst::test
