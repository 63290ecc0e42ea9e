#pragma once
// Internal to core/json: helpers shared by the readers and writers of codec tables.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::json::detail {

inline void* at_offset(void* base, std::size_t off) { return static_cast<unsigned char*>(base) + off; }
inline const void* at_offset(const void* base, std::size_t off) {
  return static_cast<const unsigned char*>(base) + off;
}

template <class I>
const I& info(const Codec& c) {
  return *static_cast<const I*>(c.info());
}

// Stores an integer that is known to fit the kind.
void store_integer(CodecKind k, void* out, std::uint64_t u, std::int64_t i, bool is_negative);

// Checks an unsigned / negative integer against the kind's range; on failure gives the message.
bool integer_fits(CodecKind k, bool negative, std::uint64_t u, std::int64_t i);

// Stores a double into an f32 or f64 field.
void store_float(CodecKind k, void* out, double v);

// The index of the field whose key is `key`, or -1; `hint` is tried first (keys usually come in
// declaration order).
int find_field(const RecordInfo& r, std::string_view key, std::size_t hint);

// The index of the word, or -1.
int find_word(std::span<const std::string_view> words, std::string_view w);

// A missing key (or a short array) settles the field: true when it takes its default (or, for
// an optional field in the object form, stays empty); false when it is required.
bool settle_missing(const FieldInfo& f, void* field, bool array_form);

// The words of a union's alternatives and the keys of a record, for error texts.
std::vector<std::string_view> record_keys(const RecordInfo& r);
std::vector<std::string_view> union_words(const UnionInfo& u);

}  // namespace kst::json::detail
