#include "desktop/shell/window_class.hpp"

#include <gtk/gtk.h>

#include <string>

namespace kst::desktop::shell {

void window_class_set() {
  static const std::string name(kWindowClass);
  g_set_prgname(name.c_str());
  // GDK's default class is the name with its first letter raised; the desktop entry names one.
  gdk_set_program_class(name.c_str());
}

}  // namespace kst::desktop::shell
