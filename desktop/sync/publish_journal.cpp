/*
 * Keeps a set of names as files in one directory, with nothing cached between calls, so each
 * listing shows what the disk holds at that moment.
 */
#include "desktop/sync/publish_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"

namespace kst::desktop::sync {

Status PublishJournal::add(std::string_view name) const {
  if (!format::is_clip_file_name(name)) return core_error(CoreError::not_found("clip file name " + std::string(name)));
  // This error is not checked: if the directory cannot be made, the open below fails and reports
  // it.
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const auto path = dir_ / std::string(name);
  // Without O_EXCL, adding a name already there succeeds.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core_error(CoreError::from_errno(errno));
  ::close(fd);
  return ok_status();
}

void PublishJournal::remove(std::string_view name) const {
  if (!format::is_clip_file_name(name)) return;
  std::error_code ec;
  std::filesystem::remove(dir_ / std::string(name), ec);
}

std::vector<std::string> PublishJournal::names() const {
  // Pairs sort by time, then name: (200, a), (100, c), (100, b) come out as b, c, a.
  std::vector<std::pair<std::uint64_t, std::string>> found;
  std::error_code ec;
  // A directory that does not exist yet sets `ec`, which gives an empty list.
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (auto parsed = format::clip_file_name_parse(name)) found.emplace_back(parsed->created_at, std::move(name));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

}  // namespace kst::desktop::sync
