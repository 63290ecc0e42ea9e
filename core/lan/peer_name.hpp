#pragma once
// Names that a peer announces are shown and logged, so the characters that hide, reorder or break
// lines are taken out before anything else sees them.

#include <string>
#include <string_view>

namespace kst::lan {

// C0 controls, U+007F-U+009F, U+00AD, U+061C, U+180E, U+200B-U+200F, U+2028-U+202E,
// U+2060-U+2064, U+2066-U+206F and U+FEFF.
bool is_invisible_name_char(char32_t c);

// A hello's name: the invisible characters dropped, the first 64 characters of the rest kept.
inline constexpr std::size_t kHelloNameMaxChars = 64;
std::string hello_name_clean(std::string_view name);

// A joiner's or a sighting's name: the invisible characters dropped, whole characters kept while
// the result stays below 64 bytes.
inline constexpr std::size_t kPeerNameMaxBytes = 64;
std::string peer_name_sanitize(std::string_view name);

}  // namespace kst::lan
