/*
 * Turns a name chosen elsewhere into one a file may be created under, or refuses it.
 * peer_file_name drops invisible characters and hands on to received_file_name, which keeps the
 * last path component, applies the naming rules and ends in safe_file_name. The first two may
 * shorten the name, so callers must use the returned string and not the one they passed in.
 */
#include "core/format/file_name.hpp"

#include <array>

#include "core/base/ascii.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"

namespace kst::format {

namespace {

// Only the part before the first dot counts: "NUL.tar.gz" gives "nul" and is refused, while
// "com10" has five bytes and passes.
bool reserved_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();  // "con .txt" names the device too
  stem = ascii_lower(stem);
  static constexpr std::array<std::string_view, 4> kPlainDevices = {"con", "prn", "aux", "nul"};
  for (auto d : kPlainDevices)
    if (stem == d) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

bool edge_white_space(std::string_view name) {
  const auto cps = utf8::code_points(name);
  return !cps.empty() && (utf8::is_white_space(cps.front()) || utf8::is_white_space(cps.back()));
}

}  // namespace

Result<std::string> safe_file_name(std::string_view name) {
  if (name.empty()) return Error("file name is empty");
  if (name == "." || name == "..") return Error("file name \"" + std::string(name) + "\" is not a file");
  if (name.size() > kMaxFileNameBytes) return Error("file name is longer than 255 bytes");
  if (!utf8::valid(name)) return Error("file name is not valid UTF-8");
  for (std::size_t i = 0; i < name.size();) {
    // Dereferenced without a test, which the UTF-8 check above allows. The call also moves i past
    // the code point, the loop's only step forward.
    const auto cp = utf8::next(name, i);
    if (*cp == '/' || *cp == '\\') return Error("file name contains a folder separator");
    if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return Error("file name contains a control character");
  }
  return std::string(name);
}

bool is_invisible_name_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

std::optional<std::string> received_file_name(std::string_view sent) {
  if (const auto sep = sent.find_last_of("/\\"); sep != std::string_view::npos) sent = sent.substr(sep + 1);
  for (unsigned char c : sent)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  // Bidirectional overrides and marks would make "evil\u202etxt.exe" show as "evilexe.txt".
  const std::string cleaned = utf8::valid(sent) ? text_strip_bidi_controls(sent) : std::string(sent);
  // The rules below must see the stripped text, because removing a mark can leave a space or a dot
  // at the end.
  const std::string_view name = cleaned;
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (edge_white_space(name)) return std::nullopt;
  if (name.back() == '.') return std::nullopt;
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  if (reserved_device_name(name)) return std::nullopt;
  auto shared = safe_file_name(name);
  if (!shared) return std::nullopt;
  return std::move(shared).value();
}

// Control characters are dropped here before received_file_name could refuse them: a tab inside
// "a\tb.txt" gives "ab.txt", where a direct call to received_file_name gives none.
std::optional<std::string> peer_file_name(std::string_view name) {
  std::string visible;
  for (const char32_t c : utf8::code_points(name))
    if (!is_invisible_name_char(c)) utf8::append(visible, c);
  return received_file_name(visible);
}

}  // namespace kst::format
