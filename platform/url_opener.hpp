#pragma once
// Opening a web address or a file with the user's default program. The opener only starts the
// handler; it does not wait for it or learn whether the target could be opened.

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
};

// Runs `launcher target` (default: xdg-open, looked up on PATH) as a child that is reaped in the
// background.
std::unique_ptr<UrlOpener> make_linux_url_opener(std::string launcher = "xdg-open");

}  // namespace kst::platform
