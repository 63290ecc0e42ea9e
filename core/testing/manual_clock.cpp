/*
 * Holds a wall time and a monotonic time under one mutex and changes them on request.
 */
#include "core/testing/manual_clock.hpp"

namespace kst {

std::int64_t ManualClock::wall_ms() const {
  std::lock_guard l(m_);
  // Only the reading is clamped: set to -5 and advanced by 10 ms, the clock reads 5.
  return wall_ < 0 ? 0 : wall_;
}

std::chrono::steady_clock::time_point ManualClock::monotonic() const {
  std::lock_guard l(m_);
  return mono_;
}

// Leaves the monotonic time alone, as when a system clock is adjusted.
void ManualClock::set_wall_ms(std::int64_t ms) {
  std::lock_guard l(m_);
  wall_ = ms;
}

void ManualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard l(m_);
  wall_ += d.count();
  mono_ += d;
}

}  // namespace kst
