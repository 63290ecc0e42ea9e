#pragma once
// The name a desktop groups the program's windows under and matches to its desktop entry
// (StartupWMClass): both halves of WM_CLASS on X11, the app id on Wayland.

#include <string_view>

namespace kst::desktop::shell {

inline constexpr std::string_view kWindowClass = "kestralon";

// Names this process's windows kWindowClass; call before GTK opens the display, which names its
// hidden client leader window then, and before the first window. Without it GTK names them after
// the program file, which is "exe" in the window process (started from /proc/self/exe).
void window_class_set();

}  // namespace kst::desktop::shell
