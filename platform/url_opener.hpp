#pragma once
// Opening a web address or a file with the user's default program, and showing a file selected in
// its folder. The opener only starts the handler; it does not wait for it or learn whether the
// target could be opened.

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
  // Starts the default handler for `target` (one argument, never parsed by a shell). Fails only
  // when the handler cannot be started.
  virtual Status open(std::string_view target) = 0;
  // Shows `file` selected in its folder in the file manager; where no file manager answers, opens
  // the folder as `open` does. Fails only when neither could be started.
  virtual Status reveal(const std::filesystem::path& file) = 0;
};

// Runs `launcher target` (default: xdg-open, looked up on PATH) as a child that is reaped in the
// background. A reveal asks the file manager on the session bus (org.freedesktop.FileManager1
// ShowItems, which the bus starts where a file manager is installed but not running), on a
// connection of its own to the bus the environment names at that moment.
std::unique_ptr<UrlOpener> make_linux_url_opener(std::string launcher = "xdg-open");

}  // namespace kst::platform
