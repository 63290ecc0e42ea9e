#include "platform/dialogs.hpp"

#include <cctype>

#include "core/base/utf8.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {

namespace {

int dialog_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; a bad escape, an escaped NUL (no path holds one) or an escaped "/"
// (which no file name holds, and which would add a folder level) is refused.
std::optional<std::string> dialog_percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = dialog_hex_digit(s[i + 1]);
    const int lo = dialog_hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0' || c == '/') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

bool dialog_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

Error not_a_local_path(std::string_view url) {
  return platform_error(PlatformFault::kInvalid,
                        "The dialog answered a place that is not a local path: " + utf8::lossy(url));
}

}  // namespace

Result<std::filesystem::path> dialog_entry_local_path(const DialogEntry& entry) {
  if (entry.kind == DialogEntry::Kind::kPath) return entry.path;
  std::string_view url = entry.url;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !dialog_iequals(url.substr(0, colon), "file")) return not_a_local_path(url);
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    host = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (!host.empty() && !dialog_iequals(host, "localhost")) return not_a_local_path(url);
  if (!rest.starts_with('/')) return not_a_local_path(url);
  auto decoded = dialog_percent_decode(rest);
  if (!decoded) return not_a_local_path(url);
  return std::filesystem::path(*decoded);
}

std::string dialog_path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace kst::platform
