#pragma once
// The program's log file. Every line the process logs (through kst::log_line, which start-up
// points at this sink) is written as "<unix seconds> <text>\n" to kestralon.log in the log folder
// and echoed to standard error as "[kestralon <seconds>] <text>\n". Lines are written under one
// lock, so they never interleave, to a file kept open from the start: a process out of
// descriptors loses none of them. It rotates to kestralon.log.1 once it holds 5 MiB, and a file
// moved away or deleted meanwhile is made again at the next line. The log never reports its own
// failures.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/log.hpp"
#include "desktop/diagnostics/report_log_tail.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::app {

inline constexpr std::uint64_t kLogRotateBytes = 5'242'880;
inline constexpr std::size_t kReportLogTailBytes = 262'144;

// Off at every start; set_verbose_logging turns it on until the process ends.
std::atomic<bool>& verbose_logging();
// "debug: <text>" while verbose logging is on; nothing otherwise.
void log_debug(std::string_view text);

// The log file's name in the log folder.
inline constexpr std::string_view kLogFileName = "kestralon.log";
// <data folder>/logs, or nothing when the platform has no data folder.
std::optional<std::filesystem::path> log_dir_path(const platform::KnownFolders& folders);
// kestralon.log -> kestralon.log.1.
std::filesystem::path log_rotated_path(const std::filesystem::path& current);
// Replaces the older generation with the current file; every error is ignored.
void log_rotate(const std::filesystem::path& current);

class LogFile final : public LogSink {
 public:
  // `echo` is standard error in the program; null drops the echo.
  LogFile(const Clock& clock, std::FILE* echo);
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // Prepares `dir` (created with its parents), rotates an oversized file and opens the file
  // there; without a folder, or when it cannot be made, file logging stays off.
  void start(const std::optional<std::filesystem::path>& dir);
  void write(const LogRecord& record) override { write_line(record.text); }
  // The line as the log file holds it: the text alone (level and component are not written).
  void write_line(std::string_view text);
  // The current file while file logging is on.
  std::optional<std::filesystem::path> path();

 private:
  struct Target {
    std::optional<std::filesystem::path> path;
    int fd = -1;  // the file open for appending; -1 until an open worked
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t tracked_size = 0;  // its size at the open plus what this process wrote since
  };
  // Opens the file at `path` in place of the one open; a failed open keeps the old one.
  static void reopen(Target& t);
  const Clock& clock_;
  std::FILE* echo_;
  Guarded<Target> target_;
};

// Makes the log file for the platform's log folder and makes it the sink of every log line.
std::shared_ptr<LogFile> log_init(const platform::KnownFolders& folders, const Clock& clock);

// The last `max_bytes` of the log across both generations, as text (invalid UTF-8 replaced), cut
// to whole lines as report_log_tail does; empty without a log folder.
std::string log_tail_for_report(const std::optional<std::filesystem::path>& dir, std::size_t max_bytes);

using diagnostics::report_log_tail;

}  // namespace kst::desktop::app
