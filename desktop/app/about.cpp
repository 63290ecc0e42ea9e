#include "desktop/app/about.hpp"

#include "kst/version.hpp"

namespace kst::desktop::app {

std::string version_line() { return std::string("Kestralon ") + KST_VERSION; }

std::string about_text() {
  return "This build opens its windows, tray and hotkey, watches the clipboard, keeps the clip history,\n"
         "syncs clips through a sync folder, a WebDAV server or directly on the LAN, pairs devices on the\n"
         "LAN with the 8-digit code, sends files to your own devices and over the internet, shares folders,\n"
         "serves a web page to phones on the LAN and sends support reports, but it does not yet let you\n"
         "use another computer's keyboard and mouse.\n";
}

}  // namespace kst::desktop::app
