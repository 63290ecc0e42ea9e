#pragma once
// Slows and stops guessing of the access code: two global caps over the recent failures of every
// client together (100 an hour, 60 in ten minutes) and, per client address, growing delays and a
// 15-minute block from the tenth failure. Times are whole Unix seconds. The caller holds the
// limiter's lock for each call.
//
// A sign-in reserves its attempt while it holds the lock for the decision, and settles it after
// comparing the code: without the reservation every parallel try would be decided against the
// same count and all of them pass before the first failure is recorded.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kst::web {

inline constexpr std::uint64_t kAuthHourS = 3600;
inline constexpr std::size_t kAuthHourCap = 100;
inline constexpr std::uint64_t kAuthTenMinS = 600;
inline constexpr std::size_t kAuthTenMinCap = 60;
inline constexpr std::size_t kAuthMaxTimes = 400;
inline constexpr std::size_t kAuthMaxAddresses = 1024;
inline constexpr std::uint32_t kAuthBlockAfter = 10;
inline constexpr std::uint64_t kAuthBlockS = 900;
inline constexpr std::uint64_t kAuthMaxDelayS = 60;

struct AuthFailureEntry {
  std::uint32_t failures = 0;
  std::uint32_t pending = 0;  // attempts decided and not yet settled
  std::uint64_t last_failure = 0;
  std::uint64_t blocked_until = 0;  // 0: not blocked
};

struct WebAuthDecision {
  bool allow = true;
  std::uint64_t seconds = 0;  // the delay when allowed, the retry time when blocked
  friend bool operator==(const WebAuthDecision&, const WebAuthDecision&) = default;
};

struct WebAuthLimiter {
  std::deque<std::uint64_t> failures;  // failure times, oldest first
  std::uint32_t pending = 0;           // reserved attempts of every client
  std::unordered_map<std::string, AuthFailureEntry> by_address;
};

bool web_auth_limiter_paused(WebAuthLimiter& l, std::uint64_t now);
bool web_auth_limiter_hourly_capped(WebAuthLimiter& l, std::uint64_t now);
void web_auth_limiter_record_failure(WebAuthLimiter& l, std::string_view ip, std::uint64_t now);
std::uint32_t web_auth_limiter_failures(const WebAuthLimiter& l, std::string_view ip);
void web_auth_limiter_forget(WebAuthLimiter& l, std::string_view ip);
void web_auth_limiter_clear(WebAuthLimiter& l);

// The decision for an attempt of `ip`, with the attempt reserved when allowed: reserved attempts
// count as failures until settled, so the caps and the address's delay hold for tries decided at
// the same moment. Every allowed attempt is settled.
WebAuthDecision web_auth_limiter_check(WebAuthLimiter& l, std::string_view ip, std::uint64_t now);
// Settles a reserved attempt: a failure is recorded, a success forgets the address.
void web_auth_limiter_settle(WebAuthLimiter& l, std::string_view ip, bool ok, std::uint64_t now);

}  // namespace kst::web
