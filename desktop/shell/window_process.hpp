#pragma once
// The window process: the program file started again with "--window-host" while a window of the
// program is open. It shows the windows the program asks for over the link on its descriptor,
// hands the pages' commands to the program and the program's answers and events to the pages,
// and ends when the program tells it to, or goes. The program in the tray keeps no window,
// web view or web view library.

#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/desktop_shell.hpp"
#include "desktop/shell/window_host.hpp"

namespace kst::desktop::shell {

inline constexpr std::string_view kWindowHostFlag = "--window-host";

struct WindowProcessArgs {
  int link_fd = -1;
  WindowHostOptions windows;
};

// The arguments after the program's name; none when they are not the window process's.
std::optional<WindowProcessArgs> window_process_args(const std::vector<std::string>& args);

// The arguments the program starts the window process with (the program's file first).
std::vector<std::string> window_process_command(const std::string& program, const WindowProcessArgs& args);

// Runs the window process to its end; the process's exit code.
int window_process_main(const WindowProcessArgs& args, AppContext context);

}  // namespace kst::desktop::shell
