#pragma once
// The program's top-level windows on a private X server, as a user's window manager would see
// them. No window manager runs there, so they are the root window's children.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, without Xlib's macros in every file that includes this

namespace kst::test {

// Asks the top-level window titled `title` to close, as a window manager's close button does
// (WM_DELETE_WINDOW); false when no such window is there.
bool x_close_window(const std::string& display, const std::string& title);

// Whether a top-level window titled `title` is mapped and viewable, on an open connection (for
// waits that poll often).
bool x_window_viewable(_XDisplay* dpy, const std::string& title);

// The pixels (0xRRGGBB, row by row) of the `width` x `height` strip at (`x`, `y`) of the viewable
// top-level window titled `title`: what it has drawn there. Nothing when no such window shows.
std::optional<std::vector<std::uint32_t>> x_window_pixels(_XDisplay* dpy, const std::string& title, int x, int y,
                                                          int width, int height);

// What a dock or task switcher reads from the top-level window titled `title`: its WM_CLASS (the
// instance name, then the class) and its _NET_WM_ICON (width, height, then one ARGB value a pixel,
// for each image it holds). Nothing when no such window is there.
struct XWindowNames {
  std::string instance;
  std::string window_class;
  std::vector<unsigned long> icon;
};
std::optional<XWindowNames> x_window_names(const std::string& display, const std::string& title);

// The WM_CLASS ("instance/class") of every top-level window whose _NET_WM_PID is `pid`, the hidden
// ones too (a toolkit's client leader window among them); empty when the display cannot be opened.
std::vector<std::string> x_window_classes_of(const std::string& display, long pid);

}  // namespace kst::test
