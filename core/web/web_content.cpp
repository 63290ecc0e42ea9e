#include "core/web/web_content.hpp"

#include <fmt/format.h>

#include <array>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"
#include "core/web/web_clip_api.hpp"

namespace kst::web {
namespace {

constexpr std::array<std::string_view, 6> kKeptTypes = {format::kMimePng, "image/gif",       "image/jpeg",
                                                        "image/webp",     format::kMimeText, "application/pdf"};

std::string_view ascii_trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string trim_white(std::u32string s) {
  while (!s.empty() && utf8::is_white_space(s.front())) s.erase(s.begin());
  while (!s.empty() && utf8::is_white_space(s.back())) s.pop_back();
  return s;
}

// Whole characters while the total stays within `max_bytes`.
std::string cut_bytes(const std::u32string& s, std::size_t max_bytes) {
  std::string out;
  for (char32_t c : s) {
    std::string one;
    utf8::append(one, c);
    if (out.size() + one.size() > max_bytes) break;
    out += one;
  }
  return out;
}

bool control_byte(unsigned char c) { return c <= 8 || (c >= 10 && c <= 31) || c == 127; }

bool clean_header(std::string_view v) {
  for (unsigned char c : v)
    if (control_byte(c)) return false;
  return true;
}

bool mime_token_ok(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$&-^_.+").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool reserved_device_name(std::string_view stem) {
  const std::string upper = [&] {
    std::string u(stem);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// One safe file-name component: the last path part, control and reserved characters replaced,
// white space and leading dots trimmed, at most 200 bytes, device names prefixed; never empty.
std::string safe_component(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::u32string text;
  for (char32_t c : utf8::code_points(name)) {
    const bool unsafe =
        c < 0x20 || (c >= 0x7f && c <= 0x9f) || std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos;
    text += unsafe ? U'_' : c;
  }
  for (std::u32string before; before != text;) {
    before = text;
    text = trim_white(std::move(text));
    while (!text.empty() && text.front() == U'.') text.erase(text.begin());
  }
  std::string out = cut_bytes(text, kWebUploadNameBytes);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) return "download";
  if (reserved_device_name(std::string_view(out).substr(0, out.find('.')))) out.insert(0, "_");
  return out;
}

}  // namespace

WebContentType web_content_type(std::string_view mime, bool inline_wanted) {
  const std::string t = ascii_lower(ascii_trim(mime.substr(0, mime.find(';'))));
  for (std::string_view kept : kKeptTypes) {
    if (t != kept) continue;
    if (!inline_wanted) return {t, false};
    return {t == format::kMimeText ? std::string("text/plain; charset=utf-8") : t, true};
  }
  return {std::string(format::kMimeOctetStream), false};
}

std::string web_file_name_clean(std::string_view name) {
  std::u32string text;
  for (char32_t c : utf8::code_points(name)) {
    const bool bad =
        c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == U'"' || c == U'\'' || c == U'/' || c == U';' || c == U'\\';
    text += bad ? U'_' : c;
  }
  // Until nothing changes, so a name of dots and spaces alone is left with nothing.
  for (std::u32string before; before != text;) {
    before = text;
    text = trim_white(std::move(text));
    while (!text.empty() && text.front() == U'.') text.erase(text.begin());
    while (!text.empty() && text.back() == U'.') text.pop_back();
  }
  std::string out = cut_bytes(text, kWebDispositionNameBytes);
  return out.empty() ? std::string("clip") : out;
}

std::string web_content_disposition(bool inline_ok, const std::optional<std::string>& name) {
  const std::string_view word = inline_ok ? "inline" : "attachment";
  if (!name) return std::string(word);
  const std::string clean = web_file_name_clean(*name);
  std::string fallback;
  for (char32_t c : utf8::code_points(clean)) {
    if (c >= 0x20 && c <= 0x7e)
      fallback += static_cast<char>(c);
    else
      fallback += '_';
  }
  if (fallback == clean) return fmt::format("{}; filename=\"{}\"", word, clean);
  std::string encoded;
  for (unsigned char c : clean) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep)
      encoded += static_cast<char>(c);
    else
      encoded += fmt::format("%{:02X}", c);
  }
  return fmt::format("{}; filename=\"{}\"; filename*=UTF-8''{}", word, fallback, encoded);
}

ByteRange web_range_parse(const std::optional<std::string_view>& header, std::uint64_t size) {
  const ByteRange whole{};
  const ByteRange unsatisfiable{ByteRange::Kind::kUnsatisfiable, 0, 0};
  if (!header) return whole;
  const std::string_view v = ascii_trim(*header);
  if (!v.starts_with("bytes=")) return whole;
  const std::string_view rest = v.substr(6);
  if (rest.find(',') != std::string_view::npos) return whole;
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = ascii_trim(rest.substr(0, dash));
  const std::string_view b = ascii_trim(rest.substr(dash + 1));
  if (size == 0) return unsatisfiable;
  if (!a.empty()) {
    const auto first = web_decimal(a);
    if (!first) return whole;
    if (*first >= size) return unsatisfiable;
    std::uint64_t last = size - 1;
    if (!b.empty()) {
      const auto end = web_decimal(b);
      if (!end) return whole;
      last = std::min(*end, size - 1);
    }
    if (last < *first) return unsatisfiable;
    return {ByteRange::Kind::kRange, *first, last};
  }
  if (b.empty()) return whole;
  const auto suffix = web_decimal(b);
  if (!suffix) return whole;
  if (*suffix == 0) return unsatisfiable;
  return {ByteRange::Kind::kRange, *suffix >= size ? 0 : size - *suffix, size - 1};
}

std::string web_unsatisfied_range_value(std::uint64_t size) { return fmt::format("bytes */{}", size); }

void web_content_headers(WebAnswer& a, std::string_view disposition, std::uint64_t length, bool accept_ranges,
                         const std::optional<WebContentRange>& range) {
  a.set(http::field::content_length, std::to_string(length));
  if (clean_header(disposition)) a.set(http::field::content_disposition, disposition);
  if (accept_ranges) a.set(http::field::accept_ranges, "bytes");
  if (range) a.set(http::field::content_range, fmt::format("bytes {}-{}/{}", range->first, range->last, range->size));
}

std::string web_upload_mime(const std::optional<std::string_view>& content_type) {
  constexpr std::string_view kOctets = "application/octet-stream";
  if (!content_type) return std::string(kOctets);
  const std::string_view t = ascii_trim(content_type->substr(0, content_type->find(';')));
  const std::size_t slash = t.find('/');
  if (slash == std::string_view::npos) return std::string(kOctets);
  const std::string_view type = t.substr(0, slash);
  const std::string_view sub = t.substr(slash + 1);
  if (!mime_token_ok(type) || !mime_token_ok(sub)) return std::string(kOctets);
  return ascii_lower(type) + "/" + ascii_lower(sub);
}

std::string web_upload_file_name(const std::optional<std::string_view>& header) {
  if (!header) return "upload.bin";
  const std::string decoded = web_form_decode(*header);
  bool blank = true;
  for (char32_t c : utf8::code_points(decoded))
    if (!utf8::is_white_space(c)) blank = false;
  if (blank) return "upload.bin";
  return safe_component(decoded);
}

}  // namespace kst::web
