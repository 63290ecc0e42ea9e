#pragma once
// Wall and monotonic time behind one injectable interface, so tests never sleep.

#include <chrono>
#include <cstdint>

namespace kst {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; 0 for any time before it.
  virtual std::int64_t wall_ms() const = 0;
  // A clock that never goes back, for time-outs and intervals.
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

// The operating system's clocks. Only the program's entry point (and benchmarks) take this; code
// below it is handed a Clock&, so tests drive time and logic never reads the wall clock itself.
const Clock& system_clock();

}  // namespace kst
