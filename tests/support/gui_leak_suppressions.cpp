// The test binary's leak suppressions: the window libraries' process-long caches and GDK's X
// connection, kept open until the process ends (its allocation stack stops in Xlib).

#include "desktop/shell/gui_leak_suppressions.hpp"

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return KST_GUI_LEAK_SUPPRESSIONS; }

extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return KST_GUI_LEAK_OPTIONS; }
