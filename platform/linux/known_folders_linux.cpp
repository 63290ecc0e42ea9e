/*
 * Works out the user's home, config, data, state and downloads folders from environment variables,
 * with fallbacks under the home folder. Nothing here creates a folder or checks that one exists.
 * Variables come through an injected lookup, or through getenv when the factory is given none;
 * that choice also decides whether the password database may supply the home. Downloads may also
 * come from the user-dirs file, whose parsed answer is cached under a mutex and checked against
 * the file's stamp.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <tuple>

#include "platform/known_folders.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values all count as absent, so callers move on to their next fallback.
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
    // With home /home/a, "$HOME/Downloads" becomes /home/a/Downloads; the 5 is the length of
    // "$HOME".
    if (v.rfind("$HOME", 0) == 0) v = home.string() + v.substr(5);
    auto p = absolute_or_none(v);
    // A rejected value does not end the search: a later line with the same key may still answer.
    if (p && *p != home) return p;  // "$HOME" alone means the feature is disabled
  }
  return std::nullopt;
}

// The file's identity and times as a look at its inode gives them; none when it cannot be looked at.
using FileStamp = std::tuple<bool, ino_t, off_t, std::int64_t, std::int64_t>;
std::optional<FileStamp> file_stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // A missing file gets a stamp of its own, so its absence can be cached too; other errors give
    // none, which prevents caching.
    if (errno == ENOENT || errno == ENOTDIR) return FileStamp{false, 0, 0, 0, 0};
    return std::nullopt;
  }
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return FileStamp{true, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

class LinuxKnownFolders final : public KnownFolders {
 public:
  explicit LinuxKnownFolders(EnvLookup env) : env_(std::move(env)) {}

  std::optional<fs::path> home_dir() const override {
    if (auto h = absolute_or_none(env_("HOME"))) return h;
    // With an injected lookup, a missing HOME stays missing instead of turning into the real
    // account's folder.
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
      if (auto d = user_dirs_cached(*base, *home)) return d;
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
  // The save folder is asked for on every status read: the user-dirs file is read again only
  // when it changed since.
  std::optional<fs::path> user_dirs_cached(const fs::path& config_home, const fs::path& home) const {
    const fs::path file = config_home / "user-dirs.dirs";
    // Taken before the file is read: if the file changes in between, the older stamp is what gets
    // stored, and the next call reads again.
    const auto stamp = file_stamp(file);
    std::lock_guard l(m_);
    // The home is part of the key because the same line expands differently under another one.
    if (stamp && user_dirs_ && user_dirs_->file == file && user_dirs_->home == home && user_dirs_->stamp == *stamp)
      return user_dirs_->answer;
    auto answer = user_dirs_download(config_home, home);
    if (stamp)
      user_dirs_ = UserDirs{file, home, *stamp, answer};
    else
      user_dirs_.reset();
    return answer;
  }

  EnvLookup env_;
  struct UserDirs {
    fs::path file, home;
    FileStamp stamp;
    // None is a cached answer as well: the file was read and named no usable folder.
    std::optional<fs::path> answer;
  };
  mutable std::mutex m_;
  mutable std::optional<UserDirs> user_dirs_;  // m_
};

}  // namespace

std::unique_ptr<KnownFolders> make_linux_known_folders(EnvLookup env) {
  // Must be noted before env is filled in below, after which the two cases look alike.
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
