#pragma once
// Names that peers announce, and that the membership journal records for a device: invisible
// characters are dropped so that a name cannot hide or reorder what the list shows.

#include <cstddef>
#include <string>
#include <string_view>

namespace kst::mesh {

inline constexpr std::size_t kPeerNameMaxChars = 64;

// The characters no shown name keeps: C0 controls, U+007F-U+009F, U+00AD, U+061C, U+180E,
// U+200B-U+200F, U+2028-U+202E, U+2060-U+2064, U+2066-U+206F and U+FEFF.
bool is_invisible_name_char(char32_t c);

// The name without invisible characters, cut to its first 64 characters (not bytes).
std::string hello_name_clean(std::string_view name);

// A joiner's or a sighting's name: the invisible characters dropped, whole characters kept while
// the result stays below 64 bytes.
inline constexpr std::size_t kPeerNameMaxBytes = 64;
std::string peer_name_sanitize(std::string_view name);

}  // namespace kst::mesh
