#include "tests/support/sqlite_read.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/format/clip_file.hpp"

namespace kst::test {

RunResult sqlite_read(const std::filesystem::path& db, const std::string& sql, std::chrono::milliseconds limit) {
  // The tool's wait for a lock stays inside the run's own limit.
  const auto wait_ms = std::max<std::chrono::milliseconds::rep>(limit.count() / 2, 1);
  return run_program({"sqlite3", "-readonly", "-cmd", ".timeout " + std::to_string(wait_ms), db.string(), sql},
                     environment_with({}), limit);
}

std::optional<int> history_rows_named(const std::filesystem::path& db, const std::string& clip_name) {
  if (!format::is_clip_file_name(clip_name)) return std::nullopt;  // digits, hex and dashes only
  auto r = sqlite_read(db, "SELECT count(*) FROM clips WHERE name = '" + clip_name + "';");
  if (r.exit_code != 0 || r.out.empty()) return std::nullopt;
  return std::atoi(r.out.c_str());
}

}  // namespace kst::test
