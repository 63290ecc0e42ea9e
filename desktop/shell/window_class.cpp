#include "desktop/shell/window_class.hpp"

#include <gtk/gtk.h>

#include <string>

namespace kst::desktop::shell {

void window_class_set() {
  static const std::string name(kWindowClass);
  g_set_prgname(name.c_str());
  // GTK's argument parsing sets GDK's class to the name with its first letter raised; it is done
  // here (the later initialisation skips it) so that the class set after it stands when the
  // display opens. The desktop entry names the lower-case one.
  (void)gtk_parse_args(nullptr, nullptr);
  gdk_set_program_class(name.c_str());
}

}  // namespace kst::desktop::shell
