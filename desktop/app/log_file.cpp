#include "desktop/app/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "core/base/utf8.hpp"
#include "core/format/fd_write.hpp"

namespace kst::desktop::app {
namespace {

namespace fs = std::filesystem;

std::string read_whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::uint64_t> file_size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

}  // namespace

std::atomic<bool>& verbose_logging() {
  static std::atomic<bool> on{false};
  return on;
}

void log_debug(std::string_view text) {
  if (verbose_logging().load()) log_line(std::string("debug: ").append(text));
}

std::optional<fs::path> log_dir_path(const platform::KnownFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return std::nullopt;
  return *data / "logs";
}

fs::path log_rotated_path(const fs::path& current) {
  fs::path p = current;
  return p.replace_extension("log.1");
}

void log_rotate(const fs::path& current) {
  std::error_code ec;
  const fs::path older = log_rotated_path(current);
  fs::remove(older, ec);
  fs::rename(current, older, ec);
}

LogFile::LogFile(const Clock& clock, std::FILE* echo) : clock_(clock), echo_(echo) {}

LogFile::~LogFile() {
  auto l = target_.lock();
  if (!l.was_poisoned() && l->fd >= 0) ::close(l->fd);
}

void LogFile::start(const std::optional<fs::path>& dir) {
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return;
  const fs::path p = *dir / kLogFileName;
  if (auto n = file_size_of(p); n && *n >= kLogRotateBytes) log_rotate(p);
  auto l = target_.lock();
  if (l.was_poisoned()) return;
  l->path = p;
  reopen(*l);
}

void LogFile::reopen(Target& t) {
  const int fd = ::open(t.path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return;  // the file open before, if any, takes the line
  }
  if (t.fd >= 0) ::close(t.fd);
  t.fd = fd;
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  t.tracked_size = static_cast<std::uint64_t>(st.st_size);
}

void LogFile::write_line(std::string_view text) {
  const std::string secs = std::to_string(clock_.wall_ms() / 1000);
  if (echo_) {
    std::string echo;
    echo.reserve(text.size() + secs.size() + 14);
    echo.append("[kestralon ").append(secs).append("] ").append(text).push_back('\n');
    std::fwrite(echo.data(), 1, echo.size(), echo_);
  }
  std::string line;
  line.reserve(secs.size() + text.size() + 2);
  line.append(secs).append(" ").append(text).push_back('\n');

  auto l = target_.lock();
  if (l.was_poisoned() || !l->path) return;
  // The file stays open, so a shortage of descriptors costs no line. The name is looked at for
  // each line (a stat, no descriptor): a file moved away or deleted by someone else is opened
  // anew, and the rotation moves only the file this process writes.
  struct stat named {};
  const bool ours =
      l->fd >= 0 && ::stat(l->path->c_str(), &named) == 0 && named.st_dev == l->dev && named.st_ino == l->ino;
  if (ours && l->tracked_size >= kLogRotateBytes) log_rotate(*l->path);
  if (!ours || l->tracked_size >= kLogRotateBytes) reopen(*l);
  // Out of descriptors the line goes on in the file open before (moved aside by a rotation, it
  // is the older generation), and the next line tries the name again.
  if (l->fd < 0) return;
  if (format::fd_write_all(l->fd, line)) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    l->tracked_size = l->tracked_size > max - line.size() ? max : l->tracked_size + line.size();
  }
}

std::optional<fs::path> LogFile::path() {
  auto l = target_.lock();
  if (l.was_poisoned()) return std::nullopt;
  return l->path;
}

std::shared_ptr<LogFile> log_init(const platform::KnownFolders& folders, const Clock& clock) {
  auto sink = std::make_shared<LogFile>(clock, stderr);
  set_log_sink(sink);
  sink->start(log_dir_path(folders));
  return sink;
}

std::string log_tail_for_report(const std::optional<fs::path>& dir, std::size_t max_bytes) {
  if (!dir) return {};
  const fs::path current = *dir / kLogFileName;
  std::string bytes = read_whole_file(current);
  bool starts_mid_file = false;
  if (bytes.size() < max_bytes) {
    const std::string older = read_whole_file(log_rotated_path(current));
    const std::size_t want = max_bytes - bytes.size();
    const std::size_t take = older.size() < want ? older.size() : want;
    starts_mid_file = take < older.size();
    bytes.insert(0, older, older.size() - take, take);
  }
  std::string text = report_log_tail(utf8::lossy(bytes), max_bytes);
  // A join that starts inside the older file starts inside a line, even when it fits exactly.
  if (starts_mid_file && text.size() == bytes.size()) {
    const auto nl = text.find('\n');
    if (nl != std::string::npos && nl < diagnostics::kTailLineSearchBytes) text.erase(0, nl + 1);
  }
  return text;
}

}  // namespace kst::desktop::app
