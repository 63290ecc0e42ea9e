/*
 * Appends records in order of arrival under a mutex and gives readers copies, so a test can look
 * while other threads still log.
 */
#include "core/testing/memory_log_sink.hpp"

namespace kst {

void MemoryLogSink::write(const LogRecord& record) {
  std::lock_guard l(m_);
  // Component and text are copied into strings, so the entry does not depend on the caller's
  // buffers.
  entries_.push_back(Entry{record.level, std::string(record.component), std::string(record.text)});
}

std::vector<std::string> MemoryLogSink::lines() const {
  std::lock_guard l(m_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

std::vector<MemoryLogSink::Entry> MemoryLogSink::entries() const {
  std::lock_guard l(m_);
  return entries_;
}

// Searches each entry's text, not its component, and never across two entries.
bool MemoryLogSink::contains(std::string_view needle) const {
  std::lock_guard l(m_);
  for (const auto& e : entries_)
    if (e.text.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace kst
