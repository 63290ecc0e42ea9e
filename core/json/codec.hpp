#pragma once
// The record codec machinery. Every C++ type that travels as JSON has a `Codec`: a kind and, for
// composite kinds, a small table of type-specific operations. Templates here only build those
// tables; reading, writing and every error text live in the .cpp files, so a record costs a few
// tiny instantiations and nothing more. See docs/json.md for how to describe a record.
//
// A type is described once, by a function found by argument-dependent lookup in the type's own
// namespace and called once, on first use:
//   records:       RecordSpec kst_record(const T*)   -> kst::json::record(...) / struct_variant(...)
//   enumerations:  EnumSpec   kst_enum(const E*)     -> kst::json::enumeration(...)
//   unions:        UnionSpec  kst_union(const U*)    -> external_union / tagged_union / untagged_union
//   anything else: CustomSpec<T> kst_custom(const T*) -> custom(read, write) (through a Value)

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/error.hpp"
#include "core/json/ordered_map.hpp"
#include "core/json/value.hpp"

namespace kst::json {

struct Codec {
  CodecKind kind;
  // The kind's table (OptionalInfo, SeqInfo, ... below); null for the scalar kinds.
  const void* (*info)();
};

// ---- Field presence ---------------------------------------------------------------------------

// Missing key required (the default for every non-optional field): "missing field `<key>`".
inline constexpr unsigned kRequired = 0;
// A missing key (or an array that ends before the field) gives the default: the struct's default
// member initializer, or the value given with FieldDesc::or_default. An explicit null still fails
// unless the field is a std::optional.
inline constexpr unsigned kDefaulted = 1u << 0;
// Writing: a std::optional field that holds nothing is left out instead of written as null.
inline constexpr unsigned kSkipIfNone = 1u << 1;
// Writing: the key is left out when the value equals the field's default.
inline constexpr unsigned kSkipIfDefault = 1u << 2;

// std::optional fields need no flag to be read: a missing key or null reads as nothing. In the
// array form they are required unless kDefaulted.

// ---- Tables ------------------------------------------------------------------------------------

// A check on the texts of a field's value (FieldDesc::checked): a text that `valid` refuses fails
// the read with `error` where that string ends. `error` must outlive the record's description
// (a string literal).
struct TextCheck {
  bool (*valid)(std::string_view) = nullptr;
  std::string_view error;
};

struct FieldInfo {
  std::string_view key;
  std::size_t offset = 0;  // of the member in its record
  const Codec* codec = nullptr;
  unsigned flags = 0;
  // The field's default: the member of a default-constructed record, or a value of or_default.
  const void* default_value = nullptr;
  bool custom_default = false;
  std::shared_ptr<const void> owned_default;  // keeps an or_default value alive
  bool (*equal)(const void*, const void*) = nullptr;
  void (*assign)(void* dst, const void* src) = nullptr;
  TextCheck check;  // none unless `valid` is set
  // A map field holding more entries fails as the first key past the cap is met, before its value
  // or anything after it is read (FieldDesc::at_most).
  std::size_t max_entries = SIZE_MAX;
};

struct RecordSpec {
  std::string_view name;  // "Hello", or "SyncFrame::Clip" for the data of a union variant
  bool struct_variant = false;
  bool refuse_unknown = false;
  std::vector<FieldInfo> fields;
  // Runs on every record read (from bytes or a value) once all its fields are in, so no reader
  // can hand out the record before its invariants hold.
  void (*after_read)(void* record) = nullptr;

  // Refuses keys that name no field: "unknown field `<key>`, expected ...".
  RecordSpec&& refuse_unknown_keys() && {
    refuse_unknown = true;
    return std::move(*this);
  }
  RecordSpec&& then(void (*fn)(void* record)) && {
    after_read = fn;
    return std::move(*this);
  }
};

struct RecordInfo {
  RecordSpec spec;
  std::string expecting;   // "struct Hello" / "struct variant SyncFrame::Clip"
  std::string positional;  // "struct Hello with 5 elements"
};

struct EnumSpec {
  std::string_view name;
  std::vector<std::string_view> words;  // in declaration order: word i is enumerator value i
};

struct EnumInfo {
  EnumSpec spec;
  std::size_t (*get)(const void*);
  void (*set)(void*, std::size_t);
};

enum class UnionForm : std::uint8_t {
  kExternal,  // "word" for a unit alternative, {"word": data} otherwise
  kInternal,  // {"<tag>": "word", fields of the alternative...}
  kUntagged,  // the alternative's own form; the first alternative that reads wins
};

struct AltInfo {
  std::string_view word;
  const Codec* codec = nullptr;  // null for a unit alternative (an empty struct or std::monostate)
};

struct UnionSpec {
  UnionForm form = UnionForm::kExternal;
  std::string_view name;
  std::string_view tag;  // kInternal only
  std::vector<AltInfo> alts;
  std::size_t offset = 0;  // of the std::variant member in the union type
  std::size_t (*index)(const void* variant) = nullptr;
  const void* (*get)(const void* variant) = nullptr;  // the held alternative
  void* (*emplace)(void* variant, std::size_t i) = nullptr;
};

struct UnionInfo {
  UnionSpec spec;
  std::string expecting;  // "internally tagged enum SyncFrame", "enum Backend"
};

struct OptionalInfo {
  const Codec* inner;
  const void* (*get)(const void*);  // null when empty
  void* (*emplace)(void*);
  void (*reset)(void*);
};

struct SeqInfo {
  const Codec* inner;
  std::size_t (*size)(const void*);
  const void* (*at)(const void*, std::size_t);
  void* (*push)(void*);
  void (*clear)(void*);
};

struct FixedArrayInfo {
  const Codec* inner;
  std::size_t length;
  void* (*at)(void*, std::size_t);
  const void* (*cat)(const void*, std::size_t);
};

struct TupleInfo {
  std::size_t count;
  const Codec* const* codecs;
  void* (*at)(void*, std::size_t);
  const void* (*cat)(const void*, std::size_t);
};

struct MapInfo {
  const Codec* inner;
  // Inserts the key and gives the fresh value slot. A repeated key replaces the earlier value,
  // here or, where `finish` is set, in `finish`.
  void* (*emplace)(void*, std::string&& key);
  void (*clear)(void*);
  void (*for_each)(const void* map, void* ctx, void (*fn)(void* ctx, std::string_view key, const void* value));
  // Called once after every entry was read (null when emplace settles repeats itself).
  void (*finish)(void*) = nullptr;
};

// A type whose JSON form its own functions give, by way of a parsed value. Reading from bytes
// parses the value first (depth-limited) and reports a failure where that value ended; the
// failure's text is the DecodeError text of the returned error, or its message.
template <class T>
struct CustomSpec {
  Status (*read)(const Value& v, T& out);
  Value (*write)(const T& in);
};
template <class T>
CustomSpec<T> custom(Status (*read)(const Value&, T&), Value (*write)(const T&)) {
  return CustomSpec<T>{read, write};
}

struct CustomInfo {
  const void* spec;
  Status (*read)(const void* spec, const Value& v, void* out);
  Value (*write)(const void* spec, const void* in);
};

// ---- Non-template entry points (core/json/*.cpp) -----------------------------------------------

// Reads one value of the codec's type from complete bytes into *out (a default-constructed object).
Status decode_bytes(std::string_view bytes, const Codec& codec, void* out);
// The same from a parsed value; errors carry no position.
Status decode_value(const Value& value, const Codec& codec, void* out);
// Appends the JSON of *in; a path that is not valid UTF-8 is written with U+FFFD replacements.
void encode(std::string& out, const Codec& codec, const void* in, bool pretty);
// As encode, but fails with "path contains invalid UTF-8 characters" (out is then unspecified).
Status encode_checked(std::string& out, const Codec& codec, const void* in, bool pretty);
// The value as a parsed JSON value (objects then have their keys in ascending byte order).
Value to_value(const Codec& codec, const void* in);

RecordInfo finish_record(RecordSpec spec);
UnionInfo finish_union(UnionSpec spec);

// ---- Building the tables -----------------------------------------------------------------------

template <class T>
inline constexpr bool kNoJsonForm = false;

// Specialised for every type that has a JSON form; the primary template only explains.
template <class T, class Enable>
struct CodecFor {
  static_assert(kNoJsonForm<T>,
                "this type has no JSON form: declare kst_record / kst_enum / kst_union / kst_custom for it in "
                "its own namespace, before its first use (include core/json/path.hpp for paths)");
  static constexpr CodecKind kKind = CodecKind::kValue;
};

namespace detail {

void kst_record() = delete;  // lets the unqualified calls below find descriptions by ADL only
void kst_enum() = delete;
void kst_union() = delete;
void kst_custom() = delete;

template <class T>
concept HasRecord = requires(const T* p) {
  { kst_record(p) } -> std::convertible_to<RecordSpec>;
};
template <class T>
concept HasEnum = std::is_enum_v<T> && requires(const T* p) {
  { kst_enum(p) } -> std::convertible_to<EnumSpec>;
};
template <class T>
concept HasUnion = requires(const T* p) {
  { kst_union(p) } -> std::convertible_to<UnionSpec>;
};
template <class T>
concept HasCustom = requires(const T* p) {
  { kst_custom(p) } -> std::convertible_to<CustomSpec<T>>;
};
template <class T>
concept Unit = std::is_same_v<T, std::monostate> ||(std::is_empty_v<T> && !HasRecord<T>);

// One default-constructed instance per record type: field defaults and member offsets.
template <class C>
const C& sample() {
  static const C s{};
  return s;
}

// Whether T's == can be instantiated: containers declare == for every element type, so look
// inside them.
template <class T>
    struct Comparable : std::bool_constant < requires(const T& x) {
  x == x;
} > {};
template <class T>
struct Comparable<std::optional<T>> : Comparable<T> {};
template <class T, class A>
struct Comparable<std::vector<T, A>> : Comparable<T> {};
template <class T, std::size_t N>
struct Comparable<std::array<T, N>> : Comparable<T> {};
template <class K, class V, class C, class A>
struct Comparable<std::map<K, V, C, A>> : std::bool_constant<Comparable<K>::value && Comparable<V>::value> {};
template <class A, class B>
struct Comparable<std::pair<A, B>> : std::bool_constant<Comparable<A>::value && Comparable<B>::value> {};
template <class T>
struct Comparable<OrderedMap<T>> : Comparable<T> {};
template <class... E>
struct Comparable<std::tuple<E...>> : std::bool_constant<(Comparable<E>::value && ...)> {};

// Equality for kSkipIfDefault; a type without == never counts as its default.
template <class T>
bool equal_as(const void* a, const void* b) {
  if constexpr (Comparable<T>::value) {
    return *static_cast<const T*>(a) == *static_cast<const T*>(b);
  } else {
    return false;
  }
}
template <class T>
void assign_as(void* dst, const void* src) {
  *static_cast<T*>(dst) = *static_cast<const T*>(src);
}

template <class T>
const void* info_of();

// The field types whose texts a TextCheck may vet: a string, or optionals, lists and arrays of them.
template <class T>
struct HoldsText : std::is_same<T, std::string> {};
template <class T>
struct HoldsText<std::optional<T>> : HoldsText<T> {};
template <class T, class A>
struct HoldsText<std::vector<T, A>> : HoldsText<T> {};
template <class T, std::size_t N>
struct HoldsText<std::array<T, N>> : HoldsText<T> {};

template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsMap<OrderedMap<T>> : std::true_type {};

// The table of `std::optional<T>` whose held value takes the codec `inner`: T's own, or another
// codec for the same C++ type (a machine word's).
template <class T, const Codec* inner>
const void* optional_info() {
  using O = std::optional<T>;
  static constexpr OptionalInfo kInfo{inner,
                                      [](const void* o) -> const void* {
                                        auto& x = *static_cast<const O*>(o);
                                        return x ? &*x : nullptr;
                                      },
                                      [](void* o) -> void* { return &static_cast<O*>(o)->emplace(); },
                                      [](void* o) { static_cast<O*>(o)->reset(); }};
  return &kInfo;
}

inline constexpr Codec kUsizeCodec{CodecKind::kUsize, nullptr};
inline constexpr Codec kOptionalUsizeCodec{CodecKind::kOptional, &optional_info<std::size_t, &kUsizeCodec>};

}  // namespace detail

template <class T>
inline constexpr Codec kCodec{CodecFor<T>::kKind, &detail::info_of<T>};

template <class T>
constexpr const Codec& codec_of() {
  return kCodec<T>;
}

// A field of a record: its JSON key, its member, its presence flags.
template <class T>
struct FieldDesc {
  FieldInfo info;

  // The value a missing key gives (implies kDefaulted), in place of the member initializer.
  FieldDesc&& or_default(T value) && {
    auto owned = std::make_shared<const T>(std::move(value));
    info.default_value = owned.get();
    info.owned_default = std::move(owned);
    info.custom_default = true;
    info.flags |= kDefaulted;
    return std::move(*this);
  }
  // Every text of the value (the string, or each string of a list) must pass `valid`; the first
  // that does not fails the read with `error`, at the end of that string when read from bytes
  // (before anything after it is read). Writing is unchanged.
  FieldDesc&& checked(bool (*valid)(std::string_view), std::string_view error) && {
    static_assert(detail::HoldsText<T>::value, "checked() applies to string fields and lists of strings");
    info.check = TextCheck{valid, error};
    return std::move(*this);
  }
  // A map that holds more than `n` entries fails the read with "invalid length <n+1>, expected a map
  // of at most <n> entries" as its (n+1)th key is met: nothing past the cap is read.
  FieldDesc&& at_most(std::size_t n) && {
    static_assert(detail::IsMap<T>::value, "at_most() applies to map fields");
    info.max_entries = n;
    return std::move(*this);
  }
  // The field is a machine word: read and written as a u64, named "usize" in the reader's texts.
  FieldDesc&& machine_word() && {
    static_assert(std::is_same_v<T, std::size_t> || std::is_same_v<T, std::optional<std::size_t>>,
                  "machine_word() applies to std::size_t fields and optionals of them");
    info.codec = std::is_same_v<T, std::size_t> ? &detail::kUsizeCodec : &detail::kOptionalUsizeCodec;
    return std::move(*this);
  }
  operator FieldInfo() && { return std::move(info); }  // NOLINT: implicit by design
};

template <class C, class T>
FieldDesc<T> field(std::string_view key, T C::*member, unsigned flags = kRequired) {
  const C& s = detail::sample<C>();
  const auto* base = reinterpret_cast<const unsigned char*>(&s);
  const auto* at = reinterpret_cast<const unsigned char*>(&(s.*member));
  FieldDesc<T> d;
  d.info.key = key;
  d.info.offset = static_cast<std::size_t>(at - base);
  d.info.codec = &codec_of<T>();
  d.info.flags = flags;
  d.info.default_value = &(s.*member);
  d.info.equal = &detail::equal_as<T>;
  d.info.assign = &detail::assign_as<T>;
  return d;
}

// A record: "struct <name>" in texts.
template <class... F>
RecordSpec record(std::string_view name, F&&... fields) {
  RecordSpec r;
  r.name = name;
  r.fields.reserve(sizeof...(F));
  (r.fields.push_back(FieldInfo(std::forward<F>(fields))), ...);
  return r;
}

// The data of a union variant: "struct variant <name>" in texts, e.g. name "SyncFrame::Clip".
template <class... F>
RecordSpec struct_variant(std::string_view name, F&&... fields) {
  RecordSpec r = record(name, std::forward<F>(fields)...);
  r.struct_variant = true;
  return r;
}

// The words of a data-free enumeration, word i for the enumerator of value i.
template <class... W>
EnumSpec enumeration(std::string_view name, W... words) {
  return EnumSpec{name, {std::string_view(words)...}};
}

namespace detail {

template <class V>
struct VariantOps;
template <class... A>
struct VariantOps<std::variant<A...>> {
  using V = std::variant<A...>;
  static std::size_t index(const void* v) { return static_cast<const V*>(v)->index(); }
  static const void* get(const void* v) {
    return std::visit([](const auto& alt) -> const void* { return &alt; }, *static_cast<const V*>(v));
  }
  template <std::size_t... I>
  static void* emplace_impl(void* v, std::size_t i, std::index_sequence<I...>) {
    void* out = nullptr;
    ((i == I ? (out = &static_cast<V*>(v)->template emplace<I>(), 0) : 0), ...);
    return out;
  }
  static void* emplace(void* v, std::size_t i) { return emplace_impl(v, i, std::index_sequence_for<A...>{}); }
  template <class T>
  static const Codec* alt_codec() {
    if constexpr (Unit<T>) {
      return nullptr;
    } else {
      return &codec_of<T>();
    }
  }
};

template <class U, class... A, class... W>
UnionSpec make_union(UnionForm form, std::variant<A...> U::*member, std::string_view name, std::string_view tag,
                     W... words) {
  static_assert(sizeof...(A) == sizeof...(W), "one word per alternative of the variant, in order");
  using Ops = VariantOps<std::variant<A...>>;
  const U& s = sample<U>();
  UnionSpec u;
  u.form = form;
  u.name = name;
  u.tag = tag;
  u.offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&(s.*member)) -
                                      reinterpret_cast<const unsigned char*>(&s));
  u.alts = {AltInfo{std::string_view(words), Ops::template alt_codec<A>()}...};
  u.index = &Ops::index;
  u.get = &Ops::get;
  u.emplace = &Ops::emplace;
  return u;
}

}  // namespace detail

// A data-carrying enumeration: unit alternatives as "word", the others as {"word": data}.
template <class U, class... A, class... W>
UnionSpec external_union(std::variant<A...> U::*member, std::string_view name, W... words) {
  return detail::make_union(UnionForm::kExternal, member, name, {}, words...);
}
// An internally tagged union: {"<tag>": "word", ...fields of the alternative's record}.
template <class U, class... A, class... W>
UnionSpec tagged_union(std::variant<A...> U::*member, std::string_view name, std::string_view tag, W... words) {
  return detail::make_union(UnionForm::kInternal, member, name, tag, words...);
}
// An untagged union: each alternative's own form, tried in order ("data did not match any variant
// of untagged enum <name>"). The words are not written; they name the alternatives in logs only.
template <class U, class... A, class... W>
UnionSpec untagged_union(std::variant<A...> U::*member, std::string_view name, W... words) {
  return detail::make_union(UnionForm::kUntagged, member, name, {}, words...);
}

// ---- CodecFor specialisations ------------------------------------------------------------------

template <>
struct CodecFor<std::string> {
  static constexpr CodecKind kKind = CodecKind::kString;
};
template <>
struct CodecFor<bool> {
  static constexpr CodecKind kKind = CodecKind::kBool;
};
template <>
struct CodecFor<float> {
  static constexpr CodecKind kKind = CodecKind::kF32;
};
template <>
struct CodecFor<double> {
  static constexpr CodecKind kKind = CodecKind::kF64;
};
template <>
struct CodecFor<Value> {
  static constexpr CodecKind kKind = CodecKind::kValue;
};

namespace detail {
template <class T>
constexpr CodecKind integer_kind() {
  if constexpr (std::is_unsigned_v<T>) {
    return sizeof(T) == 1   ? CodecKind::kU8
           : sizeof(T) == 2 ? CodecKind::kU16
           : sizeof(T) == 4 ? CodecKind::kU32
                            : CodecKind::kU64;
  } else {
    return sizeof(T) == 1   ? CodecKind::kI8
           : sizeof(T) == 2 ? CodecKind::kI16
           : sizeof(T) == 4 ? CodecKind::kI32
                            : CodecKind::kI64;
  }
}
template <class T>
concept Integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
    !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>;
}  // namespace detail

template <detail::Integer T>
struct CodecFor<T> {
  static constexpr CodecKind kKind = detail::integer_kind<T>();
};

template <class T>
struct CodecFor<std::optional<T>> {
  static constexpr CodecKind kKind = CodecKind::kOptional;
  static const void* info() { return detail::optional_info<T, &kCodec<T>>(); }
};

template <class T>
struct CodecFor<std::vector<T>> {
  static constexpr CodecKind kKind = CodecKind::kSeq;
  static const void* info() {
    using V = std::vector<T>;
    static constexpr SeqInfo kInfo{
        &codec_of<T>(), [](const void* v) { return static_cast<const V*>(v)->size(); },
        [](const void* v, std::size_t i) -> const void* { return &(*static_cast<const V*>(v))[i]; },
        [](void* v) -> void* { return &static_cast<V*>(v)->emplace_back(); },
        [](void* v) { static_cast<V*>(v)->clear(); }};
    return &kInfo;
  }
};

template <class T, std::size_t N>
struct CodecFor<std::array<T, N>> {
  static constexpr CodecKind kKind = CodecKind::kFixedArray;
  static const void* info() {
    using A = std::array<T, N>;
    static constexpr FixedArrayInfo kInfo{
        &codec_of<T>(), N, [](void* a, std::size_t i) -> void* { return &(*static_cast<A*>(a))[i]; },
        [](const void* a, std::size_t i) -> const void* { return &(*static_cast<const A*>(a))[i]; }};
    return &kInfo;
  }
};

namespace detail {
template <class Tup, std::size_t... I>
void* tuple_at(void* t, std::size_t i, std::index_sequence<I...>) {
  void* out = nullptr;
  ((i == I ? (out = &std::get<I>(*static_cast<Tup*>(t)), 0) : 0), ...);
  return out;
}
template <class Tup, class... E>
struct TupleOps {
  static constexpr const Codec* kCodecs[] = {&codec_of<E>()...};
  static void* at(void* t, std::size_t i) { return tuple_at<Tup>(t, i, std::index_sequence_for<E...>{}); }
  static const void* cat(const void* t, std::size_t i) { return at(const_cast<void*>(t), i); }
  static const void* info() {
    static constexpr TupleInfo kInfo{sizeof...(E), kCodecs, &at, &cat};
    return &kInfo;
  }
};
}  // namespace detail

template <class A, class B>
struct CodecFor<std::pair<A, B>> {
  static constexpr CodecKind kKind = CodecKind::kTuple;
  static const void* info() { return detail::TupleOps<std::pair<A, B>, A, B>::info(); }
};
template <class... E>
struct CodecFor<std::tuple<E...>> {
  static constexpr CodecKind kKind = CodecKind::kTuple;
  static const void* info() { return detail::TupleOps<std::tuple<E...>, E...>::info(); }
};

template <class T, class Cmp, class Alloc>
struct CodecFor<std::map<std::string, T, Cmp, Alloc>> {
  static constexpr CodecKind kKind = CodecKind::kMap;
  static const void* info() {
    using M = std::map<std::string, T, Cmp, Alloc>;
    static constexpr MapInfo kInfo{&codec_of<T>(),
                                   [](void* m, std::string&& key) -> void* {
                                     auto& slot = (*static_cast<M*>(m))[std::move(key)];
                                     slot = T{};
                                     return &slot;
                                   },
                                   [](void* m) { static_cast<M*>(m)->clear(); },
                                   [](const void* m, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
                                     for (auto& [k, v] : *static_cast<const M*>(m)) fn(ctx, k, &v);
                                   },
                                   nullptr};
    return &kInfo;
  }
};

template <class T>
struct CodecFor<OrderedMap<T>> {
  static constexpr CodecKind kKind = CodecKind::kMap;
  static const void* info() {
    using M = OrderedMap<T>;
    static constexpr MapInfo kInfo{&codec_of<T>(),
                                   [](void* m, std::string&& key) -> void* {
                                     return &static_cast<M*>(m)->entries.emplace_back(std::move(key), T{}).second;
                                   },
                                   [](void* m) { static_cast<M*>(m)->entries.clear(); },
                                   [](const void* m, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
                                     for (auto& [k, v] : static_cast<const M*>(m)->entries) fn(ctx, k, &v);
                                   },
                                   [](void* m) { ordered_map_settle(*static_cast<M*>(m)); }};
    return &kInfo;
  }
};

template <detail::HasRecord T>
struct CodecFor<T> {
  static constexpr CodecKind kKind = CodecKind::kRecord;
  static const void* info() {
    using detail::kst_record;
    static const RecordInfo kInfo = finish_record(kst_record(static_cast<const T*>(nullptr)));
    return &kInfo;
  }
};

template <detail::HasEnum T>
struct CodecFor<T> {
  static constexpr CodecKind kKind = CodecKind::kEnum;
  static const void* info() {
    using detail::kst_enum;
    using U = std::underlying_type_t<T>;
    static const EnumInfo kInfo{
        kst_enum(static_cast<const T*>(nullptr)),
        [](const void* e) { return static_cast<std::size_t>(static_cast<U>(*static_cast<const T*>(e))); },
        [](void* e, std::size_t i) { *static_cast<T*>(e) = static_cast<T>(static_cast<U>(i)); }};
    return &kInfo;
  }
};

template <detail::HasUnion T>
struct CodecFor<T> {
  static constexpr CodecKind kKind = CodecKind::kUnion;
  static const void* info() {
    using detail::kst_union;
    static const UnionInfo kInfo = finish_union(kst_union(static_cast<const T*>(nullptr)));
    return &kInfo;
  }
};

template <detail::HasCustom T>
struct CodecFor<T> {
  static constexpr CodecKind kKind = CodecKind::kCustom;
  static const void* info() {
    using detail::kst_custom;
    static const CustomSpec<T> kSpec = kst_custom(static_cast<const T*>(nullptr));
    static const CustomInfo kInfo{&kSpec,
                                  [](const void* spec, const Value& v, void* out) {
                                    return static_cast<const CustomSpec<T>*>(spec)->read(v, *static_cast<T*>(out));
                                  },
                                  [](const void* spec, const void* in) {
                                    return static_cast<const CustomSpec<T>*>(spec)->write(*static_cast<const T*>(in));
                                  }};
    return &kInfo;
  }
};

namespace detail {
template <class T>
concept HasInfo = requires {
  CodecFor<T>::info();
};
template <class T>
const void* info_of() {
  if constexpr (HasInfo<T>) {
    return CodecFor<T>::info();
  } else {
    return nullptr;
  }
}
}  // namespace detail

}  // namespace kst::json
