#include "desktop/diagnostics/report_log_tail.hpp"

namespace kst::desktop::diagnostics {

std::string report_log_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  std::string_view tail = text.substr(start);
  // A tail whose only line break is its last byte is kept whole: dropping it would leave nothing.
  const std::size_t nl = tail.find('\n');
  if (nl != std::string_view::npos && nl < kTailLineSearchBytes && nl + 1 < tail.size()) tail.remove_prefix(nl + 1);
  return std::string(tail);
}

}  // namespace kst::desktop::diagnostics
