#include "tests/support/folder_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace kst::test {

void tree_write(const std::filesystem::path& path, std::string_view content, std::int64_t mtime_s) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  tree_set_mtime_ns(path, mtime_s * 1'000'000'000);
}

void tree_set_mtime_ns(const std::filesystem::path& path, std::int64_t mtime_ns) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(mtime_ns / 1'000'000'000);
  times[0].tv_nsec = static_cast<long>(mtime_ns % 1'000'000'000);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path.string());
}

std::string tree_pattern(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

foldersync::JobConfig tree_job(const std::filesystem::path& src, const std::filesystem::path& dst,
                               foldersync::SyncMode mode) {
  foldersync::JobConfig c;
  c.name = "job";
  c.enabled = true;
  c.source = src;
  c.destination = dst;
  c.mode = mode;
  c.stable_seconds = 0;
  return c;
}

}  // namespace kst::test
