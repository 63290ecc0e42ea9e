#pragma once
// The failure of every JSON read: the reader's own text and, when reading bytes, where it stopped.
// It travels as the typed kind of a kst::Error whose message() is display().

#include <cstddef>
#include <string>

#include "core/base/result.hpp"

namespace kst::json {

struct DecodeError {
  std::string text;        // "missing field `mac`", without any position
  std::size_t line = 0;    // counted from 1; 0 when the read had no position (a parsed value)
  std::size_t column = 0;  // counted from 1

  bool has_position() const { return line != 0; }
  // The text, followed by " at line L column C" when there is a position.
  std::string display() const;
};

// A kst::Error carrying `e` as its kind and e.display() as its message.
Error decode_error(DecodeError e);

// The DecodeError of an error made by decode_error (null for other errors).
inline const DecodeError* decode_error_of(const Error& e) { return e.kind<DecodeError>(); }

}  // namespace kst::json
