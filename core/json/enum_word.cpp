#include "core/json/enum_word.hpp"

#include "core/json/codec_support.hpp"
#include "core/json/describe.hpp"
#include "core/json/error.hpp"

namespace kst::json::detail {

namespace {
const EnumInfo& enum_info(const Codec& c) { return *static_cast<const EnumInfo*>(c.info()); }
}  // namespace

std::string_view enum_word_at(const Codec& c, std::size_t index) {
  const auto& words = enum_info(c).spec.words;
  return index < words.size() ? words[index] : std::string_view{};
}

Result<std::size_t> enum_index_of(const Codec& c, std::string_view word) {
  const auto& words = enum_info(c).spec.words;
  const int index = find_word(words, word);
  if (index < 0) return decode_error(DecodeError{unknown_variant(word, words)});
  return static_cast<std::size_t>(index);
}

std::span<const std::string_view> enum_words_of(const Codec& c) { return enum_info(c).spec.words; }

}  // namespace kst::json::detail
