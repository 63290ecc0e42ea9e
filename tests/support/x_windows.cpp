/*
 * Finds top-level windows among the root window's children, by title or by process id, and closes
 * them or reads their state, pixels and properties. The title lookups share one search, which
 * hands each window with the right title to a caller's callback until one is accepted. Functions
 * given a display name open and close their own connection; those given a Display use the caller's
 * and leave it open.
 */
#include "tests/support/x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace kst::test {
namespace {

// The first top-level window titled `title` that `pick` takes, or 0.
Window x_top_window(Display* dpy, const std::string& title, const std::function<bool(Window)>& pick) {
  Window root_ret = 0, parent_ret = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  // XQueryTree lists children from the bottom of the stack up, so among several acceptable windows
  // the lowest one wins.
  if (::XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (::XFetchName(dpy, children[i], &name) && name) {
        // The title must match exactly. `pick` runs only on a match, and its refusal lets the
        // search go on to another window with the same title.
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
  // The callback does the work itself: it sends the message and accepts the window if the send
  // succeeded, so at most one window is asked to close. A true result means the request was sent,
  // not that the window has gone.
  const Window w = x_top_window(dpy, title, [&](Window candidate) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = candidate;
    ev.xclient.message_type = protocols;
    // Format 32 selects the `data.l` array, whose first item names the protocol and second carries
    // the time.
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
           // An unmapped window with the same title is passed over, so it cannot hide a viewable
           // one. IsViewable also requires every ancestor to be mapped.
           XWindowAttributes attrs{};
           return ::XGetWindowAttributes(dpy, candidate, &attrs) && attrs.map_state == IsViewable;
         }) != 0;
}

std::optional<std::vector<std::uint32_t>> x_window_pixels(_XDisplay* dpy, const std::string& title, int x, int y,
                                                          int width, int height) {
  const Window w = x_top_window(dpy, title, [&](Window candidate) {
    XWindowAttributes attrs{};
    return ::XGetWindowAttributes(dpy, candidate, &attrs) && attrs.map_state == IsViewable;
  });
  if (!w) return std::nullopt;
  XImage* img =
      ::XGetImage(dpy, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // The result is row-major: in a strip 10 pixels wide, the pixel at column 3 of row 2 has index
  // 23. The mask drops bits above the low 24, so 0xff336699 becomes 0x336699.
  for (int row = 0; row < img->height; ++row)
    for (int col = 0; col < img->width; ++col)
      out.push_back(static_cast<std::uint32_t>(XGetPixel(img, col, row) & 0xffffff));
  XDestroyImage(img);
  return out;
}

std::optional<XWindowNames> x_window_names(const std::string& display, const std::string& title) {
  Display* dpy = ::XOpenDisplay(display.c_str());
  if (!dpy) return std::nullopt;
  std::optional<XWindowNames> out;
  // Any window with the title will do, mapped or not.
  const Window w = x_top_window(dpy, title, [](Window) { return true; });
  if (w) {
    out.emplace();
    XClassHint hint{};
    // Without a WM_CLASS both names stay empty, yet the window still counts as found.
    if (::XGetClassHint(dpy, w, &hint)) {
      if (hint.res_name) out->instance = hint.res_name;
      if (hint.res_class) out->window_class = hint.res_class;
      ::XFree(hint.res_name);
      ::XFree(hint.res_class);
    }
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom icon = ::XInternAtom(dpy, "_NET_WM_ICON", False);
    // The length limit counts 32-bit units, so up to 1048576 items are read; a 256 x 256 image
    // needs 2 + 65536 = 65538. An absent property also returns Success, but leaves `data` null.
    if (::XGetWindowProperty(dpy, w, icon, 0, 1L << 20, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      // Xlib hands 32-bit items to the client as longs, sign-extended.
      if (format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        // The mask undoes the sign extension: where long has 64 bits, an opaque pixel 0xff000000
        // arrives as 0xffffffffff000000.
        for (unsigned long i = 0; i < n; ++i) out->icon.push_back(items[i] & 0xffffffffUL);
      }
      ::XFree(data);
    }
  }
  ::XCloseDisplay(dpy);
  return out;
}

std::vector<std::string> x_window_classes_of(const std::string& display, long pid) {
  std::vector<std::string> out;
  Display* dpy = ::XOpenDisplay(display.c_str());
  if (!dpy) return out;
  const Atom pid_atom = ::XInternAtom(dpy, "_NET_WM_PID", False);
  Window root_ret = 0, parent_ret = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (::XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // Windows without the property are skipped here, since `data` stays null for them.
      if (::XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) != Success ||
          !data)
        continue;
      // Format and count are checked before the value is read; a 32-bit item is stored as a long,
      // hence the cast.
      const bool owned = format == 32 && items == 1 && *reinterpret_cast<const long*>(data) == pid;
      ::XFree(data);
      if (!owned) continue;
      XClassHint hint{};
      // An owned window without a WM_CLASS is still listed, as "/", so the result has one entry
      // for each owned window.
      std::string names = "/";
      if (::XGetClassHint(dpy, children[i], &hint)) {
        names = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
        ::XFree(hint.res_name);
        ::XFree(hint.res_class);
      }
      out.push_back(names);
    }
    if (children) ::XFree(children);
  }
  ::XCloseDisplay(dpy);
  return out;
}

}  // namespace kst::test
