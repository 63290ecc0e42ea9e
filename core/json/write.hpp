#pragma once
// Writing JSON text: values, strings, and the two layouts every writer shares.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace kst::json {

// Compact: no white space at all.
std::string write(const Value& v);
// Two spaces of indentation per level, ": " after keys, "[]" and "{}" for empty containers.
std::string write_pretty(const Value& v);
void write_to(std::string& out, const Value& v, bool pretty = false);

// Appends s as a JSON string: `"` and `\` escaped with a backslash, U+0008, U+0009, U+000A,
// U+000C and U+000D as \b \t \n \f \r, other characters below U+0020 as \u00XX (lowercase hex),
// everything else (the solidus and non-ASCII included) unchanged.
void append_string(std::string& out, std::string_view s);

// Numbers as the writers print them: f32 and f64 in the shortest form that reads back to the
// same value, keeping ".0" on whole numbers; a value that is not finite is written as null.
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);

}  // namespace kst::json
