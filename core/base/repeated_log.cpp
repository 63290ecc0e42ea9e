/*
 * Collapses a run of occurrences with the same key: note writes the first line and counts the
 * rest, and flush writes the count.
 */
#include "core/base/repeated_log.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"

namespace kst {

void RepeatedLog::flush(std::string_view ending) {
  if (unlogged_ > 0)
    log_line(fmt::format("{} ({} more {}{})", line_, unlogged_, unlogged_ == 1 ? "time" : "times", ending));
  unlogged_ = 0;
}

void RepeatedLog::note(std::string_view key, std::string_view line, std::chrono::steady_clock::time_point now) {
  // An empty line_ means nothing is tracked, so after clear even an empty key starts afresh.
  if (key != key_ || line_.empty()) {
    flush(", then it stopped");
    key_ = std::string(key);
    line_ = std::string(line);
    since_ = now;
    log_line(line_);
    return;
  }
  ++unlogged_;
  // Checked only when an occurrence arrives; no timer writes the count.
  if (now - since_ >= window_) {
    flush(fmt::format(" in the last {} s", std::chrono::duration_cast<std::chrono::seconds>(now - since_).count()));
    since_ = now;
  }
}

void RepeatedLog::clear() {
  flush(", then it stopped");
  key_.clear();
  line_.clear();
}

}  // namespace kst
