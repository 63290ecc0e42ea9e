#pragma once
// What the clip routes read from a request and the small answers they share: the query string
// (form-decoded pairs, first name wins), the page size, the file index, which clip route a path
// names, and the JSON error answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/web/web_http.hpp"

namespace kst::web {

inline constexpr std::uint64_t kWebPageDefault = 50;
inline constexpr std::uint64_t kWebPageMax = 100;
inline constexpr std::size_t kWebQueryMaxChars = 200;
inline constexpr std::uint64_t kWebTextBodyLimit = 1048576;

using WebQuery = std::vector<std::pair<std::string, std::string>>;

// "+" is a space, "%" with two hex digits the byte they give, any other "%" stays; invalid UTF-8
// becomes U+FFFD.
std::string web_form_decode(std::string_view bytes);
// Pairs split at "&" (empty parts skipped) and at each part's first "=".
WebQuery web_query_parse(std::string_view query);
std::optional<std::string> web_query_get(const WebQuery& q, std::string_view name);
// 50 when absent or not a number; 0 becomes 1 and anything above 100 becomes 100.
std::uint64_t web_limit_param(const std::optional<std::string>& value);
// An unsigned decimal number that fits 64 bits, a leading "+" allowed; none for anything else.
std::optional<std::uint64_t> web_decimal(std::string_view text);

enum class WebClipRoute : std::uint8_t { kList, kItem, kContent, kDownload, kThumb };
struct WebClipPath {
  WebClipRoute route = WebClipRoute::kList;
  std::string id;  // the web id, unchanged (web ids are URL-safe)
  friend bool operator==(const WebClipPath&, const WebClipPath&) = default;
};
// The clip route a path (without its query) names; none for any other path.
std::optional<WebClipPath> web_clip_subpath(std::string_view path);

WebAnswer web_json_error(std::string_view code);  // 400
WebAnswer web_not_found_answer();                 // 404 {"error":"not_found"}
WebAnswer web_unavailable_answer();               // 500 {"error":"unavailable"}

}  // namespace kst::web
