/*
 * Turns parsed values into JSON text, compact or indented. write and write_pretty start an empty
 * string and pass it to write_to, which walks the value tree recursively through a Writer. The
 * append functions below add single strings and numbers to the end of the caller's string; both
 * float widths share one layout routine and differ in where exponents begin.
 */
#include "core/json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/writer.hpp"

namespace kst::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copy; 1: escape. The quote, the backslash and all control characters.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// The shortest digits of a float and its decimal exponent, as value = 0.d1d2.. no: d1.d2.. x 10^e.
template <class F>
void shortest(F v, std::string& digits, int& exp10) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same F, so a float
  // 0.1 yields "1" and not the longer digits of its double value.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = sci.find('e');
  digits.clear();
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  exp10 = 0;
  // from_chars does not accept a leading plus, so it is stepped over: 1.5e+20 gives digits "15"
  // and exponent 20.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
}

// Decimal layout of finite floats: plain with ".0" for whole numbers up to `max_int_digits`
// digits, "0.000ddd" down to 1e-5, otherwise "d.ddde-7" / "de20".
template <class F>
void append_float(std::string& out, F v, int max_int_digits) {
  // JSON has no form for infinities or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // signbit also catches negative zero, which comes out as "-0.0"; a comparison with 0 would lose
  // the sign.
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  if (v == 0) {
    out += "0.0";
    return;
  }
  std::string d;
  int e;
  shortest(v, d, e);
  const int length = static_cast<int>(d.size());
  const int kk = e + 1;  // value = 0.d1d2... x 10^kk
  // k counts the zeros missing before the point. 1500 has digits "15" and e 3, so kk is 4, k is 2
  // and the result is "1500.0"; 12.5 has k -1 and is split after kk = 2 digits.
  const int k = kk - length;
  if (k >= 0 && kk <= max_int_digits) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out.append(d, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(d, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d[0];
    if (length > 1) {
      out += '.';
      out.append(d, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

namespace detail {
void write_value(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      w.null();
      return;
    case Value::Type::kBool:
      w.boolean(*v.if_bool());
      return;
    case Value::Type::kNumber: {
      const Number& n = *v.if_number();
      std::uint64_t u;
      std::int64_t i;
      // Integers above INT64_MAX fit only the unsigned getter; negative ones fall to the signed
      // getter, and floats, which both refuse, reach f64.
      if (n.get_u64(u)) {
        w.u64(u);
      } else if (n.get_i64(i)) {
        w.i64(i);
      } else {
        w.f64(n.as_double());
      }
      return;
    }
    case Value::Type::kString:
      w.string(*v.if_string());
      return;
    case Value::Type::kArray:
      w.begin_array();
      for (const Value& e : *v.if_array()) {
        w.element();
        write_value(w, e);
        w.done();
      }
      w.end_array();
      return;
    case Value::Type::kObject:
      w.begin_object();
      for (const Member& m : *v.if_object()) {
        w.key(m.key);
        write_value(w, m.value);
        w.done();
      }
      w.end_object();
      return;
  }
}
}  // namespace detail

void append_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative table indexes where char is signed.
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kNeedsEscape[c]) continue;
    // Unescaped bytes are copied in runs: for a"b the quote flushes "a" and moves start past
    // itself, and the append after the loop adds "b".
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void append_u64(std::string& out, std::uint64_t v) {
  // The longest value has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// The limit is on digits before the point: 1e13 needs 14, so a float gives "1e13" while a double
// gives "10000000000000.0".
void append_f32(std::string& out, float v) { append_float(out, v, 13); }
void append_f64(std::string& out, double v) { append_float(out, v, 16); }

void write_to(std::string& out, const Value& v, bool pretty) {
  detail::Writer w(out, pretty);
  detail::write_value(w, v);
}

std::string write(const Value& v) {
  std::string out;
  write_to(out, v, false);
  return out;
}

std::string write_pretty(const Value& v) {
  std::string out;
  write_to(out, v, true);
  return out;
}

}  // namespace kst::json
