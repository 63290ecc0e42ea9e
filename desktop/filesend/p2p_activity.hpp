#pragma once
// The program's interest in nearby transfers: one count, raised while the Send files tab is on
// screen (`p2p_window`) and around each LAN send to an own device, lowered when they end. The
// nearby-transfer service hears when the count leaves 0 (kActive) and when it returns to 0
// (kInactive); a change in between says nothing, so a send that ends while the tab is open posts
// nothing.

#include <atomic>
#include <cstdint>
#include <functional>

namespace kst::desktop::filesend {

enum class P2pSignal : std::uint8_t { kActive = 1, kInactive = 2 };

struct P2pActivity {
  std::atomic<std::uint32_t> count{0};
  std::atomic<bool> window_open{false};
  // Set once while the program is set up, before any command runs; none: nobody listens.
  std::function<void(P2pSignal)> signal;
};

void p2p_activity_take(P2pActivity& a);
// Never below 0.
void p2p_activity_give_back(P2pActivity& a);
// The Send files tab shown (true) or left: a unit taken or given back only when the flag changes.
void p2p_window_set(P2pActivity& a, bool open);

// One unit for as long as it lives; none without an activity.
class P2pActivityUnit {
 public:
  explicit P2pActivityUnit(P2pActivity* a) : a_(a) {
    if (a_) p2p_activity_take(*a_);
  }
  ~P2pActivityUnit() {
    if (a_) p2p_activity_give_back(*a_);
  }
  P2pActivityUnit(const P2pActivityUnit&) = delete;
  P2pActivityUnit& operator=(const P2pActivityUnit&) = delete;

 private:
  P2pActivity* a_;
};

}  // namespace kst::desktop::filesend
