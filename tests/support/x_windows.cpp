#include "tests/support/x_windows.hpp"

#include <X11/Xlib.h>

namespace kst::test {

bool x_close_window(const std::string& display, const std::string& title) {
  Display* dpy = ::XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const Atom protocols = ::XInternAtom(dpy, "WM_PROTOCOLS", False);
  const Atom del = ::XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Window root_ret = 0, parent_ret = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  bool sent = false;
  if (::XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n && !sent; ++i) {
      char* name = nullptr;
      if (::XFetchName(dpy, children[i], &name) && name) {
        if (title == name) {
          XEvent ev{};
          ev.xclient.type = ClientMessage;
          ev.xclient.window = children[i];
          ev.xclient.message_type = protocols;
          ev.xclient.format = 32;
          ev.xclient.data.l[0] = static_cast<long>(del);
          ev.xclient.data.l[1] = CurrentTime;
          sent = ::XSendEvent(dpy, children[i], False, NoEventMask, &ev) != 0;
        }
        ::XFree(name);
      }
    }
    if (children) ::XFree(children);
  }
  ::XSync(dpy, False);
  ::XCloseDisplay(dpy);
  return sent;
}

}  // namespace kst::test
