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

// The XDG autostart entry: `desktop_file` is normally ~/.config/autostart/net.vantora.kestralon.desktop
// (see default_autostart_entry), the id of the program's desktop entry. "Enabled" means the file
// exists and does not say Hidden=true. Enabling writes the entry with `exec_path` (the running
// program: /usr/bin/kestralon once installed) as its command; disabling removes it. The entry
// earlier builds wrote beside it (kestralon.desktop) counts too, and either change removes it.
std::unique_ptr<Autostart> make_linux_autostart(std::filesystem::path desktop_file, std::filesystem::path exec_path);

// <XDG config home>/autostart/net.vantora.kestralon.desktop, from the program's own config folder; none when
// the platform has no config folder.
std::optional<std::filesystem::path> default_autostart_entry(const KnownFolders& folders);

}  // namespace kst::platform
