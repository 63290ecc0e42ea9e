/*
 * Turns lists of paths into clipboard text and back. Both encoders write each path through
 * file_uri_from_path. Both decoders split the text into lines and hand them to
 * file_list_uri_lines, which keeps what file_uri_to_path accepts and drops the rest, so one bad
 * line does not spoil the list. The lines are views into the caller's text; the paths returned are
 * strings of their own. Nothing here touches the file system.
 */
#include "core/clip/file_list.hpp"

#include <cstdint>

namespace kst::clip {

namespace {

bool file_uri_byte_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int file_uri_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool file_uri_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<unsigned char>(a[i]) | 0x20;
    auto lb = static_cast<unsigned char>(b[i]) | 0x20;
    if (la != lb) return false;
  }
  return true;
}

std::optional<std::string> file_uri_percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') return std::nullopt;  // no path holds a NUL, written or encoded
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the sign is at 1 and 1 + 2 reaches the size
    // 3, so it is refused, while "%41" passes and gives "A".
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = file_uri_hex_value(s[i + 1]);
    const int lo = file_uri_hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

// Splits on LF, dropping one CR before it.
std::vector<std::string_view> file_list_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // With <=, a text ending in LF yields a last empty line and an empty text yields one empty line:
  // "a\r\n" gives "a" and "". The callers therefore see at least one line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> file_list_uri_lines(std::span<const std::string_view> lines, std::string_view local_host) {
  std::vector<std::string> out;
  for (auto line : lines) {
    if (line.empty() || line.front() == '#') continue;
    if (auto p = file_uri_to_path(line, local_host)) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

bool file_path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool file_paths_equal(std::string_view a, std::string_view b) {
  // Returns the next component that is not ".", moving pos past it, or nullopt once only
  // separators and "." are left. ".." is returned like a name, so "/a/../b" and "/b" differ.
  auto next_component = [](std::string_view s, std::size_t& pos) -> std::optional<std::string_view> {
    for (;;) {
      while (pos < s.size() && s[pos] == '/') ++pos;
      if (pos >= s.size()) return std::nullopt;
      std::size_t end = s.find('/', pos);
      if (end == std::string_view::npos) end = s.size();
      std::string_view c = s.substr(pos, end - pos);
      pos = end;
      if (c != ".") return c;
    }
  };
  // Leading separators are skipped below, so without this test "a/b" would equal "/a/b".
  if (file_path_is_absolute(a) != file_path_is_absolute(b)) return false;
  std::size_t pa = 0, pb = 0;
  for (;;) {
    auto ca = next_component(a, pa);
    auto cb = next_component(b, pb);
    // Equal only when both run out together; "/a" and "/a/b" stop here as different.
    if (!ca || !cb) return !ca && !cb;
    if (*ca != *cb) return false;
  }
}

std::string file_uri_from_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The unsigned type keeps c >> 4 within 0..15 for bytes from 0x80 up; byte 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if (file_uri_byte_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> file_uri_to_path(std::string_view uri, std::string_view local_host) {
  if (uri.size() < 6 || !file_uri_iequal(uri.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  // A fragment or query is not part of a file name.
  if (auto cut = rest.find_first_of("#?"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string_view path;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !file_uri_iequal(host, "localhost") &&
        (local_host.empty() || !file_uri_iequal(host, local_host)))
      return std::nullopt;
    path = rest.substr(slash);
  } else {
    path = rest;
  }
  // Decoding comes after the fragment, query and host are split off, so an escaped "#" stays in
  // the name: "file:/a%23b#c" gives "/a#b".
  auto decoded = file_uri_percent_decode(path);
  if (!decoded || !file_path_is_absolute(*decoded)) return std::nullopt;
  return decoded;
}

std::string uri_list_encode(std::span<const std::string> paths) {
  std::string out;
  for (const auto& p : paths) {
    out += file_uri_from_path(p);
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> uri_list_decode(std::string_view text, std::string_view local_host) {
  const auto lines = file_list_lines(text);
  return file_list_uri_lines(lines, local_host);
}

std::string gnome_copied_files_encode(std::span<const std::string> paths) {
  // Each LF goes before a URI, so the text has no trailing LF, and an empty list gives just
  // "copy".
  std::string out = "copy";
  for (const auto& p : paths) {
    out += '\n';
    out += file_uri_from_path(p);
  }
  return out;
}

std::vector<std::string> gnome_copied_files_decode(std::string_view text, std::string_view local_host) {
  auto lines = file_list_lines(text);
  // The first line must match exactly, case included. Both verbs give the same result, so the
  // caller cannot tell a cut from a copy.
  if (lines.empty() || (lines.front() != "copy" && lines.front() != "cut")) return {};
  return file_list_uri_lines(std::span(lines).subspan(1), local_host);
}

}  // namespace kst::clip
