#include "desktop/filesend/p2p_activity.hpp"

namespace kst::desktop::filesend {

void p2p_activity_take(P2pActivity& a) {
  if (a.count.fetch_add(1) == 0 && a.signal) a.signal(P2pSignal::kActive);
}

void p2p_activity_give_back(P2pActivity& a) {
  std::uint32_t before = a.count.load();
  do {
    if (before == 0) return;
  } while (!a.count.compare_exchange_weak(before, before - 1));
  if (before == 1 && a.signal) a.signal(P2pSignal::kInactive);
}

void p2p_window_set(P2pActivity& a, bool open) {
  if (a.window_open.exchange(open) == open) return;
  if (open)
    p2p_activity_take(a);
  else
    p2p_activity_give_back(a);
}

}  // namespace kst::desktop::filesend
