/*
 * Turns address texts into IpAddress, SocketAddress and HostPort values and back, without looking
 * up names. The public parsers pick a form by the text's colons and brackets, then hand the pieces
 * to parse_v4, parse_v6_zoned and parse_port, which refuse leftover characters. The peer variants
 * run the same parsers and then reject a zone. Nothing here keeps state, so the calls need no
 * order.
 */
#include "core/mesh/socket_address.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

namespace kst::mesh {
namespace {

// Reads at most three digits per part, so v cannot pass 999. A fourth digit stays unread and fails
// the dot or end test: "1.2.3.1000" stops after "100" with a "0" left over.
std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
      v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    const std::size_t len = i - start;
    // A lone "0" passes but "01" does not, so each number has one spelling.
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(v);
    if (part == 4) break;
    if (i >= s.size() || s[i] != '.') return std::nullopt;
    ++i;
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads groups "h:h:...[:a.b.c.d]" into 16-bit words; false on any malformed group.
bool parse_groups(std::string_view s, std::uint16_t* words, std::size_t max_words, std::size_t& count,
                  bool allow_v4_tail) {
  count = 0;
  // No text means no groups, which lets either side of "::" be empty. Without "::", parse_v6 still
  // demands eight words.
  if (s.empty()) return true;
  std::size_t i = 0;
  while (true) {
    const std::size_t colon = s.find(':', i);
    const std::string_view group = s.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i);
    if (colon == std::string_view::npos && allow_v4_tail && group.find('.') != std::string_view::npos) {
      auto v4 = parse_v4(group);
      if (!v4 || count + 2 > max_words) return false;
      words[count++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
      words[count++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
      return true;
    }
    // The empty-group test catches a stray colon at either end, four digits keep w within 16 bits,
    // and the count test keeps the write inside the array.
    if (group.empty() || group.size() > 4 || count == max_words) return false;
    unsigned w = 0;
    for (char c : group) {
      const int h = hex_value(c);
      if (h < 0) return false;
      w = (w << 4) | static_cast<unsigned>(h);
    }
    words[count++] = static_cast<std::uint16_t>(w);
    if (colon == std::string_view::npos) return true;
    i = colon + 1;
  }
}

// Words left of "::" fill the result from the front and words right of it from the back, with
// zeros between. For "fd00::1", nh and nt are both 1, so the tail word lands at index 7, bytes 14
// and 15.
std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view s) {
  std::uint16_t head[8] = {};
  std::uint16_t tail[8] = {};
  std::size_t nh = 0;
  std::size_t nt = 0;
  const std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(s, head, 8, nh, true) || nh != 8) return std::nullopt;
  } else {
    const std::string_view left = s.substr(0, gap);
    const std::string_view right = s.substr(gap + 2);
    // Two gaps would leave their lengths undecided. In ":::1" the right side is ":1", which
    // parse_groups refuses for its empty first group.
    if (right.find("::") != std::string_view::npos) return std::nullopt;
    // No dotted tail is allowed here, since it may only end the whole address.
    if (!parse_groups(left, head, 7, nh, false)) return std::nullopt;
    if (!parse_groups(right, tail, 7, nt, true)) return std::nullopt;
    if (nh + nt > 7) return std::nullopt;  // "::" stands for at least one zero group
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t k = 0; k < nh; ++k) {
    out[2 * k] = static_cast<std::uint8_t>(head[k] >> 8);
    out[2 * k + 1] = static_cast<std::uint8_t>(head[k]);
  }
  for (std::size_t k = 0; k < nt; ++k) {
    const std::size_t at = 8 - nt + k;
    out[2 * at] = static_cast<std::uint8_t>(tail[k] >> 8);
    out[2 * at + 1] = static_cast<std::uint8_t>(tail[k]);
  }
  return out;
}

// The mask keeps the top two bits of the second byte, so fe80 through febf match.
bool link_local(const std::array<std::uint8_t, 16>& b) { return b[0] == 0xfe && (b[1] & 0xc0) == 0x80; }

// An IPv6 text with its optional zone, which only a link-local address may carry.
std::optional<IpAddress> parse_v6_zoned(std::string_view s) {
  std::uint32_t scope = 0;
  if (const std::size_t pct = s.find('%'); pct != std::string_view::npos) {
    const std::string_view zone = s.substr(pct + 1);
    // Ten digits cannot overflow the 64-bit v. Refusing a leading zero also refuses zone 0, which
    // keeps scope 0 free to mean "no zone".
    if (zone.empty() || zone.size() > 10 || zone.front() == '0') return std::nullopt;
    std::uint64_t v = 0;
    for (char c : zone) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xffffffffu) return std::nullopt;
    scope = static_cast<std::uint32_t>(v);
    // The zone must come off first, because parse_v6 accepts no "%".
    s = s.substr(0, pct);
  }
  auto v6 = parse_v6(s);
  if (!v6 || (scope != 0 && !link_local(*v6))) return std::nullopt;
  return IpAddress{true, *v6, scope};
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // Five digits keep v below 100,000, so one range test at the end is enough. Leading zeros pass:
  // "00080" is 80.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Needs at least four readable bytes at b. The masks select 16-31 as the second number after 172,
// and 64-127 after 100.
bool is_lan_v4(const std::uint8_t* b) {
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xc0) == 64);
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  IpAddress ip;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parse_v4(text);
    if (!v4) return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k) ip.bytes[k] = (*v4)[k];
    return ip;
  }
  return parse_v6_zoned(text);
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The size test must come before text[close + 1] is read. "[::1]:" gets past this line, but
    // its empty port is refused below.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    auto v6 = parse_v6_zoned(text.substr(1, close - 1));
    if (!v6) return std::nullopt;
    out.ip = *v6;
    port = text.substr(close + 2);
  } else {
    // An IPv6 text without brackets fails here: "fd00::1" is cut to "fd00", which is no IPv4
    // address.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto v4 = parse_v4(text.substr(0, colon));
    if (!v4) return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k) out.ip.bytes[k] = (*v4)[k];
    port = text.substr(colon + 1);
  }
  auto p = parse_port(port);
  if (!p) return std::nullopt;
  out.port = *p;
  return out;
}

std::optional<IpAddress> parse_peer_ip_address(std::string_view text) {
  auto ip = parse_ip_address(text);
  if (!ip || ip->scope != 0) return std::nullopt;
  return ip;
}

std::optional<SocketAddress> parse_peer_socket_address(std::string_view text) {
  auto addr = parse_socket_address(text);
  if (!addr || addr->ip.scope != 0) return std::nullopt;
  return addr;
}

// rest keeps its leading colon, which tells "host" from "host:". The first leaves rest empty and
// takes the default port; the second has an empty port and is refused.
std::optional<HostPort> parse_host_port(std::string_view text, std::uint16_t default_port) {
  HostPort out{{}, default_port};
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else if (const std::size_t colon = text.find(':'); colon == std::string_view::npos) {
    out.host = std::string(text);
  } else if (text.find(':', colon + 1) == std::string_view::npos) {
    out.host = std::string(text.substr(0, colon));
    rest = text.substr(colon);
  } else if (parse_v6(text.substr(0, text.find('%')))) {
    out.host = std::string(text);  // a bare IPv6 text: every colon belongs to the address (a zone by name too)
  } else {
    return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  if (rest.empty()) return out;
  auto port = parse_port(rest.substr(1));
  if (!port) return std::nullopt;
  out.port = *port;
  return out;
}

bool is_lan_socket_addr(const SocketAddress& addr) {
  if (addr.port == 0) return false;
  const auto& b = addr.ip.bytes;
  if (!addr.ip.v6) return is_lan_v4(b.data());
  // The mask drops the lowest bit, so both fc and fd match.
  if ((b[0] & 0xfe) == 0xfc) return true;
  // What remains can pass only as an IPv4-mapped address: ten zero bytes, then ff ff, then a LAN
  // IPv4. "::1" fails at byte 10.
  for (std::size_t k = 0; k < 10; ++k)
    if (b[k] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff && is_lan_v4(b.data() + 12);
}

}  // namespace kst::mesh

namespace kst::mesh {

// IPv4 sorts before IPv6, then bytes, then scope. Every field takes part, so two addresses tie
// only when they are equal.
bool operator<(const IpAddress& a, const IpAddress& b) {
  if (a.v6 != b.v6) return !a.v6;
  if (a.bytes != b.bytes) return a.bytes < b.bytes;
  return a.scope < b.scope;
}

std::string ip_address_text(const IpAddress& ip) {
  if (!ip.v6) return fmt::format("{}.{}.{}.{}", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
  std::array<unsigned, 8> words{};
  for (std::size_t i = 0; i < 8; ++i) words[i] = (unsigned{ip.bytes[2 * i]} << 8) | ip.bytes[2 * i + 1];
  // The first longest run of at least two zero words becomes "::".
  std::size_t best = 8, best_len = 0;
  // The strict comparison keeps the first of equally long runs, and best stays 8, an index never
  // reached, when there is none. 1:0:0:2:0:0:0:3 first picks index 1, then the longer run at 4,
  // and prints "1:0:0:2::3".
  for (std::size_t i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) best = i, best_len = j - i;
    i = j;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own ++i takes the last step past the run.
      i += best_len - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", words[i]);
  }
  if (ip.scope != 0) out += fmt::format("%{}", ip.scope);
  return out;
}

std::string socket_address_text(const SocketAddress& addr) {
  if (!addr.ip.v6) return fmt::format("{}:{}", ip_address_text(addr.ip), addr.port);
  // Brackets keep the port's colon apart from the address's own.
  return fmt::format("[{}]:{}", ip_address_text(addr.ip), addr.port);
}

}  // namespace kst::mesh
