#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "platform/autostart.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {

namespace {

// A desktop-entry Exec argument: quoted, with the characters the format reserves escaped.
std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A desktop-entry string value (TryExec): the escapes the format gives strings.
std::string entry_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// A desktop entry is a few lines; anything larger is not one we wrote.
constexpr std::size_t kAutostartEntryMax = 64 * 1024;

// The program's desktop entry id, which its autostart entry shares, and the name earlier builds
// gave the autostart entry: still read, and removed once the setting is changed.
constexpr const char* kAutostartEntryName = "net.vantora.kestralon.desktop";
constexpr const char* kEarlierEntryName = "kestralon.desktop";

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// What a look at an entry's inode gives: a rewrite (ours is made anew and renamed over), an edit
// in place and a removal each change it.
struct EntryStamp {
  bool present = false;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const EntryStamp&, const EntryStamp&) = default;
};

std::optional<EntryStamp> entry_stamp(const std::filesystem::path& file) {
  EntryStamp s;
  if (file.empty()) return s;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return s;
    return std::nullopt;  // not to be told from here: read
  }
  s.present = true;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

class LinuxAutostart final : public Autostart {
 public:
  LinuxAutostart(std::filesystem::path file, std::filesystem::path exec)
      : file_(std::move(file)), exec_(std::move(exec)) {
    if (file_.filename() != kEarlierEntryName) earlier_ = file_.parent_path() / kEarlierEntryName;
  }

  Status enable() override {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return platform_error(PlatformFault::kRefused, "could not create the autostart folder: " + ec.message());
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kestralon\n"
        "Comment=Keep your clipboard in step across your computers\n"
        // Where the program file is gone (the package removed), the session starts nothing.
        "TryExec=" +
        entry_string(exec_.native()) +
        "\n"
        "Exec=" +
        exec_quote(exec_.native()) +
        "\n"
        "Icon=net.vantora.kestralon\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    auto st = format::atomic_write_replace(file_, as_bytes(entry));
    if (!st)
      return platform_error(PlatformFault::kRefused, "could not write the autostart entry: " + st.error().message());
    return remove_entry(earlier_);
  }

  Status disable() override {
    if (auto st = remove_entry(file_); !st) return st;
    return remove_entry(earlier_);
  }

  // Asked on every status read: the entries are read again only when a look at them shows a
  // change since the last read, by this program or another.
  Result<bool> is_enabled() override {
    std::lock_guard l(m_);
    const auto now = std::pair{entry_stamp(file_), entry_stamp(earlier_)};
    if (known_ && now.first && now.second && now == known_->first) return known_->second;
    auto on = entry_enabled(file_);
    if (on && !*on && !earlier_.empty()) on = entry_enabled(earlier_);
    if (on && now.first && now.second)
      known_.emplace(now, *on);
    else
      known_.reset();
    return on;
  }

 private:
  static Status remove_entry(const std::filesystem::path& file) {
    if (file.empty()) return {};
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return platform_error(PlatformFault::kRefused, "could not remove the autostart entry: " + os_text(errno));
    return {};
  }

  static Result<bool> entry_enabled(const std::filesystem::path& file) {
    auto read = format::file_read_bounded(file, kAutostartEntryMax);
    if (!read) {
      const CoreError* ce = as_core_error(read.error());
      return platform_error(PlatformFault::kRefused,
                            "could not read the autostart entry: " + (ce ? ce->io.text : read.error().message()));
    }
    if (!*read) return false;
    const std::string text(as_text(**read));
    // Hidden=true in the entry's own group means the entry is deleted as far as the session is concerned.
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (line == "Hidden=true" || line == "Hidden = true") return false;
      pos = end + 1;
    }
    return true;
  }

  std::filesystem::path file_;
  std::filesystem::path exec_;
  std::filesystem::path earlier_;  // empty when `file_` has the earlier name
  std::mutex m_;
  // The entries' stamps at the last read that answered, and its answer.
  std::optional<std::pair<std::pair<std::optional<EntryStamp>, std::optional<EntryStamp>>, bool>> known_;  // m_
};

}  // namespace

std::unique_ptr<Autostart> make_linux_autostart(std::filesystem::path desktop_file, std::filesystem::path exec_path) {
  return std::make_unique<LinuxAutostart>(std::move(desktop_file), std::move(exec_path));
}

std::optional<std::filesystem::path> default_autostart_entry(const KnownFolders& folders) {
  auto config = folders.config_dir();
  if (!config) return std::nullopt;
  return config->parent_path() / "autostart" / kAutostartEntryName;
}

}  // namespace kst::platform
