#pragma once
// Opening a web address or a file with the user's default program, and showing a file selected in
// its folder. The opener waits a little for the handler's launcher to end, so that "nothing opens
// this" is told as a failure; it blocks the calling thread that long (never the window thread).

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace kst::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Starts the default handler for `target` (one argument, never parsed by a shell). Fails when
  // the launcher cannot be started or ends with a failure (no program opens the target).
  virtual Status open(std::string_view target) = 0;
  // Shows `file` selected in its folder in the file manager; where no file manager answers, opens
  // the folder as `open` does. Fails when neither shows it.
  virtual Status reveal(const std::filesystem::path& file) = 0;
};

// Runs `launcher target` (default: xdg-open, looked up on PATH) beneath a watcher that is reaped
// by the system, and waits up to `wait` for its exit status: a launcher still running then runs
// the handler in the foreground, which is taken as opened. A reveal asks the file manager on the session bus
// (org.freedesktop.FileManager1 ShowItems, which the bus starts where a file manager is installed but not running), on
// a connection of its own to the bus the environment names at that moment.
inline constexpr std::chrono::milliseconds kOpenerWait{4000};
std::unique_ptr<UrlOpener> make_linux_url_opener(std::string launcher = "xdg-open",
                                                 std::chrono::milliseconds wait = kOpenerWait);

}  // namespace kst::platform
