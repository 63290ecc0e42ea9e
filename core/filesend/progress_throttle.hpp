#pragma once
// A rate gate for one transfer's progress events: the first event and every event that reaches
// the total pass, the others only when `interval` has gone by since the last one that passed.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kst::filesend {

struct ProgressThrottle {
  std::optional<std::chrono::steady_clock::time_point> last;
  std::chrono::milliseconds interval{250};
};

// Whether to emit now, read against the steady clock; a yes restarts the interval.
bool emit_throttle_due(ProgressThrottle& throttle, std::uint64_t done, std::uint64_t total);
// The same at a given instant (the clock of a caller or a test).
bool emit_throttle_due_at(ProgressThrottle& throttle, std::uint64_t done, std::uint64_t total,
                          std::chrono::steady_clock::time_point now);

}  // namespace kst::filesend
