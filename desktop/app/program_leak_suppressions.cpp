// The program's leak suppressions in sanitizer builds. Besides the window libraries' caches, the
// display connection GDK keeps until exit: the unwinder stops inside Xlib and xcb (built without
// frame pointers), so its allocations cannot be told by their callers.

#include "desktop/shell/gui_leak_suppressions.hpp"

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return KST_GUI_LEAK_SUPPRESSIONS
      "leak:libX11.so\n"
      "leak:libxcb.so\n";
}

extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return KST_GUI_LEAK_OPTIONS; }
