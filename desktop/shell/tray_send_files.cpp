#include "desktop/shell/tray_send_files.hpp"

#include "core/base/log.hpp"

namespace kst::desktop::shell {

std::string tray_send_question(std::size_t files, std::string_view email) {
  return "Send " + std::to_string(files) + " file(s) to " + std::string(email) + "?";
}

void tray_send_files_task(const TraySendServices& services, std::string email) {
  if (!services.pick_files || !services.confirm || !services.send) return;
  auto picked = services.pick_files();
  if (!picked || picked->empty()) return;
  auto ok = services.confirm(tray_send_question(picked->size(), email));
  if (!ok || !*ok) return;
  if (auto st = services.send(email, *picked); !st) log_line("error: tray quick-send: " + st.error().message());
}

}  // namespace kst::desktop::shell
