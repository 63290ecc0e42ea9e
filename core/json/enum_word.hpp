#pragma once
// An enumeration's words outside a record: the word the record codec writes for an enumerator,
// and the enumerator a word names, both read from the one description (`kst_enum`), so a word is
// spelt in one place however many settings, commands and status lines use it.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"

namespace kst::json {

namespace detail {
// The word at `index` of the enumeration `c` describes; empty past its last word.
std::string_view enum_word_at(const Codec& c, std::size_t index);
// The index of `word`; an unknown word fails as the reader does: "unknown variant `x`, expected
// one of `a`, `b`, `c`".
Result<std::size_t> enum_index_of(const Codec& c, std::string_view word);
// Every word, in declaration order.
std::span<const std::string_view> enum_words_of(const Codec& c);
}  // namespace detail

// The word of `e` exactly as a record holding it is written.
template <detail::HasEnum E>
std::string_view enum_word(E e) {
  const Codec& c = codec_of<E>();
  return detail::enum_word_at(c, static_cast<const EnumInfo*>(c.info())->get(&e));
}

// The enumerator `word` names, matched byte for byte (no case folding, no trimming).
template <detail::HasEnum E>
Result<E> enum_from_word(std::string_view word) {
  const Codec& c = codec_of<E>();
  KST_TRY(std::size_t index, detail::enum_index_of(c, word));
  E out{};
  static_cast<const EnumInfo*>(c.info())->set(&out, index);
  return out;
}

// The words of E in declaration order (for messages that list them, and for tables in tests).
template <detail::HasEnum E>
std::span<const std::string_view> enum_words() {
  return detail::enum_words_of(codec_of<E>());
}

}  // namespace kst::json
