#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/known_folders.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_or_none(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Reads XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs.
std::optional<fs::path> user_dirs_download(const fs::path& config_home, const fs::path& home) {
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home.string() + v.substr(5);
    auto p = absolute_or_none(v);
    if (p && *p != home) return p;  // "$HOME" alone means the feature is disabled
  }
  return std::nullopt;
}

class LinuxKnownFolders final : public KnownFolders {
 public:
  explicit LinuxKnownFolders(EnvLookup env) : env_(std::move(env)) {}

  std::optional<fs::path> home_dir() const override {
    if (auto h = absolute_or_none(env_("HOME"))) return h;
    if (env_is_process_) {
      if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return absolute_or_none(std::string(pw->pw_dir));
    }
    return std::nullopt;
  }
  std::optional<fs::path> config_dir() const override {
    auto base = config_home();
    if (!base) return std::nullopt;
    return *base / "kestralon";
  }
  std::optional<fs::path> data_dir() const override {
    if (auto x = absolute_or_none(env_("XDG_DATA_HOME"))) return *x / "kestralon";
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "kestralon";
  }
  std::optional<fs::path> state_dir() const override {
    if (auto x = absolute_or_none(env_("XDG_STATE_HOME"))) return *x / "kestralon";
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "state" / "kestralon";
  }
  std::optional<fs::path> downloads_dir() const override {
    if (auto x = absolute_or_none(env_("XDG_DOWNLOAD_DIR"))) return x;
    auto home = home_dir();
    if (!home) return std::nullopt;
    if (auto base = config_home())
      if (auto d = user_dirs_download(*base, *home)) return d;
    return *home / "Downloads";
  }

  bool env_is_process_ = false;

 private:
  std::optional<fs::path> config_home() const {
    if (auto x = absolute_or_none(env_("XDG_CONFIG_HOME"))) return x;
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".config";
  }
  EnvLookup env_;
};

}  // namespace

std::unique_ptr<KnownFolders> make_linux_known_folders(EnvLookup env) {
  const bool process = !env;
  if (process) {
    env = [](const std::string& name) -> std::optional<std::string> {
      const char* v = std::getenv(name.c_str());
      if (!v) return std::nullopt;
      return std::string(v);
    };
  }
  auto kf = std::make_unique<LinuxKnownFolders>(std::move(env));
  kf->env_is_process_ = process;
  return kf;
}

}  // namespace kst::platform
