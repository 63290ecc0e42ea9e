#include "core/base/log.hpp"

#include <cstdio>
#include <utility>

namespace kst {
namespace {

class StderrSink final : public LogSink {
 public:
  void write_line(std::string_view line) override {
    std::string s(line);
    s.push_back('\n');
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
};

std::mutex g_sink_mutex;
std::shared_ptr<LogSink>& current() {
  static std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
  return sink;
}

}  // namespace

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard l(g_sink_mutex);
  if (!sink) sink = std::make_shared<StderrSink>();
  return std::exchange(current(), std::move(sink));
}

void log_line(std::string_view line) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard l(g_sink_mutex);
    sink = current();
  }
  sink->write_line(line);
}

void MemoryLogSink::write_line(std::string_view line) {
  std::lock_guard l(m_);
  lines_.emplace_back(line);
}

std::vector<std::string> MemoryLogSink::lines() const {
  std::lock_guard l(m_);
  return lines_;
}

bool MemoryLogSink::contains(std::string_view needle) const {
  std::lock_guard l(m_);
  for (const auto& s : lines_)
    if (s.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace kst
