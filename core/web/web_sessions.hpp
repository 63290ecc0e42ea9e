#pragma once
// The access code typed in a browser, the signed-in browser sessions and the event streams
// attached to them. The caller holds the lock of the table or of the stream list for each call.
//
// A session's only secret is its 32-byte token: it lives in the table and in the browser's cookie,
// never in a log line or a record. The cookie also carries the run's epoch, so a cookie of an
// earlier run never resolves, and the address it was issued to is checked on every lookup: a
// cookie carried to another machine on the LAN is not signed in there.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::web {

inline constexpr std::string_view kWebCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kWebMaxSessions = 8;
inline constexpr std::uint64_t kWebSessionIdleMs = 1'800'000;
inline constexpr std::uint64_t kWebSessionAgeMs = 43'200'000;
inline constexpr std::size_t kWebStreamsPerSession = 2;

// "ABC-DEF"
std::string web_access_code_format(const std::array<char, 6>& code);
// A typed code as its six symbols: white space and "-" are skipped, letters folded to upper case;
// anything else outside the alphabet, or a count other than six, gives none.
std::optional<std::array<char, 6>> web_access_code_normalize(std::string_view typed);
// Six symbols drawn uniformly from the alphabet with the system random source.
Result<std::array<char, 6>> web_access_code_draw();

struct WebSessionInfo {
  std::string id;
  std::string ip;
  std::string agent;
  std::uint64_t connected_ms = 0;
  std::uint64_t last_active_ms = 0;
  friend bool operator==(const WebSessionInfo&, const WebSessionInfo&) = default;
};
json::RecordSpec kst_record(const WebSessionInfo*);

struct WebSession {
  std::string id;
  std::string agent;
  std::uint64_t connected_ms = 0;
  std::uint64_t last_active_ms = 0;
  std::string ip;
};

struct WebSessionTable {
  std::unordered_map<std::string, WebSession> by_token;  // token bytes as a string
  std::uint32_t cookie_epoch = 0;
};

// A fresh epoch for a run: drawn at random, so a cookie of an earlier run of web access (in this
// process or another) names another epoch and is refused without any counter to keep.
Result<std::uint32_t> web_next_cookie_epoch();

struct WebNewSession {
  std::string cookie;  // the cookie value: base64url of the epoch and the token, 48 characters
  WebSessionInfo info;
};

WebSessionInfo web_session_info(const WebSession& s);
Result<WebNewSession> web_session_create(WebSessionTable& table, std::string_view ip, std::string_view agent,
                                         std::uint64_t now_ms);
// The live session of a cookie value presented from `ip`, its last activity refreshed; an expired
// session is removed. A cookie presented from another address finds nothing (and ends nothing).
std::optional<WebSessionInfo> web_session_lookup(WebSessionTable& table, std::string_view cookie, std::string_view ip,
                                                 std::uint64_t now_ms);
// Drops the sessions past either limit at `now_ms`.
void web_sessions_expire(WebSessionTable& table, std::uint64_t now_ms);
// Every session, oldest connection first.
std::vector<WebSessionInfo> web_sessions_list(const WebSessionTable& table);
bool web_session_remove(WebSessionTable& table, std::string_view id);

std::string web_agent_label(std::string_view user_agent);

// How an event stream learns that it must end: one reason, or its sender gone. `wake` is what the
// stream set to be woken by (called outside the channel's lock).
class WebEndChannel {
 public:
  void send(std::string reason);
  void close();
  // The reason once sent or closed ("" when closed without one); none while the stream may go on.
  std::optional<std::string> ended();
  void set_wake(std::function<void()> wake);

 private:
  void ring();
  std::mutex m_;
  std::optional<std::string> reason_;
  std::function<void()> wake_;
};

struct WebStreamEntry {
  std::string session_id;
  std::shared_ptr<WebEndChannel> end;
  std::uint64_t number = 0;
};

struct WebStreamList {
  std::vector<WebStreamEntry> entries;  // attach order
  std::uint64_t counter = 0;
};

struct WebAttachedStream {
  std::shared_ptr<WebEndChannel> end;
  std::uint64_t number = 0;
};

// Attaches a stream of `session_id`, first ending that session's oldest streams while it has two.
WebAttachedStream web_session_attach_stream(WebStreamList& list, std::string_view session_id);
void web_stream_remove(WebStreamList& list, std::uint64_t number);
// Ends the streams of one session with `reason`; how many.
std::uint64_t web_session_end_streams(WebStreamList& list, std::string_view session_id, std::string_view reason);
std::uint64_t web_sessions_end_all(WebStreamList& list, std::string_view reason);

}  // namespace kst::web
