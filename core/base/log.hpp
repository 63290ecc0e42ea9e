#pragma once
// The one way the program logs: whole lines, each starting with a severity word ("warn: ",
// "error: ") or a component prefix ("pair: ", "startup: "). The sink decides where they go; the
// shell installs the log file, tests install a memory sink. Never pass a secret to these.

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kst {

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write_line(std::string_view line) = 0;
};

// Installs the sink every later log line goes to (standard error until one is set); returns the
// previous one.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

void log_line(std::string_view line);

template <class... A>
void log_fmt(fmt::format_string<A...> f, A&&... a) {
  log_line(fmt::format(f, std::forward<A>(a)...));
}

// Keeps lines in memory, for tests.
class MemoryLogSink final : public LogSink {
 public:
  void write_line(std::string_view line) override;
  std::vector<std::string> lines() const;
  bool contains(std::string_view needle) const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace kst
