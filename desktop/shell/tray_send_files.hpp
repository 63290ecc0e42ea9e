#pragma once
// The tray's "Send files..." to a contact: the user chooses files, confirms, and the chosen paths
// go to the internet file-send worker addressed by e-mail, as the page's send flow does.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/shell/shell_state.hpp"
#include "platform/dialogs.hpp"

namespace kst::desktop::shell {

struct TraySendServices {
  // The open-file dialog; an empty list when cancelled. A failure counts as an empty list.
  std::function<Result<std::vector<std::string>>()> pick_files;
  // A modal OK/Cancel question titled "Kestralon"; true for OK.
  std::function<Result<bool>(std::string_view question)> confirm;
  // The file-send worker: recipient e-mail, paths, no target device.
  std::function<Status(std::string_view email, const std::vector<std::string>& paths)> send;
};

// "Send {} file(s) to {}?"
std::string tray_send_question(std::size_t files, std::string_view email);

// The task body, run off the event loop.
void tray_send_files_task(const TraySendServices& services, std::string email);

// The running program's: the system's open-file dialog, its OK/Cancel message box, and the
// internet file send the shell's state holds once its service runs.
TraySendServices program_tray_send_services(platform::Dialogs& dialogs, std::shared_ptr<ShellState> state);

}  // namespace kst::desktop::shell
