#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/format/atomic_write.hpp"
#include "platform/autostart.hpp"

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

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

class LinuxAutostart final : public Autostart {
 public:
  LinuxAutostart(std::filesystem::path file, std::filesystem::path exec)
      : file_(std::move(file)), exec_(std::move(exec)) {}

  Status enable() override {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return Error("could not create the autostart folder: " + ec.message());
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kestralon\n"
        "Comment=Keep the clipboard in step across your computers\n"
        "Exec=" +
        exec_quote(exec_.native()) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    auto st = format::atomic_write_replace(file_, as_bytes(entry));
    if (!st) return Error("could not write the autostart entry: " + st.error().message());
    return {};
  }

  Status disable() override {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
      return Error("could not remove the autostart entry: " + os_text(errno));
    return {};
  }

  Result<bool> is_enabled() override {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return false;
      return Error("could not read the autostart entry: " + os_text(errno));
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    const int err = errno;
    ::close(fd);
    if (n < 0) return Error("could not read the autostart entry: " + os_text(err));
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

 private:
  std::filesystem::path file_;
  std::filesystem::path exec_;
};

}  // namespace

std::unique_ptr<Autostart> make_linux_autostart(std::filesystem::path desktop_file, std::filesystem::path exec_path) {
  return std::make_unique<LinuxAutostart>(std::move(desktop_file), std::move(exec_path));
}

std::optional<std::filesystem::path> default_autostart_entry(const KnownFolders& folders) {
  auto config = folders.config_dir();
  if (!config) return std::nullopt;
  return config->parent_path() / "autostart" / "kestralon.desktop";
}

}  // namespace kst::platform
