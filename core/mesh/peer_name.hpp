#pragma once
// Names that peers announce, and that the membership journal records for a device: invisible
// characters are dropped so that a name cannot hide or reorder what the list shows.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/format/file_name.hpp"

namespace kst::mesh {

inline constexpr std::size_t kPeerNameMaxChars = 64;

// The characters no shown name keeps (the same set file names from peers lose).
using ::kst::format::is_invisible_name_char;

// The name without invisible characters, cut to its first 64 characters (not bytes).
std::string hello_name_clean(std::string_view name);

// A joiner's or a sighting's name: the invisible characters dropped, whole characters kept while
// the result stays below 64 bytes.
inline constexpr std::size_t kPeerNameMaxBytes = 64;
std::string peer_name_sanitize(std::string_view name);

}  // namespace kst::mesh
