#include "platform/clipboard_formats.hpp"

#include "core/base/utf8.hpp"
#include "platform/clipboard.hpp"

namespace kst::platform {

std::string latin1_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    auto cp = utf8::next(text, pos);
    if (!cp) break;
    out.push_back(*cp <= 0xFF ? static_cast<char>(*cp) : '?');
  }
  return out;
}

std::string utf8_from_latin1(std::string_view text) {
  std::string out;
  for (unsigned char c : text) utf8::append(out, c);
  return out;
}

std::string utf8_valid_or_lossy(std::string bytes) {
  return utf8::valid(bytes) ? std::move(bytes) : utf8::lossy(bytes);
}

bool password_hint_says_secret(std::string_view value) {
  while (!value.empty() && (value.back() == '\0' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  return value == kPasswordManagerHintSecret;
}

}  // namespace kst::platform
