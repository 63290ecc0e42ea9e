#include "core/json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/json/describe.hpp"

namespace kst::json::detail {
namespace {

// Bytes that end the fast scan inside a string: the quote, the backslash and control characters.
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

Number LexNumber::to_number() const {
  switch (kind) {
    case Kind::kU64:
      return Number::from_u64(u);
    case Kind::kI64:
      return Number::from_i64(i);
    case Kind::kF64:
      return Number::from_double(f);
  }
  return {};
}

// ---- Failures ----------------------------------------------------------------------------------

bool Reader::fail_peek(std::string_view text) {
  failed_ = true;
  positioned_ = true;
  err_at_ = std::min(n_, i_ + 1);
  err_text_ = std::string(text);
  return false;
}

bool Reader::fail_consumed(std::string_view text) {
  failed_ = true;
  positioned_ = true;
  err_at_ = i_;
  err_text_ = std::string(text);
  return false;
}

bool Reader::fail_custom(std::string text) {
  failed_ = true;
  positioned_ = false;
  err_text_ = std::move(text);
  return false;
}

void Reader::fix_position() { fix_position_at(i_); }

void Reader::fix_position_at(std::size_t at) {
  if (failed_ && !positioned_) {
    positioned_ = true;
    err_at_ = at;
  }
}

DecodeError Reader::take_error() {
  fix_position();
  DecodeError e;
  e.text = std::move(err_text_);
  if (unpositioned_) return e;
  e.line = 1;
  e.column = 0;
  for (std::size_t k = 0; k < err_at_; ++k) {
    if (p_[k] == '\n') {
      ++e.line;
      e.column = 0;
    } else {
      ++e.column;
    }
  }
  return e;
}

// ---- Literals, colons and ends -----------------------------------------------------------------

bool Reader::ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= n_) return fail_consumed(text::kEofValue);
    const auto c = p_[i_++];
    if (c != static_cast<unsigned char>(want)) return fail_consumed(text::kExpectedIdent);
  }
  return true;
}

bool Reader::colon() {
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? text::kEofObject : text::kExpectedColon);
}

bool Reader::end_seq() {
  const int c = skip_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(skip_ws() == ']' ? text::kTrailingComma : text::kTrailingCharacters);
  }
  return fail_peek(c < 0 ? text::kEofList : text::kTrailingCharacters);
}

bool Reader::end_map() {
  const int c = skip_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek(text::kTrailingComma);
  return fail_peek(c < 0 ? text::kEofObject : text::kTrailingCharacters);
}

int Reader::next_element(bool& first) {
  int d = skip_ws();
  if (d == ']') return 0;
  if (d == ',' && !first) {
    eat();
    d = skip_ws();
  } else if (d < 0) {
    return fail_peek(text::kEofList) ? 1 : -1;
  } else if (!first) {
    return fail_peek(text::kExpectedListCommaOrEnd) ? 1 : -1;
  }
  first = false;
  if (d == ']') return fail_peek(text::kTrailingComma) ? 1 : -1;
  if (d < 0) return fail_peek(text::kEofValue) ? 1 : -1;
  return 1;
}

int Reader::next_key(bool& first) {
  int d = skip_ws();
  if (d == '}') return 0;
  if (d == ',' && !first) {
    eat();
    d = skip_ws();
  } else if (d < 0) {
    return fail_peek(text::kEofObject) ? 1 : -1;
  } else if (!first) {
    return fail_peek(text::kExpectedObjectCommaOrEnd) ? 1 : -1;
  }
  first = false;
  if (d == '"') return 1;
  if (d == '}') return fail_peek(text::kTrailingComma) ? 1 : -1;
  if (d < 0) return fail_peek(text::kEofValue) ? 1 : -1;
  return fail_peek(text::kKeyMustBeString) ? 1 : -1;
}

void Reader::end_seq_effects() {
  const int c = skip_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    skip_ws();
  }
}

void Reader::end_map_effects() {
  if (skip_ws() == '}') eat();
}

// ---- Strings -----------------------------------------------------------------------------------

bool Reader::hex4(std::uint16_t& out) {
  if (i_ + 4 > n_) {
    i_ = n_;
    return fail_consumed(text::kEofString);
  }
  std::uint16_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_val(p_[i_++]);
    if (h < 0) return fail_consumed(text::kInvalidEscape);
    v = static_cast<std::uint16_t>((v << 4) | h);
  }
  out = v;
  return true;
}

bool Reader::escape(std::string& out) {
  if (i_ >= n_) return fail_consumed(text::kEofString);
  const auto c = p_[i_++];
  switch (c) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_consumed(text::kInvalidEscape);
  }
  std::uint16_t n1;
  if (!hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_consumed(text::kLoneSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    utf8::append(out, n1);
    return true;
  }
  // A high surrogate must be followed by "\u" and a low surrogate.
  if (i_ >= n_) return fail_consumed(text::kEofString);
  if (p_[i_] != '\\') {
    ++i_;
    return fail_consumed(text::kEndOfHexEscape);
  }
  ++i_;
  if (i_ >= n_) return fail_consumed(text::kEofString);
  if (p_[i_] != 'u') {
    ++i_;
    return fail_consumed(text::kEndOfHexEscape);
  }
  ++i_;
  std::uint16_t n2;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_consumed(text::kLoneSurrogate);
  const char32_t cp = ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  utf8::append(out, cp);
  return true;
}

bool Reader::string(std::string_view& out) {
  std::size_t start = i_;
  bool copied = false;
  for (;;) {
    while (i_ < n_ && !kStringStop[p_[i_]]) ++i_;
    if (i_ >= n_) return fail_consumed(text::kEofString);
    const auto c = p_[i_];
    if (c == '"') {
      std::string_view raw;
      if (!copied) {
        raw = std::string_view(reinterpret_cast<const char*>(p_ + start), i_ - start);
      } else {
        scratch_.append(reinterpret_cast<const char*>(p_ + start), i_ - start);
        raw = scratch_;
      }
      ++i_;
      if (!utf8::valid(raw)) return fail_consumed(text::kInvalidCodePoint);
      out = raw;
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(reinterpret_cast<const char*>(p_ + start), i_ - start);
      ++i_;
      if (!escape(scratch_)) return false;
      start = i_;
      continue;
    }
    ++i_;  // a raw control character
    return fail_consumed(text::kControlChar);
  }
}

// ---- Numbers -----------------------------------------------------------------------------------

bool Reader::number(LexNumber& out) {
  const std::size_t start = i_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    eat();
  }
  if (i_ >= n_) return fail_consumed(text::kEofValue);
  const auto first = p_[i_++];
  std::uint64_t sig = 0;
  bool overflow = false;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(text::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    sig = first - '0';
    while (is_digit(peek())) {
      const unsigned d = p_[i_] - '0';
      if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      eat();
    }
  } else {
    return fail_consumed(text::kInvalidNumber);
  }
  bool is_float = overflow;
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) return fail_peek(peek() < 0 ? text::kEofValue : text::kInvalidNumber);
    while (is_digit(peek())) eat();
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (i_ >= n_) return fail_consumed(text::kEofValue);
    if (!is_digit(p_[i_++])) return fail_consumed(text::kInvalidNumber);
    while (is_digit(peek())) eat();
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = LexNumber::Kind::kU64;
      out.u = sig;
    } else if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.kind = LexNumber::Kind::kI64;
      out.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(sig);
      if (sig == 0) {  // "-0" is the float -0.0
        out.kind = LexNumber::Kind::kF64;
        out.f = -0.0;
      }
    } else {
      out.kind = LexNumber::Kind::kF64;
      out.f = -static_cast<double>(sig);
    }
    return true;
  }
  // Correctly rounded; a magnitude beyond the double range is out of range, a tiny one is zero.
  const char* b = reinterpret_cast<const char*>(p_ + start + (negative ? 1 : 0));
  const char* e = reinterpret_cast<const char*>(p_ + i_);
  double v = 0;
  auto res = std::from_chars(b, e, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from the decimal magnitude.
    long long lead = 0;  // position of the first non-zero digit relative to the point
    bool seen_point = false, nonzero = false;
    long long int_digits = 0, frac_zeros = 0;
    const char* q = b;
    for (; q < e && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        seen_point = true;
        continue;
      }
      if (!nonzero && *q != '0') nonzero = true;
      if (!seen_point && nonzero) ++int_digits;
      if (seen_point && !nonzero) ++frac_zeros;
    }
    long long exp = 0;
    if (q < e) {
      ++q;
      bool eneg = false;
      if (*q == '+' || *q == '-') eneg = *q++ == '-';
      for (; q < e; ++q) exp = std::min<long long>(exp * 10 + (*q - '0'), 1LL << 40);
      if (eneg) exp = -exp;
    }
    lead = (int_digits > 0 ? int_digits : -frac_zeros) + exp;
    if (nonzero && lead > 0) return fail_consumed(text::kNumberOutOfRange);
    v = 0;
  } else if (res.ec != std::errc() || std::isinf(v)) {
    return fail_consumed(text::kNumberOutOfRange);
  }
  out.kind = LexNumber::Kind::kF64;
  out.f = negative ? -v : v;
  return true;
}

bool Reader::ignore_number() {
  if (peek() == '-') eat();
  const int first = i_ < n_ ? p_[i_++] : 0;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(text::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail_consumed(text::kInvalidNumber);
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) return fail_peek(text::kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const int d = i_ < n_ ? p_[i_++] : 0;
    if (!is_digit(d)) return fail_consumed(text::kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  return true;
}

// ---- Skipping ----------------------------------------------------------------------------------

bool Reader::skip_string() {
  for (;;) {
    while (i_ < n_ && !kStringStop[p_[i_]]) ++i_;
    if (i_ >= n_) return fail_consumed(text::kEofString);
    const auto s = p_[i_++];
    if (s == '"') return true;
    if (s != '\\') {
      --i_;  // a skipped string reports the control character's place without taking it
      return fail_consumed(text::kControlChar);
    }
    if (i_ >= n_) return fail_consumed(text::kEofString);
    const auto e = p_[i_++];
    if (e == 'u') {
      std::uint16_t ignored;
      if (!hex4(ignored)) return false;
    } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
      return fail_consumed(text::kInvalidEscape);
    }
  }
}

bool Reader::ignore_value() {
  // An explicit stack of open containers: hostile nesting costs heap, never call depth.
  std::vector<unsigned char> stack;
  int enclosing = 0;  // the container just opened, not yet on the stack
  for (;;) {
    const int c = skip_ws();
    if (c < 0) return fail_peek(text::kEofValue);
    int frame = 0;
    switch (c) {
      case 'n':
        eat();
        if (!ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(static_cast<unsigned char>(enclosing));
        enclosing = 0;
        eat();
        frame = c;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!ignore_number()) return false;
          break;
        }
        return fail_peek(text::kExpectedValue);
    }

    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!stack.empty()) {
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    } else {
      return true;
    }

    for (;;) {
      const int d = skip_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (stack.empty()) return true;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return fail_peek(frame == '[' ? text::kEofList : text::kEofObject);
      if (accept_comma)
        return fail_peek(frame == '[' ? text::kExpectedListCommaOrEnd : text::kExpectedObjectCommaOrEnd);
      break;
    }

    if (frame == '{') {
      const int k = skip_ws();
      if (k != '"') return fail_peek(k < 0 ? text::kEofObject : text::kKeyMustBeString);
      eat();
      if (!skip_string()) return false;
      const int col = skip_ws();
      if (col != ':') return fail_peek(col < 0 ? text::kEofObject : text::kExpectedColon);
      eat();
    }
    enclosing = frame;
  }
}

// ---- Any value ---------------------------------------------------------------------------------

bool Reader::any(Value* out) { return any_value(out); }

bool Reader::any_value(Value* out) {
  const int c = skip_ws();
  if (c < 0) return fail_peek(text::kEofValue);
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      if (out) *out = Value();
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      if (out) *out = Value(true);
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      if (out) *out = Value(false);
      return true;
    case '"': {
      eat();
      std::string_view s;
      if (!string(s)) return false;
      if (out) *out = Value(std::string(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      Array arr;
      bool first = true;
      bool ok = true;
      for (;;) {
        const int k = next_element(first);
        if (k <= 0) {
          ok = k == 0;
          break;
        }
        if (!any_value(out ? &arr.emplace_back() : nullptr)) {
          ok = false;
          break;
        }
      }
      leave();
      if (!ok || !end_seq()) return false;
      if (out) *out = Value(std::move(arr));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      std::vector<Member> members;
      bool first = true;
      bool ok = true;
      for (;;) {
        const int k = next_key(first);
        if (k <= 0) {
          ok = k == 0;
          break;
        }
        eat();
        std::string_view key;
        if (!string(key)) {
          ok = false;
          break;
        }
        Member* m = nullptr;
        if (out) {
          m = &members.emplace_back();
          m->key = std::string(key);
        }
        if (!colon() || !any_value(m ? &m->value : nullptr)) {
          ok = false;
          break;
        }
      }
      leave();
      if (!ok || !end_map()) return false;
      if (out) *out = Value(Object::from_unsorted(std::move(members)));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        LexNumber num;
        if (!number(num)) return false;
        if (out) *out = Value(num.to_number());
        return true;
      }
      return fail_peek(text::kExpectedValue);
  }
}

// ---- Describing the value found ----------------------------------------------------------------

bool Reader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string what;
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      what = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      what = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      what = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!string(s)) return false;
      what = found_string(s);
      break;
    }
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        LexNumber num;
        if (!number(num)) return false;
        what = num.kind == LexNumber::Kind::kU64   ? found_integer(num.u)
               : num.kind == LexNumber::Kind::kI64 ? found_integer(num.i)
                                                   : found_float(num.f);
        break;
      }
      return fail_peek(text::kExpectedValue);
  }
  fail_custom(detail::invalid_type(what, expected));
  fix_position();
  return false;
}

}  // namespace kst::json::detail
