#pragma once
// UUIDs (RFC 9562): random version 4, time-ordered version 7, and the text forms the system reads
// and writes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"

namespace kst::crypto {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// 122 random bits. Random failure when the operating system's source fails.
Result<Uuid> uuid_v4();
// 48 bits of milliseconds since the Unix epoch (0 for earlier times), then 74 random bits.
Result<Uuid> uuid_v7(std::int64_t unix_ms);
Result<Uuid> uuid_v7(const Clock& clock);

// The 16 bytes as they stand, with no version or variant bits set.
Uuid uuid_from_bytes(std::span<const std::uint8_t, 16> bytes);

// The version number (the high four bits of byte 6).
int uuid_version(const Uuid& id);

// Lower-case hyphenated, 36 characters (8-4-4-4-12).
std::string uuid_text(const Uuid& id);
// Lower-case, 32 hexadecimal digits without hyphens.
std::string uuid_hex(const Uuid& id);

// Reads the hyphenated 36-character form or the 32-digit form, in either case; anything else
// (braces, missing or misplaced hyphens, other lengths) is refused.
Result<Uuid> uuid_parse(std::string_view text);
// As uuid_parse, but only the lower-case hyphenated form the system writes.
Result<Uuid> uuid_parse_canonical(std::string_view text);

}  // namespace kst::crypto
