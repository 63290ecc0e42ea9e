#include "desktop/app/about.hpp"

namespace kst::desktop::app {

std::string about_text() {
  return std::string("Kestralon ") + KST_VERSION +
         "\n"
         "This build opens its windows, tray and hotkey, watches the clipboard, keeps the clip history,\n"
         "syncs clips through a sync folder, a WebDAV server or directly on the LAN, and pairs devices on\n"
         "the LAN with the 8-digit code, but it does not yet send files, share folders, serve web access\n"
         "or sign in to an internet account.\n";
}

}  // namespace kst::desktop::app
