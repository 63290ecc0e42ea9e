// Process entry. Until the desktop shell exists the program says what it is and what it cannot do
// yet, and exits cleanly.

#include <cstdio>

#include "desktop/app/about.hpp"

int main() {
  std::fputs(kst::desktop::app::about_text().c_str(), stdout);
  return 0;
}
