#include "platform/clipboard_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "core/base/utf8.hpp"

namespace kst::platform {

ClipboardPause clipboard_pause_sleep() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

std::chrono::milliseconds file_list_retry_pause(int attempt) {
  return std::chrono::milliseconds(50 + std::min(25 * attempt, 200));
}

namespace {

bool file_list_all_absolute(std::span<const std::string> paths) {
  return std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return clip::file_path_is_absolute(p); });
}

bool file_list_same_paths(std::span<const std::string> a, std::span<const std::string> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!clip::file_paths_equal(a[i], b[i])) return false;
  return true;
}

// One attempt: the failure text, or nothing on success.
std::optional<std::string> file_list_attempt(Clipboard& clipboard, std::span<const std::string> paths, bool replace) {
  if (auto w = clipboard.set_clipboard_file_list(paths, replace); !w) {
    const auto* os = w.error().kind<ClipboardOsError>();
    const std::string_view head = (os && os->at_open) ? kFilesCouldNotOpen : kFilesCouldNotPut;
    return std::string(head) + w.error().message();
  }
  auto back = clipboard.read_file_paths();
  if (!back) return std::string(kFilesCouldNotVerify) + back.error().message();
  if (!file_list_same_paths(*back, paths)) return std::string(kFilesNotRetained);
  return std::nullopt;
}

}  // namespace

Status clipboard_write_file_list(Clipboard& clipboard, std::span<const std::string> paths, bool replace,
                                 const ClipboardPause& pause) {
  std::string last;
  for (int i = 0; i < kFileListWriteAttempts; ++i) {
    auto failure = file_list_attempt(clipboard, paths, replace);
    if (!failure) return {};
    last = std::move(*failure);
    if (pause)
      pause(file_list_retry_pause(i));
    else
      std::this_thread::sleep_for(file_list_retry_pause(i));
  }
  return Error(std::move(last));
}

Status clipboard_put_files(Clipboard& clipboard, std::span<const std::string> paths, const ClipboardPause& pause) {
  if (paths.empty()) return Error(std::string(kFilesNothingToPut));
  if (!file_list_all_absolute(paths)) return Error(std::string(kFilesNotAbsolute));
  return clipboard_write_file_list(clipboard, paths, true, pause);
}

Status clipboard_add_files(Clipboard& clipboard, std::span<const std::string> paths, const ClipboardPause& pause) {
  if (paths.empty() || !file_list_all_absolute(paths)) return Error(std::string(kFilesAddNotAbsolute));
  return clipboard_write_file_list(clipboard, paths, false, pause);
}

std::vector<clip::ClipboardFile> clipboard_read_file_list(Clipboard& clipboard) {
  auto paths = clipboard.read_file_paths();
  if (!paths) return {};
  std::vector<clip::ClipboardFile> out;
  for (const auto& p : *paths) {
    const auto slash = p.find_last_of('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    if (name.empty() || name == "." || name == "..") continue;
    // lstat, not stat: a link is left out rather than followed to whatever it points at. Only
    // regular files are kept, since the selection is read whole (a FIFO would block the reader).
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({utf8::lossy(p), utf8::lossy(name), static_cast<std::uint64_t>(st.st_size)});
  }
  return out;
}

}  // namespace kst::platform
