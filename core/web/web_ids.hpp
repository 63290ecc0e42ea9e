#pragma once
// Browsers never see the history's clip ids: every clip handed out carries a web id, a keyed
// digest of its clip id valid for one run only, and the registry maps the ids handed out (the
// newest 4096) back. List positions go out as cursors sealed under a key derived from the run's
// key, so a browser can neither forge a position nor read a clip id or time out of one.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::web {

inline constexpr std::size_t kWebIdsHeld = 4096;
inline constexpr std::size_t kWebCursorMaxChars = 512;

// A place in the newest-first list: the last clip of the previous page.
struct WebListPosition {
  std::uint64_t ts = 0;
  std::string name;
  friend bool operator==(const WebListPosition&, const WebListPosition&) = default;
};

struct WebIdRegistry {
  crypto::Key32 id_key;
  crypto::Key32 cursor_key;                          // derived from id_key
  std::unordered_map<std::string, std::string> map;  // web id → clip id
  std::deque<std::string> order;                     // first registration order
};

// A registry under a fresh random key.
Result<WebIdRegistry> web_id_registry_new();
// The clip's web id (22 base64url characters), registered.
std::string web_clip_id(WebIdRegistry& r, std::string_view clip_id);
std::optional<std::string> web_clip_id_lookup(const WebIdRegistry& r, std::string_view web_id);

Result<std::string> web_cursor_make(const WebIdRegistry& r, const WebListPosition& at);
// The position a cursor of this run holds; none for anything else.
std::optional<WebListPosition> web_cursor_token(const WebIdRegistry& r, std::string_view cursor);

}  // namespace kst::web
