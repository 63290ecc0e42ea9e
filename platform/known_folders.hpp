#pragma once
// Where the program keeps its files: the user's home, the per-user configuration and data folders
// of the program, and the downloads folder. Each is absent when it cannot be determined.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kst::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  // The program's own configuration folder (config.json lives here).
  virtual std::optional<std::filesystem::path> config_dir() const = 0;
  // The program's own data folder (databases, logs, stores).
  virtual std::optional<std::filesystem::path> data_dir() const = 0;
  virtual std::optional<std::filesystem::path> downloads_dir() const = 0;
  // The program's own machine-local state folder: kept by "reset this device" (which empties the
  // data folder), for things that belong to this computer rather than to the user's data.
  virtual std::optional<std::filesystem::path> state_dir() const = 0;
};

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// XDG base directories: config = $XDG_CONFIG_HOME/kestralon (default ~/.config/kestralon),
// data = $XDG_DATA_HOME/kestralon (default ~/.local/share/kestralon), state =
// $XDG_STATE_HOME/kestralon (default ~/.local/state/kestralon), downloads =
// $XDG_DOWNLOAD_DIR or the user-dirs.dirs entry (default ~/Downloads). Relative or empty XDG values
// are ignored, as the XDG rules say. `env` defaults to the process environment.
std::unique_ptr<KnownFolders> make_linux_known_folders(EnvLookup env = {});

}  // namespace kst::platform
