/*
 * Decides whether a progress event passes, with one form reading the steady clock for the other.
 */
#include "core/filesend/progress_throttle.hpp"

namespace kst::filesend {

bool emit_throttle_due_at(ProgressThrottle& throttle, std::uint64_t done, std::uint64_t total,
                          std::chrono::steady_clock::time_point now) {
  if (throttle.last && done < total) {
    // An instant before the last pass counts as zero elapsed. After a pass at 1000 ms, 1200 is
    // refused and 1250 passes.
    const auto elapsed = now > *throttle.last ? now - *throttle.last : std::chrono::steady_clock::duration::zero();
    if (elapsed < throttle.interval) return false;
  }
  throttle.last = now;
  return true;
}

bool emit_throttle_due(ProgressThrottle& throttle, std::uint64_t done, std::uint64_t total) {
  return emit_throttle_due_at(throttle, done, total, std::chrono::steady_clock::now());
}

}  // namespace kst::filesend
