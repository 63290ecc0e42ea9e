#pragma once
// The one way the program logs: whole lines, each with a level and the component that wrote it.
// The line's text is the system's own and is written as given (many carry their own "warn: " or
// "pair: " prefix); level and component travel beside it so a sink can filter or file by them. The
// sink decides where lines go: standard error until one is installed, the log file in the shell,
// a memory sink in tests. Never pass a secret to these.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kst {

enum class LogLevel : std::uint8_t { kDebug, kInfo, kWarn, kError };

struct LogRecord {
  LogLevel level = LogLevel::kInfo;
  std::string_view component;  // "clip_store", "keyguard"; empty when the text names its own
  std::string_view text;       // the whole line, without a line feed
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Installs the sink every later log line goes to (standard error until one is set); returns the
// previous one.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

void log_at(LogLevel level, std::string_view component, std::string_view text);

// A line whose level is read from its own leading word ("error: ", "warn: "; info otherwise) and
// whose component is in its text.
void log_line(std::string_view line);

template <class... A>
void log_fmt(fmt::format_string<A...> f, A&&... a) {
  log_line(fmt::format(f, std::forward<A>(a)...));
}

template <class... A>
void log_fmt_at(LogLevel level, std::string_view component, fmt::format_string<A...> f, A&&... a) {
  log_at(level, component, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kst
