#pragma once
// Starting the program when the user logs in: enable, disable, and ask whether it is enabled.
// Each may fail with a text the settings commands show as is.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "platform/known_folders.hpp"

namespace kst::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// The XDG autostart entry: `desktop_file` is normally ~/.config/autostart/kestralon.desktop (see
// default_autostart_entry). "Enabled" means the file exists and does not say Hidden=true. Enabling
// writes the entry with `exec_path` as its command; disabling removes it.
std::unique_ptr<Autostart> make_linux_autostart(std::filesystem::path desktop_file, std::filesystem::path exec_path);

// <XDG config home>/autostart/kestralon.desktop, from the program's own config folder; none when
// the platform has no config folder.
std::optional<std::filesystem::path> default_autostart_entry(const KnownFolders& folders);

}  // namespace kst::platform
