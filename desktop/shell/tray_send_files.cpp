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

TraySendServices program_tray_send_services(platform::Dialogs& dialogs, std::shared_ptr<ShellState> state) {
  TraySendServices s;
  s.pick_files = [&dialogs]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    auto answer = dialogs.pick_files();
    if (!answer.ok() || !*answer) return out;
    for (const auto& entry : **answer) {
      auto path = platform::dialog_entry_local_path(entry);
      if (!path.ok()) return std::vector<std::string>{};  // no partial choice
      out.push_back(platform::dialog_path_text(*path));
    }
    return out;
  };
  s.confirm = [&dialogs](std::string_view question) { return dialogs.confirm({"Kestralon", std::string(question)}); };
  s.send = [state](std::string_view email, const std::vector<std::string>& paths) -> Status {
    std::function<Status(std::string_view, const std::vector<std::string>&)> send;
    if (state) send = *state->send_files.lock();
    if (!send) return Error("internet file sending is not running");
    return send(email, paths);
  };
  return s;
}

}  // namespace kst::desktop::shell
