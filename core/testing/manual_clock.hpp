#pragma once
// A clock that moves only when told to: the tests' stand-in for the operating system's clocks.

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/base/clock.hpp"

namespace kst {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t wall_ms = 0) : wall_(wall_ms) {}
  std::int64_t wall_ms() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void set_wall_ms(std::int64_t ms);
  // Moves both clocks forward.
  void advance(std::chrono::milliseconds d);

 private:
  mutable std::mutex m_;
  std::int64_t wall_;
  std::chrono::steady_clock::time_point mono_{};
};

}  // namespace kst
