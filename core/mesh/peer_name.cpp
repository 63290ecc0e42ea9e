#include "core/mesh/peer_name.hpp"

#include "core/base/utf8.hpp"

namespace kst::mesh {

std::string hello_name_clean(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < name.size() && kept < kPeerNameMaxChars) {
    const std::size_t start = pos;
    const auto cp = utf8::next(name, pos);
    if (!cp) break;  // a JSON string is valid UTF-8; anything else stops rather than copy half a character
    if (is_invisible_name_char(*cp)) continue;
    out.append(name.substr(start, pos - start));
    ++kept;
  }
  return out;
}

std::string peer_name_sanitize(std::string_view name) {
  std::string out;
  for (const char32_t c : utf8::code_points(name)) {
    if (is_invisible_name_char(c)) continue;
    std::string one;
    utf8::append(one, c);
    if (out.size() + one.size() >= kPeerNameMaxBytes) break;
    out += one;
  }
  return out;
}

}  // namespace kst::mesh
