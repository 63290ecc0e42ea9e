/*
 * Type-independent helpers behind the codec tables. They build the texts for records and unions
 * once, check and store numbers through untyped pointers, look up fields and words by name, and
 * decide what a missing field means. The CodecKind passed along is all that tells a store which
 * C++ type lies behind its pointer, so it must match the object.
 */
#include "core/json/codec.hpp"

#include <algorithm>
#include <cstring>

#include "core/json/codec_support.hpp"

namespace kst::json {

RecordInfo finish_record(RecordSpec spec) {
  RecordInfo r;
  r.expecting = std::string(spec.struct_variant ? "struct variant " : "struct ") + std::string(spec.name);
  r.positional = r.expecting + " with " + std::to_string(spec.fields.size()) +
                 (spec.fields.size() == 1 ? " element" : " elements");
  // Moved last, because the texts above still read the name and the field count from spec.
  r.spec = std::move(spec);
  return r;
}

UnionInfo finish_union(UnionSpec spec) {
  UnionInfo u;
  switch (spec.form) {
    case UnionForm::kInternal:
      u.expecting = "internally tagged enum " + std::string(spec.name);
      break;
    case UnionForm::kExternal:
      u.expecting = "enum " + std::string(spec.name);
      break;
    case UnionForm::kUntagged:
      u.expecting = "untagged enum " + std::string(spec.name);
      break;
  }
  u.spec = std::move(spec);
  return u;
}

namespace detail {

// Lets kUsize share the range check of kU64 and store u without narrowing.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "usize fields take the range of u64");

std::vector<std::size_t> ordered_map_key_order(std::size_t n, void* ctx, std::string_view (*key)(void*, std::size_t)) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Only indices are sorted, and stably, so repeated keys stay in their original order: keys b, a,
  // b give 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(ctx, a) < key(ctx, b); });
  return order;
}

void store_integer(CodecKind k, void* out, std::uint64_t u, std::int64_t i, bool negative) {
  // A negative number is taken from i, any other from u. The casts below narrow without a check
  // (300 stored as kU8 becomes 44), so integer_fits has to hold first.
  const std::int64_t s = negative ? i : static_cast<std::int64_t>(u);
  switch (k) {
    case CodecKind::kU8:
      *static_cast<std::uint8_t*>(out) = static_cast<std::uint8_t>(u);
      break;
    case CodecKind::kU16:
      *static_cast<std::uint16_t*>(out) = static_cast<std::uint16_t>(u);
      break;
    case CodecKind::kU32:
      *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(u);
      break;
    case CodecKind::kU64:
      *static_cast<std::uint64_t*>(out) = u;
      break;
    case CodecKind::kUsize:
      *static_cast<std::size_t*>(out) = u;
      break;
    case CodecKind::kI8:
      *static_cast<std::int8_t*>(out) = static_cast<std::int8_t>(s);
      break;
    case CodecKind::kI16:
      *static_cast<std::int16_t*>(out) = static_cast<std::int16_t>(s);
      break;
    case CodecKind::kI32:
      *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(s);
      break;
    case CodecKind::kI64:
      *static_cast<std::int64_t*>(out) = s;
      break;
    default:
      break;
  }
}

bool integer_fits(CodecKind k, bool negative, std::uint64_t u, std::int64_t i) {
  switch (k) {
    case CodecKind::kU8:
      return !negative && u <= UINT8_MAX;
    case CodecKind::kU16:
      return !negative && u <= UINT16_MAX;
    case CodecKind::kU32:
      return !negative && u <= UINT32_MAX;
    case CodecKind::kU64:
    case CodecKind::kUsize:
      return !negative;
    case CodecKind::kI8:
      // For kI8, -128 and 127 fit while -129 and 128 do not; the sign decides which of i and u is
      // compared.
      return negative ? i >= INT8_MIN : u <= INT8_MAX;
    case CodecKind::kI16:
      return negative ? i >= INT16_MIN : u <= INT16_MAX;
    case CodecKind::kI32:
      return negative ? i >= INT32_MIN : u <= INT32_MAX;
    case CodecKind::kI64:
      // A negative i is within range by its type, so only u needs a bound.
      return negative || u <= static_cast<std::uint64_t>(INT64_MAX);
    default:
      return false;
  }
}

void store_float(CodecKind k, void* out, double v) {
  if (k == CodecKind::kF32) {
    *static_cast<float*>(out) = static_cast<float>(v);
  } else {
    *static_cast<double*>(out) = v;
  }
}

int find_field(const RecordInfo& r, std::string_view key, std::size_t hint) {
  const auto& fs = r.spec.fields;
  // A right hint saves the scan; a wrong one, or one past the end, only costs it.
  if (hint < fs.size() && fs[hint].key == key) return static_cast<int>(hint);
  for (std::size_t k = 0; k < fs.size(); ++k)
    if (fs[k].key.size() == key.size() && fs[k].key == key) return static_cast<int>(k);
  return -1;
}

int find_word(std::span<const std::string_view> words, std::string_view w) {
  for (std::size_t k = 0; k < words.size(); ++k)
    if (words[k] == w) return static_cast<int>(k);
  return -1;
}

// Returns true when the read may go on without the field, false when its absence is an error.
bool settle_missing(const FieldInfo& f, void* field, bool array_form) {
  if (f.flags & kDefaulted) {
    // Only an or_default value has to be copied in; a default from the member initializer is
    // already present in a default-constructed record.
    if (f.custom_default) f.assign(field, f.default_value);
    return true;
  }
  // A missing key leaves an optional empty, but an array that ends early is refused even for an
  // optional unless it is kDefaulted.
  return !array_form && f.codec->kind == CodecKind::kOptional;
}

std::vector<std::string_view> record_keys(const RecordInfo& r) {
  std::vector<std::string_view> keys;
  keys.reserve(r.spec.fields.size());
  for (auto& f : r.spec.fields) keys.push_back(f.key);
  return keys;
}

std::vector<std::string_view> union_words(const UnionInfo& u) {
  std::vector<std::string_view> words;
  words.reserve(u.spec.alts.size());
  for (auto& a : u.spec.alts) words.push_back(a.word);
  return words;
}

}  // namespace detail
}  // namespace kst::json
