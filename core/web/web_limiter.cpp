/*
 * Decides whether a sign-in attempt may proceed, how long it waits first, or when to retry. Two
 * records feed each decision: one deque of failure times shared by all clients, and a map of
 * counters per address. An attempt passes through web_auth_limiter_check, which reserves it, and
 * later web_auth_limiter_settle, which turns the reservation into a failure or forgets the
 * address. Old times are dropped as calls come in, so no timer is needed.
 */
#include "core/web/web_limiter.hpp"

#include <algorithm>

namespace kst::web {
namespace {

// A time ahead of `now`, as after a clock step back, has age 0: it counts as fresh instead of
// wrapping to a huge unsigned age and being pruned.
std::uint64_t age(std::uint64_t now, std::uint64_t t) { return now > t ? now - t : 0; }

void prune(WebAuthLimiter& l, std::uint64_t now) {
  while (!l.failures.empty() && age(now, l.failures.front()) >= kAuthHourS) l.failures.pop_front();
  while (l.failures.size() > kAuthMaxTimes) l.failures.pop_front();
}

// Walks from the newest failure and stops at the first one outside the window, which relies on the
// deque being in time order. A failure exactly `window` seconds old no longer counts.
std::size_t count_within(const WebAuthLimiter& l, std::uint64_t now, std::uint64_t window) {
  std::size_t n = 0;
  for (auto it = l.failures.rbegin(); it != l.failures.rend() && age(now, *it) < window; ++it) ++n;
  return n;
}

// The wait until the count within `window` drops below `cap`: the cap-th newest failure leaving
// it; reserved attempts fill the count as failures made now.
std::uint64_t cap_retry(const WebAuthLimiter& l, std::uint64_t now, std::uint64_t window, std::size_t cap) {
  const std::size_t recorded = count_within(l, now, window);
  const std::size_t reserved = l.pending;
  if (cap <= reserved) return window;
  // With cap 60, 2 reserved and 58 recorded, the index is 57, the oldest of the 58. If that one
  // was made at 1000 and now is 1200, the wait is 1000 + 600 - 1200 = 400 s, after which the count
  // is 59.
  const std::size_t index_from_newest = cap - reserved - 1;  // among recorded failures
  if (index_from_newest >= recorded) return window;
  const std::uint64_t t = *(l.failures.rbegin() + static_cast<std::ptrdiff_t>(index_from_newest));
  const std::uint64_t until = t + window;
  return until > now ? until - now : 0;
}

// Doubles from the fifth failure: 5 gives 1 s, 6 gives 2 s, 10 gives 32 s, and from 11 on the
// ceiling applies.
std::uint64_t delay_for(std::uint32_t n) {
  if (n <= 4) return 0;
  if (n >= 11) return kAuthMaxDelayS;
  return std::uint64_t{1} << (n - 5);
}

WebAuthDecision decide(WebAuthLimiter& l, std::string_view ip, std::uint64_t now) {
  prune(l, now);
  if (count_within(l, now, kAuthHourS) + l.pending >= kAuthHourCap)
    return {false, cap_retry(l, now, kAuthHourS, kAuthHourCap)};
  if (count_within(l, now, kAuthTenMinS) + l.pending >= kAuthTenMinCap)
    return {false, cap_retry(l, now, kAuthTenMinS, kAuthTenMinCap)};
  auto it = l.by_address.find(std::string(ip));
  if (it == l.by_address.end()) return {true, 0};
  AuthFailureEntry& e = it->second;
  if (e.blocked_until != 0) {
    if (now < e.blocked_until) return {false, e.blocked_until - now};
    // Only the block is lifted; the failure count stays. An address with 10 failures then gets one
    // attempt at a time, after 32 s, and another failure blocks it again.
    e.blocked_until = 0;
  }
  // Reserved attempts of this address would reach the block before this one is compared.
  if (e.pending > 0 && e.failures + e.pending >= kAuthBlockAfter) return {false, kAuthBlockS};
  return {true, delay_for(e.failures + e.pending)};
}

bool paused_now(WebAuthLimiter& l, std::uint64_t now) {
  prune(l, now);
  return count_within(l, now, kAuthHourS) + l.pending >= kAuthHourCap ||
         count_within(l, now, kAuthTenMinS) + l.pending >= kAuthTenMinCap;
}

}  // namespace

bool web_auth_limiter_paused(WebAuthLimiter& l, std::uint64_t now) { return paused_now(l, now); }

bool web_auth_limiter_hourly_capped(WebAuthLimiter& l, std::uint64_t now) {
  prune(l, now);
  return count_within(l, now, kAuthHourS) + l.pending >= kAuthHourCap;
}

void web_auth_limiter_record_failure(WebAuthLimiter& l, std::string_view ip, std::uint64_t now) {
  l.failures.push_back(now);
  prune(l, now);
  auto [it, inserted] = l.by_address.try_emplace(std::string(ip));
  AuthFailureEntry& e = it->second;
  if (inserted) e.last_failure = now;
  ++e.failures;
  e.last_failure = now;
  if (e.failures >= kAuthBlockAfter) e.blocked_until = now + kAuthBlockS;
  while (l.by_address.size() > kAuthMaxAddresses) {
    // A linear scan for the entry with the oldest failure. Entries with reserved attempts are
    // passed over, because settling must still find their pending count.
    auto oldest = l.by_address.end();
    for (auto i = l.by_address.begin(); i != l.by_address.end(); ++i)
      if (i->second.pending == 0 &&
          (oldest == l.by_address.end() || i->second.last_failure < oldest->second.last_failure))
        oldest = i;
    if (oldest == l.by_address.end()) break;  // every entry has an attempt in flight
    l.by_address.erase(oldest);
  }
}

std::uint32_t web_auth_limiter_failures(const WebAuthLimiter& l, std::string_view ip) {
  auto it = l.by_address.find(std::string(ip));
  return it == l.by_address.end() ? 0 : it->second.failures;
}

// Clears the address's own record only. Its failure times stay in the shared deque, so a success
// does not lower the global counts.
void web_auth_limiter_forget(WebAuthLimiter& l, std::string_view ip) {
  auto it = l.by_address.find(std::string(ip));
  if (it == l.by_address.end()) return;
  if (it->second.pending == 0) {
    l.by_address.erase(it);
  } else {  // other attempts of the address are still in flight: keep their reservations
    it->second.failures = 0;
    it->second.blocked_until = 0;
  }
}

// The global pending count is left alone, since attempts in flight will still settle and subtract
// themselves.
void web_auth_limiter_clear(WebAuthLimiter& l) {
  l.failures.clear();
  for (auto it = l.by_address.begin(); it != l.by_address.end();) {
    if (it->second.pending == 0) {
      it = l.by_address.erase(it);
    } else {
      it->second.failures = 0;
      it->second.blocked_until = 0;
      ++it;
    }
  }
}

WebAuthDecision web_auth_limiter_check(WebAuthLimiter& l, std::string_view ip, std::uint64_t now) {
  WebAuthDecision d = decide(l, ip, now);
  if (!d.allow) return d;
  ++l.pending;
  auto [it, inserted] = l.by_address.try_emplace(std::string(ip));
  if (inserted) it->second.last_failure = now;
  ++it->second.pending;
  return d;
}

void web_auth_limiter_settle(WebAuthLimiter& l, std::string_view ip, bool ok, std::uint64_t now) {
  // The reservation is released before the outcome is applied: a failure would otherwise count
  // twice, and forgetting would keep the entry for an attempt that is already over.
  if (l.pending > 0) --l.pending;
  auto it = l.by_address.find(std::string(ip));
  if (it != l.by_address.end() && it->second.pending > 0) --it->second.pending;
  if (ok) {
    web_auth_limiter_forget(l, ip);
  } else {
    web_auth_limiter_record_failure(l, ip, now);
  }
}

}  // namespace kst::web
