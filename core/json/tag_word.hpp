#pragma once
// Reading the tag word of an internally tagged union on its own: the tag's value is decoded as the
// only key of an object against a union whose alternatives carry no data, so a word that is not a
// string or names no variant fails with the union's own texts.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace kst::json {

// TagUnion: a tagged_union whose tag key is `key` and whose alternatives are all unit structs.
template <class TagUnion>
Result<std::size_t> tag_word_visit(const Value& tag, std::string_view key) {
  Object holder;
  holder.set(std::string(key), tag);
  KST_TRY(auto u, record_decode_value<TagUnion>(Value(std::move(holder))));
  return u.value.index();
}

}  // namespace kst::json
