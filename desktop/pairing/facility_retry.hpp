#pragma once
// When to try again a facility of this computer that is not there (a multicast DNS responder
// whose daemon is not running): at once the first time, then after a pause that doubles up to a
// cap, so a missing daemon costs a quiet try now and then instead of a line every pass. An outage
// is said once; so is its end.

#include <algorithm>
#include <chrono>
#include <utility>

namespace kst::desktop::pairing {

class FacilityRetry {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  FacilityRetry(std::chrono::milliseconds first, std::chrono::milliseconds cap) : first_(first), cap_(cap) {}

  bool due(Instant now) const { return !down_ || now >= next_; }
  // When the next try is due (any time while the facility is not down).
  Instant next_try() const { return down_ ? next_ : Instant{}; }
  // A failed try; true when this outage had not been said yet.
  bool failed(Instant now) {
    pause_ = down_ ? std::min(pause_ * 2, cap_) : first_;
    next_ = now + pause_;
    const bool first = !down_;
    down_ = true;
    return first;
  }
  // A try that worked; true when it ends an outage.
  bool succeeded() { return std::exchange(down_, false); }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds cap_;
  std::chrono::milliseconds pause_{0};
  Instant next_{};
  bool down_ = false;
};

}  // namespace kst::desktop::pairing
