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

#if defined(__SANITIZE_ADDRESS__)
#define KST_GUI_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KST_GUI_LEAK_CHECKED 1
#endif
#endif

#ifdef KST_GUI_LEAK_CHECKED
#include <pthread.h>
#include <sanitizer/lsan_interface.h>

#include <climits>

// Without the thread-local blocks the checker does not read what the main thread keeps under its
// pthread keys either: GLib's constructor puts its slice allocator's per-thread cache there before
// main, so every process would end with that block reported and then suppressed, and matching a
// report against the suppressions runs the symbolizer over the whole binary (about 0.3 s of CPU at
// each exit, more than most tests take). What the main thread holds there once the libraries have
// started is reachable, so it counts as a root. glibc answers a key nobody created with null.
[[gnu::constructor]] static void kst_keep_main_thread_key_values() {
  for (unsigned key = 0; key < PTHREAD_KEYS_MAX; ++key) {
    if (const void* value = pthread_getspecific(key)) __lsan_ignore_object(value);
  }
}
#endif
