#include "core/web/web_clip_api.hpp"

#include "core/base/hex_digit.hpp"
#include "core/base/utf8.hpp"
#include "core/web/web_answers.hpp"

namespace kst::web {
std::string web_form_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < bytes.size() && hex_digit_value(bytes[i + 1]) >= 0 &&
               hex_digit_value(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(bytes[i + 1]) * 16 + hex_digit_value(bytes[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return utf8::lossy(out);
}

WebQuery web_query_parse(std::string_view query) {
  WebQuery out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(web_form_decode(part), std::string());
    } else {
      out.emplace_back(web_form_decode(part.substr(0, eq)), web_form_decode(part.substr(eq + 1)));
    }
  }
  return out;
}

std::optional<std::string> web_query_get(const WebQuery& q, std::string_view name) {
  for (const auto& [k, v] : q)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::uint64_t> web_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t web_limit_param(const std::optional<std::string>& value) {
  if (!value) return kWebPageDefault;
  std::string_view t = *value;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  const auto n = web_decimal(t);
  if (!n) return kWebPageDefault;
  if (*n == 0) return 1;
  return *n > kWebPageMax ? kWebPageMax : *n;
}

std::optional<WebClipPath> web_clip_subpath(std::string_view path) {
  constexpr std::string_view kBase = "/api/v1/clips";
  if (!path.starts_with(kBase)) return std::nullopt;
  std::string_view rest = path.substr(kBase.size());
  if (rest.empty() || rest == "/") return WebClipPath{WebClipRoute::kList, {}};
  if (rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  const std::size_t slash = rest.find('/');
  const std::string_view id = rest.substr(0, slash);
  if (id.empty()) return std::nullopt;
  if (slash == std::string_view::npos) return WebClipPath{WebClipRoute::kItem, std::string(id)};
  const std::string_view action = rest.substr(slash + 1);
  if (action == "content") return WebClipPath{WebClipRoute::kContent, std::string(id)};
  if (action == "download") return WebClipPath{WebClipRoute::kDownload, std::string(id)};
  if (action == "thumb") return WebClipPath{WebClipRoute::kThumb, std::string(id)};
  return std::nullopt;
}

WebAnswer web_json_error(std::string_view code) { return web_json_answer(400, web_error_json(code)); }
WebAnswer web_not_found_answer() { return web_json_answer(404, web_error_json("not_found")); }
WebAnswer web_unavailable_answer() { return web_json_answer(500, web_error_json("unavailable")); }

}  // namespace kst::web
