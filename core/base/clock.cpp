#include "core/base/clock.hpp"

namespace kst {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t wall_ms() const override {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
  }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
  // Never destroyed: detached background threads may still read the clock while the process exits.
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

std::int64_t ManualClock::wall_ms() const {
  std::lock_guard l(m_);
  return wall_ < 0 ? 0 : wall_;
}

std::chrono::steady_clock::time_point ManualClock::monotonic() const {
  std::lock_guard l(m_);
  return mono_;
}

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
