#pragma once
// A log sink that keeps its lines in memory, for tests to read what the code logged.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"

namespace kst {

class MemoryLogSink final : public LogSink {
 public:
  struct Entry {
    LogLevel level;
    std::string component;
    std::string text;
  };
  void write(const LogRecord& record) override;
  std::vector<std::string> lines() const;
  std::vector<Entry> entries() const;
  bool contains(std::string_view needle) const;

 private:
  mutable std::mutex m_;
  std::vector<Entry> entries_;
};

}  // namespace kst
