#include "desktop/app/about.hpp"

namespace kst::desktop::app {

std::string about_text() {
  return std::string("Kestralon ") + KST_VERSION +
         "\n"
         "This build opens its windows, tray and hotkey and starts the sync engine, but it does not yet\n"
         "watch the clipboard, sync clips, pair devices, send files, share folders or serve web access.\n";
}

}  // namespace kst::desktop::app
