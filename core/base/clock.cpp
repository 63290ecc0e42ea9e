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

}  // namespace kst
