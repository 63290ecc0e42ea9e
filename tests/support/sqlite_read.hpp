#pragma once
// Reads of a running program's databases by the sqlite3 tool, beside the program, read-only. A read
// that meets a lock (a checkpoint cutting history.db's log, or a file in rollback-journal mode)
// waits for it rather than failing at once (a failed read would look like a wrong count).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"

namespace kst::test {

RunResult sqlite_read(const std::filesystem::path& db, const std::string& sql,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

// How many rows of the clips table of history file `db` carry this clip name; nullopt when the
// name is not a clip name or the file cannot be read.
std::optional<int> history_rows_named(const std::filesystem::path& db, const std::string& clip_name);

}  // namespace kst::test
