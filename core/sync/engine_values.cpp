/*
 * Turns raw settings into numbers the loop can use, and splits a typed peer address into host and
 * port. The time conversions share one saturating multiplication. The address parser decides by a
 * leading bracket first, then by the count of colons, and leaves the default port in place when
 * none is given.
 */
#include "core/sync/engine_values.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kst::sync {

namespace {
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Dividing first tells whether the product fits without computing it, and the test for 0 keeps the
// division valid. 213,503,982,334 days still fit as milliseconds; one more gives the largest u64.
std::uint64_t engine_values_mul_sat(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kU64Max / a ? kU64Max : a * b;
}

std::optional<std::uint16_t> engine_values_port(std::string_view text) {
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must reach the end of the text, so "80x", " 80" and an empty port are refused.
  if (ec != std::errc{} || p != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}
}  // namespace

std::uint64_t media_budget_bytes_for_loop(std::uint64_t setting) { return std::max(setting, kMediaBudgetFloor); }
std::uint64_t days_to_ms(std::uint64_t days) { return engine_values_mul_sat(days, 86'400'000); }
std::uint64_t minutes_to_ms(std::uint64_t minutes) { return engine_values_mul_sat(minutes, 60'000); }
std::uint64_t max_clip_bytes_effective(std::uint64_t setting) { return setting == 0 ? kU64Max : setting; }

std::optional<PeerEndpoint> manual_peer_parse(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  PeerEndpoint ep;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    ep.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return ep;
    // "[::1]:80" gives host "::1" and rest ":80"; a rest that does not start with ':' is refused.
    if (rest.front() != ':') return std::nullopt;
    auto port = engine_values_port(rest.substr(1));
    if (!port) return std::nullopt;
    ep.port = *port;
    return ep;
  }
  const auto colons = std::count(text.begin(), text.end(), ':');
  if (colons >= 2) {  // a bare IPv6 address
    // "fe80::1:80" is kept whole, with the default port.
    ep.host = std::string(text);
    return ep;
  }
  if (colons == 1) {
    const auto c = text.find(':');
    auto port = engine_values_port(text.substr(c + 1));
    if (c == 0 || !port) return std::nullopt;
    ep.host = std::string(text.substr(0, c));
    ep.port = *port;
    return ep;
  }
  if (text.empty()) return std::nullopt;
  ep.host = std::string(text);
  return ep;
}

}  // namespace kst::sync
