#pragma once
// The leak checker's suppressions for the window libraries in sanitizer builds: GTK, WebKit and
// fontconfig keep caches for the life of the process that they never free. The program's own
// allocations are still checked. Shared by the test binary and the program's sanitizer build.
// The web view library is opened at run time (desktop/shell/webkit_api), and the loader's own
// records of an opened library (its scope, its thread-local blocks) stay for the process's life.

#define KST_GUI_LEAK_SUPPRESSIONS      \
  "leak:libfontconfig.so\n"            \
  "leak:libjavascriptcoregtk-4.1.so\n" \
  "leak:libwebkit2gtk-4.1.so\n"        \
  "leak:libgtk-3.so\n"                 \
  "leak:libgdk-3.so\n"                 \
  "leak:libgobject-2.0.so\n"           \
  "leak:libglib-2.0.so\n"              \
  "leak:libgio-2.0.so\n"               \
  "leak:libpango-1.0.so\n"             \
  "leak:libpangoft2-1.0.so\n"          \
  "leak:libharfbuzz.so\n"              \
  "leak:libEGL_mesa.so\n"              \
  "leak:swrast_dri.so\n"               \
  "leak:libayatana-appindicator3.so\n" \
  "leak:libdbusmenu-glib.so\n"         \
  "leak:XOpenDisplay\n"                \
  "leak:xcb_connect_to_fd\n"           \
  "leak:add_to_global_resize\n"        \
  "leak:_dl_resize_dtv\n"              \
  "leak:_dl_map_object_deps\n"         \
  "leak:_dlerror_run\n"

// The checker's options there: it does not read threads' thread-local blocks, whose scan faults
// in the checker itself once a library with blocks of its own was opened at run time (the web
// view's engine). Not scanning them can only report more, never hide a leak.
#define KST_GUI_LEAK_OPTIONS "use_tls=0"
