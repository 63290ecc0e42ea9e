#include "desktop/app/about.hpp"

namespace kst::desktop::app {

std::string about_text() {
  return std::string("Kestralon ") + KST_VERSION +
         "\n"
         "This build holds the engine's foundations only: it does not yet watch the clipboard, sync clips,\n"
         "pair devices, send files, share folders, serve web access or open any window.\n";
}

}  // namespace kst::desktop::app
