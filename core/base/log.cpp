#include "core/base/log.hpp"

#include <cstdio>
#include <utility>

namespace kst {
namespace {

class StderrSink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::string s(record.text);
    s.push_back('\n');
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
};

std::mutex g_sink_mutex;
std::shared_ptr<LogSink>& current() {
  static std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
  return sink;
}

LogLevel level_of_line(std::string_view line) {
  if (line.starts_with("error: ")) return LogLevel::kError;
  if (line.starts_with("warn: ")) return LogLevel::kWarn;
  return LogLevel::kInfo;
}

}  // namespace

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard l(g_sink_mutex);
  if (!sink) sink = std::make_shared<StderrSink>();
  return std::exchange(current(), std::move(sink));
}

void log_at(LogLevel level, std::string_view component, std::string_view text) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard l(g_sink_mutex);
    sink = current();
  }
  sink->write(LogRecord{level, component, text});
}

void log_line(std::string_view line) { log_at(level_of_line(line), {}, line); }

}  // namespace kst
