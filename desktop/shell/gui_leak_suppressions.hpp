#pragma once
// The leak checker's suppressions for the window libraries in sanitizer builds: GTK, WebKit and
// fontconfig keep caches for the life of the process that they never free. The program's own
// allocations are still checked. Shared by the test binary and the program's sanitizer build.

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
  "leak:xcb_connect_to_fd\n"
