// The leak checker's suppressions for the libraries under the real-window tests: GTK, WebKit and
// fontconfig keep caches for the life of the process that they never free. The program's own
// allocations are still checked.

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:swrast_dri.so\n"
         "leak:libayatana-appindicator3.so\n"
         "leak:libdbusmenu-glib.so\n"
         // GDK's X connection, kept open until the process ends (its allocation stack stops in Xlib).
         "leak:XOpenDisplay\n"
         "leak:xcb_connect_to_fd\n";
}
