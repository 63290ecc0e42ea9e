#include "desktop/history/materialized_sweep.hpp"

namespace kst::desktop::history {

namespace fs = std::filesystem;

std::optional<fs::path> materialized_dir(const platform::KnownFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return std::nullopt;
  return *data / "materialized";
}

std::size_t materialized_sweep(const std::optional<fs::path>& dir, const Clock& clock, std::chrono::seconds max_age) {
  if (!dir) return 0;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return 0;
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(clock.wall_ms()));
  const auto cutoff = now - max_age;
  std::size_t removed = 0;
  for (const auto& entry : it) {
    std::error_code e;
    // Links are skipped, not followed: the sweep removes only the plain files written here.
    if (!entry.is_regular_file(e) || e || entry.is_symlink(e) || e) continue;
    const auto changed = fs::last_write_time(entry.path(), e);
    if (e) continue;
    const auto changed_sys = std::chrono::file_clock::to_sys(changed);
    if (changed_sys >= cutoff) continue;
    if (fs::remove(entry.path(), e) && !e) ++removed;
  }
  return removed;
}

}  // namespace kst::desktop::history
