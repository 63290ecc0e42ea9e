// Leaks the sanitizer reports inside system libraries the tests load, not in our code. Fontconfig,
// initialised on pango's own thread once GTK opens a display, keeps its configuration for the
// life of the process. One list for the whole test binary: add a library here, with why.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
