#pragma once
// Internal to core/json: the words of type, value and length failures, shared by the readers of
// bytes and of parsed values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace kst::json::detail {

// The found part of a message: "null", "boolean `true`", "integer `-3`", "floating point `1.5`",
// "string \"a\\n\"", "sequence", "map".
std::string found_integer(std::uint64_t v);
std::string found_integer(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);
std::string found(const Value& v);

// A double as the found part prints it: the shortest digits that read back to the same value,
// never with an exponent ("1", "0.0001", "100000000000000000000").
std::string float_plain(double v);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
// A capped map field met its (cap+1)th key: "invalid length <cap+1>, expected a map of at most <cap> entries".
std::string map_too_long(std::size_t cap);
// A path read from JSON may not hold U+0000: the operating system would see it end there.
inline constexpr std::string_view kPathNulText = "path contains a NUL character";
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string alternatives(std::span<const std::string_view> names);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

// The expected part of integer readers: "u8" ... "i64", "f32", "f64".
std::string_view width_word(int kind);

}  // namespace kst::json::detail
