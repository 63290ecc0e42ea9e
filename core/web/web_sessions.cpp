#include "core/web/web_sessions.hpp"

#include <algorithm>
#include <atomic>

#include "core/base/encoding.hpp"
#include "core/base/os_random.hpp"
#include "core/base/utf8.hpp"
#include "core/json/codec.hpp"

namespace kst::web {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kCookieBytes = 4 + kTokenBytes;
constexpr std::size_t kAgentMaxBytes = 64;

std::string base32_of_five(const std::uint8_t (&b)[5]) {
  std::uint64_t bits = 0;
  for (std::uint8_t x : b) bits = (bits << 8) | x;
  std::string out;
  for (int shift = 35; shift >= 0; shift -= 5) out.push_back(kBase32[(bits >> shift) & 31]);
  return out;
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool expired(const WebSession& s, std::uint64_t now) {
  return since(now, s.last_active_ms) > kWebSessionIdleMs || since(now, s.connected_ms) > kWebSessionAgeMs;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

json::RecordSpec kst_record(const WebSessionInfo*) {
  using namespace kst::json;
  using W = WebSessionInfo;
  return record("WebSessionInfo", field("id", &W::id), field("ip", &W::ip), field("agent", &W::agent),
                field("connected_ms", &W::connected_ms), field("last_active_ms", &W::last_active_ms));
}

std::string web_access_code_format(const std::array<char, 6>& code) {
  std::string out(code.begin(), code.begin() + 3);
  out.push_back('-');
  out.append(code.begin() + 3, code.end());
  return out;
}

std::optional<std::array<char, 6>> web_access_code_normalize(std::string_view typed) {
  std::array<char, 6> out{};
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < typed.size()) {
    const std::optional<char32_t> cp = utf8::next(typed, pos);
    if (!cp) return std::nullopt;
    if (*cp == U'-' || utf8::is_white_space(*cp)) continue;
    if (*cp > 0x7F) return std::nullopt;
    char c = static_cast<char>(*cp);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kWebCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    if (n == out.size()) return std::nullopt;
    out[n++] = c;
  }
  if (n != out.size()) return std::nullopt;
  return out;
}

Result<std::array<char, 6>> web_access_code_draw() {
  std::array<char, 6> out{};
  const std::size_t alphabet = kWebCodeAlphabet.size();
  const unsigned limit = 256 - (256 % alphabet);  // rejection keeps every symbol equally likely
  for (std::size_t n = 0; n < out.size();) {
    std::uint8_t b[16];
    KST_TRY_STATUS(os_random(b));
    for (std::uint8_t x : b) {
      if (x >= limit) continue;
      out[n++] = kWebCodeAlphabet[x % alphabet];
      if (n == out.size()) break;
    }
  }
  return out;
}

Result<std::uint32_t> web_next_cookie_epoch() {
  std::uint8_t bytes[4];
  KST_TRY_STATUS(os_random(bytes));
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

WebSessionInfo web_session_info(const WebSession& s) {
  return WebSessionInfo{s.id, s.ip, s.agent, s.connected_ms, s.last_active_ms};
}

Result<WebNewSession> web_session_create(WebSessionTable& table, std::string_view ip, std::string_view agent,
                                         std::uint64_t now_ms) {
  std::uint8_t cookie[kCookieBytes];
  KST_TRY_STATUS(os_random(std::span(cookie + 4, kTokenBytes)));
  std::uint8_t id_bytes[5];
  KST_TRY_STATUS(os_random(id_bytes));
  WebSession s{base32_of_five(id_bytes), web_agent_label(agent), now_ms, now_ms, std::string(ip)};
  WebSessionInfo info = web_session_info(s);
  std::string token(reinterpret_cast<const char*>(cookie + 4), kTokenBytes);
  table.by_token.insert_or_assign(std::move(token), std::move(s));
  while (table.by_token.size() > kWebMaxSessions) {
    auto oldest = table.by_token.begin();
    for (auto it = table.by_token.begin(); it != table.by_token.end(); ++it)
      if (it->second.connected_ms < oldest->second.connected_ms) oldest = it;
    table.by_token.erase(oldest);
  }
  const std::uint32_t e = table.cookie_epoch;
  cookie[0] = static_cast<std::uint8_t>(e >> 24);
  cookie[1] = static_cast<std::uint8_t>(e >> 16);
  cookie[2] = static_cast<std::uint8_t>(e >> 8);
  cookie[3] = static_cast<std::uint8_t>(e);
  return WebNewSession{base64url_encode(ByteView(cookie, kCookieBytes)), std::move(info)};
}

std::optional<WebSessionInfo> web_session_lookup(WebSessionTable& table, std::string_view cookie, std::string_view ip,
                                                 std::uint64_t now_ms) {
  Result<Bytes> raw = base64url_decode(cookie);
  if (!raw || raw->size() != kCookieBytes) return std::nullopt;
  const Bytes& b = *raw;
  const std::uint32_t epoch =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  if (epoch != table.cookie_epoch) return std::nullopt;
  auto it = table.by_token.find(std::string(reinterpret_cast<const char*>(b.data() + 4), kTokenBytes));
  if (it == table.by_token.end()) return std::nullopt;
  if (it->second.ip != ip) return std::nullopt;
  if (expired(it->second, now_ms)) {
    table.by_token.erase(it);
    return std::nullopt;
  }
  it->second.last_active_ms = now_ms;
  return web_session_info(it->second);
}

void web_sessions_expire(WebSessionTable& table, std::uint64_t now_ms) {
  std::erase_if(table.by_token, [&](const auto& kv) { return expired(kv.second, now_ms); });
}

std::vector<WebSessionInfo> web_sessions_list(const WebSessionTable& table) {
  std::vector<WebSessionInfo> out;
  out.reserve(table.by_token.size());
  for (const auto& [token, s] : table.by_token) out.push_back(web_session_info(s));
  std::stable_sort(out.begin(), out.end(),
                   [](const WebSessionInfo& a, const WebSessionInfo& b) { return a.connected_ms < b.connected_ms; });
  return out;
}

bool web_session_remove(WebSessionTable& table, std::string_view id) {
  return std::erase_if(table.by_token, [&](const auto& kv) { return kv.second.id == id; }) > 0;
}

std::string web_agent_label(std::string_view ua) {
  std::string_view browser;
  if (contains(ua, "Edg/") || contains(ua, "Edge/"))
    browser = "Edge";
  else if (contains(ua, "OPR/") || contains(ua, "Opera"))
    browser = "Opera";
  else if (contains(ua, "Chrome/") || contains(ua, "CriOS/"))
    browser = "Chrome";
  else if (contains(ua, "Firefox/") || contains(ua, "FxiOS/"))
    browser = "Firefox";
  else if (contains(ua, "Safari/"))
    browser = "Safari";
  std::string_view system;
  if (contains(ua, "iPhone"))
    system = "iPhone";
  else if (contains(ua, "iPad"))
    system = "iPad";
  else if (contains(ua, "Android"))
    system = "Android";
  else if (contains(ua, "Windows"))
    system = "Windows";
  else if (contains(ua, "Macintosh") || contains(ua, "Mac OS X"))
    system = "Mac";
  else if (contains(ua, "Linux"))
    system = "Linux";
  std::string label;
  if (!browser.empty() && !system.empty())
    label = std::string(browser) + " on " + std::string(system);
  else if (!browser.empty())
    label = browser;
  else if (!system.empty())
    label = "Browser on " + std::string(system);
  else
    label = "Browser";
  if (label.size() > kAgentMaxBytes) label = std::string(utf8::cut(label.substr(0, kAgentMaxBytes), kAgentMaxBytes));
  return label;
}

void WebEndChannel::send(std::string reason) {
  {
    std::lock_guard l(m_);
    if (reason_) return;  // the stream already ended: dropped
    reason_ = std::move(reason);
  }
  ring();
}

void WebEndChannel::close() {
  {
    std::lock_guard l(m_);
    if (reason_) return;
    reason_ = std::string();
  }
  ring();
}

std::optional<std::string> WebEndChannel::ended() {
  std::lock_guard l(m_);
  return reason_;
}

void WebEndChannel::set_wake(std::function<void()> wake) {
  std::lock_guard l(m_);
  wake_ = std::move(wake);
}

void WebEndChannel::ring() {
  std::function<void()> wake;
  {
    std::lock_guard l(m_);
    wake = wake_;
  }
  if (wake) wake();
}

WebAttachedStream web_session_attach_stream(WebStreamList& list, std::string_view session_id) {
  for (;;) {
    std::size_t of_session = 0;
    for (const auto& e : list.entries) of_session += e.session_id == session_id ? 1 : 0;
    if (of_session < kWebStreamsPerSession) break;
    auto oldest = std::find_if(list.entries.begin(), list.entries.end(),
                               [&](const WebStreamEntry& e) { return e.session_id == session_id; });
    oldest->end->send("replaced by a newer stream");
    list.entries.erase(oldest);
  }
  WebStreamEntry entry{std::string(session_id), std::make_shared<WebEndChannel>(), ++list.counter};
  list.entries.push_back(entry);
  return WebAttachedStream{entry.end, entry.number};
}

void web_stream_remove(WebStreamList& list, std::uint64_t number) {
  std::erase_if(list.entries, [&](const WebStreamEntry& e) { return e.number == number; });
}

std::uint64_t web_session_end_streams(WebStreamList& list, std::string_view session_id, std::string_view reason) {
  std::uint64_t n = 0;
  std::erase_if(list.entries, [&](const WebStreamEntry& e) {
    if (e.session_id != session_id) return false;
    e.end->send(std::string(reason));
    ++n;
    return true;
  });
  return n;
}

std::uint64_t web_sessions_end_all(WebStreamList& list, std::string_view reason) {
  std::vector<WebStreamEntry> taken;
  taken.swap(list.entries);
  for (auto& e : taken) e.end->send(std::string(reason));
  return taken.size();
}

}  // namespace kst::web
