#pragma once
// Looking into the windowed shell's pages from outside the page: running a script in a window's
// page and saving what the window shows, both carried to the window process. For tests and
// diagnostics; loop thread only.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "desktop/shell/desktop_shell.hpp"

namespace kst::desktop::shell {

// Runs `script` in the page of window `label` and answers its value as text (a promise is not
// awaited). Fails for a shell that is not the windowed one or a window that does not exist.
// `done` may run long after the call, as late as the window's close (with an error), so it owns
// what it writes to.
void gtk_shell_evaluate(DesktopShell& shell, std::string_view label, std::string_view script,
                        std::function<void(Result<std::string>)> done);

// Saves the visible part of window `label` as a PNG file.
void gtk_shell_snapshot(DesktopShell& shell, std::string_view label, std::string png_path,
                        std::function<void(Status)> done);

// The window process's id while one runs; none for another shell or when no window is open.
std::optional<pid_t> gtk_shell_window_process(DesktopShell& shell);

}  // namespace kst::desktop::shell
