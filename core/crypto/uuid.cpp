/*
 * Makes, prints and parses UUIDs over a plain 16-byte array. Both generators fill all the bytes
 * with random data first and then overwrite the fixed fields, so that order matters. Parsing
 * checks only the text's shape, not the version or variant bits.
 */
#include "core/crypto/uuid.hpp"

#include "core/base/encoding.hpp"
#include "core/crypto/random.hpp"

namespace kst::crypto {
namespace {

void set_version(Uuid& id, int version) {
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | (version << 4));
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // the RFC variant, 10xx
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

Error bad_uuid() { return Error("not a UUID"); }

}  // namespace

Result<Uuid> uuid_v4() {
  Uuid id;
  KST_TRY_STATUS(random_fill(id.bytes));
  set_version(id, 4);
  return id;
}

Result<Uuid> uuid_v7(std::int64_t unix_ms) {
  Uuid id;
  KST_TRY_STATUS(random_fill(id.bytes));
  // Times before the epoch become 0, and the mask keeps the low 48 bits, all that the six bytes
  // below can hold.
  const std::uint64_t ms = unix_ms < 0 ? 0 : static_cast<std::uint64_t>(unix_ms) & 0xFFFFFFFFFFFFull;
  // Most significant byte first (shifts 40, 32 down to 0), so comparing ids byte by byte orders
  // them by millisecond.
  for (int i = 0; i < 6; ++i) id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  set_version(id, 7);
  return id;
}

Result<Uuid> uuid_v7(const Clock& clock) { return uuid_v7(clock.wall_ms()); }

Uuid uuid_from_bytes(std::span<const std::uint8_t, 16> bytes) {
  Uuid id;
  std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
  return id;
}

int uuid_version(const Uuid& id) { return id.bytes[6] >> 4; }

std::string uuid_hex(const Uuid& id) { return hex_encode(id.bytes); }

std::string uuid_text(const Uuid& id) {
  const std::string hex = uuid_hex(id);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // These count hex digits, not output positions: the hyphen before digit 12 lands at position
    // 13, as is_hyphen_position expects.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[i]);
  }
  return out;
}

Result<Uuid> uuid_parse(std::string_view text) {
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return bad_uuid();
  Uuid id;
  // Counts digits only. Both accepted lengths leave 32 of them, so the byte index stays within 0
  // to 15.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && is_hyphen_position(i)) {
      if (text[i] != '-') return bad_uuid();
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return bad_uuid();
    auto& byte = id.bytes[nibble / 2];
    // The high digit comes first: "a7" stores 0xA0, then 0xA7.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : byte | v);
    ++nibble;
  }
  return id;
}

Result<Uuid> uuid_parse_canonical(std::string_view text) {
  KST_TRY(Uuid id, uuid_parse(text));
  if (text.size() != 36 || uuid_text(id) != text) return bad_uuid();
  return id;
}

}  // namespace kst::crypto
