/*
 * Builds the texts of decoding failures from a part that says what was found and a part that says
 * what was expected. The found part is chosen by the type of the value, and numbers and strings
 * are rendered by helpers of their own. The general type, value and length messages join the two
 * parts, while those for unknown fields and variants list the allowed names. The functions share
 * no state and depend only on their arguments.
 */
#include "core/json/describe.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/base/utf8.hpp"
#include "core/json/codec.hpp"

namespace kst::json::detail {

std::string found_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string found_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
// A whole number gets no ".0": 1.0 reads "floating point `1`", and only the words before it tell
// it from an integer.
std::string found_float(double v) { return "floating point `" + float_plain(v) + "`"; }

std::string found_string(std::string_view s) {
  // Quoted with the escapes of a debug rendering: quote, backslash, \t \r \n \0 and other control
  // characters as \u{hex}.
  std::string out = "string \"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    // next moves pos past the code point, so the bytes from start to pos are its original encoding
    // and can be copied unchanged below.
    auto cp = utf8::next(s, pos);
    if (!cp) {  // not reachable for text a reader produced; keep the byte visible
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
      // Sets pos itself, so the loop moves on by exactly one byte whatever the failed call did to
      // pos.
      pos = start + 1;
      continue;
    }
    const char32_t c = *cp;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(s.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string found(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return "null";
    case Value::Type::kBool:
      return *v.if_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::kNumber: {
      const Number& n = *v.if_number();
      std::uint64_t u;
      std::int64_t i;
      // The order matters: unsigned first, then signed for negative numbers, and the double only
      // when neither integer form fits.
      if (n.get_u64(u)) return found_integer(u);
      if (n.get_i64(i)) return found_integer(i);
      return found_float(n.as_double());
    }
    case Value::Type::kString:
      return found_string(*v.if_string());
    case Value::Type::kArray:
      return "sequence";
    case Value::Type::kObject:
      return "map";
  }
  return {};
}

std::string float_plain(double v) {
  // NaN and infinities must leave here, since their text has no exponent for the code below to
  // find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same double. The
  // longest such text, like -1.7976931348623157e+308, has 24 characters, so the buffer can't
  // overflow.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  // The sign is set aside so that digits holds digits only. Negative zero keeps it and prints as
  // "-0".
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  // digits d0.d1d2... x 10^exp
  const int point = exp + 1;  // digits before the decimal point
  // The value is below 1: 0.0001 is 1e-04, so point is -3, and three zeros go between "0." and the
  // digit.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // No digits are left for a fraction, so zeros fill up to the point: 1e+20 has one digit and
    // point 21, which adds 20 zeros.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // The point falls inside the digits: 1.25e+01 has digits 125 and point 2, giving "12.5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string map_too_long(std::size_t cap) {
  return invalid_length(cap + 1, fmt::format("a map of at most {} entries", cap));
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// Three or more names are joined by commas with no "or". The two callers below word an empty list
// themselves, so "nothing" appears only when this is called directly.
std::string alternatives(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, alternatives(keys));
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  if (words.empty()) return fmt::format("unknown variant `{}`, there are no variants", word);
  return fmt::format("unknown variant `{}`, expected {}", word, alternatives(words));
}

// kind is a CodecKind passed as an int. The views returned point to string literals, so they stay
// valid after the call.
std::string_view width_word(int kind) {
  switch (static_cast<CodecKind>(kind)) {
    case CodecKind::kU8:
      return "u8";
    case CodecKind::kU16:
      return "u16";
    case CodecKind::kU32:
      return "u32";
    case CodecKind::kU64:
      return "u64";
    case CodecKind::kUsize:
      return "usize";
    case CodecKind::kI8:
      return "i8";
    case CodecKind::kI16:
      return "i16";
    case CodecKind::kI32:
      return "i32";
    case CodecKind::kI64:
      return "i64";
    case CodecKind::kF32:
      return "f32";
    case CodecKind::kF64:
      return "f64";
    default:
      return "a number";
  }
}

}  // namespace kst::json::detail
