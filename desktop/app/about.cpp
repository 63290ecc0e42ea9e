#include "desktop/app/about.hpp"

namespace kst::desktop::app {

std::string about_text() {
  return std::string("Kestralon ") + KST_VERSION +
         "\n"
         "This build opens its windows, tray and hotkey, watches the clipboard, keeps the clip history and\n"
         "syncs clips through a sync folder or WebDAV server, but it does not yet exchange clips directly\n"
         "on the LAN, pair devices with the 8-digit code, send files, share folders or serve web access.\n";
}

}  // namespace kst::desktop::app
