#pragma once
// Internal to core/json: the byte reader that every decode from bytes runs on. It keeps the
// reader's position rules in one place: a "peek" failure points at the byte that was looked at,
// a "consumed" failure at the last byte taken; type and value failures raised by a field's reader
// get the position where the innermost enclosing value ended (fix_position).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace kst::json::detail {

namespace text {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace text

// A number as the lexer found it.
struct LexNumber {
  enum class Kind : std::uint8_t { kU64, kI64, kF64 } kind = Kind::kU64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  Number to_number() const;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), n_(bytes.size()) {}

  // ---- Bytes ----
  int peek() const { return i_ < n_ ? p_[i_] : -1; }
  void eat() { ++i_; }
  std::size_t index() const { return i_; }
  void set_index(std::size_t i) { i_ = i; }
  // Skips space, tab, line feed and carriage return; gives the next byte or -1 at the end.
  int skip_ws() {
    while (i_ < n_) {
      const unsigned char c = p_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return -1;
  }

  // ---- Failures (all return false so callers can `return r.fail_...`) ----
  bool fail_peek(std::string_view text);      // at the byte last peeked
  bool fail_consumed(std::string_view text);  // at the byte last consumed
  bool fail_custom(std::string text);         // position settled later by fix_position
  // Gives an unpositioned failure the current position.
  void fix_position();
  // Gives an unpositioned failure the position of byte index `at` as a consumed position.
  void fix_position_at(std::size_t at);
  // Leaves the failure without any position (what was read from a buffered copy of a value, such
  // as a tagged object's fields, has no place in the input).
  void drop_position() {
    positioned_ = true;
    unpositioned_ = true;
  }
  bool positioned() const { return positioned_; }
  DecodeError take_error();

  // ---- Depth (arrays and objects read into values, not skipped ones) ----
  // Call before eating '[' or '{'; false (with the failure set) at the 128th level.
  bool enter() {
    if (--depth_ == 0) return fail_peek(text::kRecursionLimit);
    return true;
  }
  void leave() { ++depth_; }
  int depth() const { return depth_; }
  void set_depth(int d) { depth_ = d; }

  // ---- Tokens ----
  // After an eaten 'n', 't' or 'f': the rest of the literal.
  bool ident(std::string_view rest);
  // After an eaten '"': the string's text (a view into the input or into scratch, valid until the
  // next string is read). Validates escapes and UTF-8.
  bool string(std::string_view& out);
  // At '-' or a digit (not yet eaten).
  bool number(LexNumber& out);
  // Skips one value exactly as an ignored key's value is skipped: no depth limit, no recursion,
  // strings not checked for UTF-8, numbers not evaluated.
  bool ignore_value();
  // Reads one value into *out (null: validate and drop it), depth-limited.
  bool any(Value* out);
  // ':' between key and value.
  bool colon();
  // Between elements of an array: 1 when an element follows (not consumed), 0 at ']' (not
  // consumed), -1 on failure. `first` is true before the first element.
  int next_element(bool& first);
  // Between members of an object: 1 when a key follows (at its '"', not consumed), 0 at '}'.
  int next_key(bool& first);
  // What the end of an array or object consumes when the reading inside failed, so that a
  // failure without position gets the place where reading stopped.
  void end_seq_effects();
  void end_map_effects();
  // After the elements of an array read into a value: ']' or the failure for what stands there.
  bool end_seq();
  // After the members of an object: '}' or the failure.
  bool end_map();
  // Describes the value at the current byte for "invalid type: <found>, expected <what>" and
  // fails with it (the value is consumed as far as describing it takes).
  bool invalid_type(std::string_view expected);

 private:
  bool hex4(std::uint16_t& out);
  bool escape(std::string& out);
  bool ignore_number();
  // After an eaten '"': passes the string without checking its UTF-8.
  bool skip_string();
  bool any_value(Value* out);

  const unsigned char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_ = 128;
  std::string scratch_;

  bool failed_ = false;
  bool positioned_ = false;
  bool unpositioned_ = false;
  std::size_t err_at_ = 0;  // byte count before the failure point
  std::string err_text_;
};

}  // namespace kst::json::detail
