// Reading a codec's value straight from bytes: one pass, no intermediate document, except for the
// two places that must look ahead (the tag of an internally tagged union, which may stand after
// the other keys, and untagged unions, which try each alternative on a parsed value).

#include <filesystem>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/codec_support.hpp"
#include "core/json/describe.hpp"
#include "core/json/reader.hpp"

namespace kst::json {
namespace {

using detail::at_offset;
using detail::info;
using detail::Reader;
namespace text = detail::text;

// Set of seen fields without an allocation for records of up to 256 fields.
class SeenSet {
 public:
  // Indices below 256 live in the four inline words; a larger record gets one heap word per 64
  // fields, rounded up. For 300 fields that is (300 + 63) / 64 = 5 words, while 256 fields still
  // fit inline.
  explicit SeenSet(std::size_t n) {
    if (n > kInline * 64) heap_.assign((n + 63) / 64, 0);
  }
  // Both accessors index the words unchecked, so i must be below the n given to the constructor.
  // Field 70, for example, is bit 6 of word 1.
  bool test(std::size_t i) const { return (words()[i / 64] >> (i % 64)) & 1; }
  void set(std::size_t i) { words()[i / 64] |= std::uint64_t{1} << (i % 64); }

 private:
  static constexpr std::size_t kInline = 4;
  // An empty heap_ is what marks the inline case, so no separate flag has to be kept in step.
  std::uint64_t* words() { return heap_.empty() ? inline_ : heap_.data(); }
  const std::uint64_t* words() const { return heap_.empty() ? inline_ : heap_.data(); }
  std::uint64_t inline_[kInline] = {};
  std::vector<std::uint64_t> heap_;
};

// Recursive descent over a codec table: read_as picks the method for a codec's kind, and that
// method calls read again for inner codecs, writing directly into the caller's object. All methods
// return false once the reader has failed, and callers must then stop. A failed read can leave the
// target partly filled.
class ByteDecoder {
 public:
  explicit ByteDecoder(Reader& r) : r_(r) {}

  // Passes an empty skip key, so the skipping of a tag applies to the variant's own record and
  // never to values nested in it.
  bool read(const Codec& c, void* out) { return read_as(c, out, {}); }

 private:
  // `skip_key`: the tag key of an internally tagged union, which the variant's record ignores.
  bool read_as(const Codec& c, void* out, std::string_view skip_key);
  bool read_string_like(std::string_view expected, std::string* out, std::filesystem::path* path);
  bool read_bool(bool* out);
  bool read_number(CodecKind k, void* out);
  bool read_optional(const OptionalInfo& o, void* out);
  bool read_seq(const SeqInfo& s, void* out);
  bool read_fixed(const FixedArrayInfo& a, void* out);
  bool read_tuple(const TupleInfo& t, void* out);
  template <class CodecAt, class SlotAt>
  bool read_exact(std::size_t count, const std::string& expected, CodecAt codec_at, SlotAt slot_at);
  bool read_map(const MapInfo& m, void* out);
  bool read_record(const RecordInfo& rec, void* out, std::string_view skip_key);
  bool record_map(const RecordInfo& rec, void* out, std::string_view skip_key);
  bool record_seq(const RecordInfo& rec, void* out, std::size_t* consumed = nullptr);
  bool read_unit();
  bool read_word(std::span<const std::string_view> words, int& index);
  // The rest of a one-key object `{"word": value}` whose `{` is next: the word's index among
  // `words`, then `read_value(index)` for the value, then the closing brace.
  template <class ReadValue>
  bool read_one_key_object(std::span<const std::string_view> words, int& index, ReadValue read_value);
  bool read_enum(const EnumInfo& e, void* out);
  bool read_external(const UnionInfo& u, void* variant);
  bool read_internal(const UnionInfo& u, void* variant);
  bool read_untagged(const UnionInfo& u, void* variant);
  bool read_alt_data(const AltInfo& alt, void* slot);
  // A field's value, with the field's text check in force for the strings it holds.
  bool read_field(const FieldInfo& f, void* field);

  // Closes a container whose reading failed: a failure without position gets the place where
  // the container's end would have been consumed.
  bool fail_in_seq() {
    // Only the innermost container that sees an unpositioned failure places it; the outer
    // containers find it positioned and pass it on unchanged. The result is always false, so
    // callers can return it directly.
    if (!r_.positioned()) {
      r_.end_seq_effects();
      r_.fix_position();
    }
    return false;
  }
  bool fail_in_map() {
    if (!r_.positioned()) {
      r_.end_map_effects();
      r_.fix_position();
    }
    return false;
  }

  // Borrowed from the caller, which must keep the reader alive as long as the decoder.
  Reader& r_;
  // The check of the field being read (only string fields and lists of strings carry one).
  const TextCheck* check_ = nullptr;
  // The entry cap of the map field being read; taken (and reset) by the map itself, so maps
  // nested inside it are not capped.
  std::size_t max_entries_ = SIZE_MAX;
};

// Installs the field's check and entry cap for the duration of one value, then puts the outer ones
// back, on failure too. Without the restore, a nested record's last field would decide the check
// for whatever its parent reads next. The check stays set through optionals and lists, which is
// how it reaches the strings inside them.
bool ByteDecoder::read_field(const FieldInfo& f, void* field) {
  const TextCheck* outer = check_;
  const std::size_t outer_cap = max_entries_;
  check_ = f.check.valid ? &f.check : nullptr;
  max_entries_ = f.max_entries;
  const bool ok = read(*f.codec, field);
  check_ = outer;
  max_entries_ = outer_cap;
  return ok;
}

// `out` must point to an object of the C++ type that the codec describes, since each case casts it
// without a check. Only the record case makes use of skip_key.
bool ByteDecoder::read_as(const Codec& c, void* out, std::string_view skip_key) {
  switch (c.kind) {
    case CodecKind::kString:
      return read_string_like("a string", static_cast<std::string*>(out), nullptr);
    case CodecKind::kPath:
      return read_string_like("path string", nullptr, static_cast<std::filesystem::path*>(out));
    case CodecKind::kBool:
      return read_bool(static_cast<bool*>(out));
    case CodecKind::kU8:
    case CodecKind::kU16:
    case CodecKind::kU32:
    case CodecKind::kU64:
    case CodecKind::kUsize:
    case CodecKind::kI8:
    case CodecKind::kI16:
    case CodecKind::kI32:
    case CodecKind::kI64:
    case CodecKind::kF32:
    case CodecKind::kF64:
      return read_number(c.kind, out);
    case CodecKind::kValue:
      return r_.any(static_cast<Value*>(out));
    case CodecKind::kOptional:
      return read_optional(info<OptionalInfo>(c), out);
    case CodecKind::kSeq:
      return read_seq(info<SeqInfo>(c), out);
    case CodecKind::kFixedArray:
      return read_fixed(info<FixedArrayInfo>(c), out);
    case CodecKind::kTuple:
      return read_tuple(info<TupleInfo>(c), out);
    case CodecKind::kMap:
      return read_map(info<MapInfo>(c), out);
    case CodecKind::kRecord:
      return read_record(info<RecordInfo>(c), out, skip_key);
    case CodecKind::kEnum:
      return read_enum(info<EnumInfo>(c), out);
    // The type's own function works on a parsed Value, so the whole value is consumed before it
    // runs. An error from it therefore gets the position just after the value. If the error is a
    // decode error its bare text is taken, otherwise the status message.
    case CodecKind::kCustom: {
      const auto& ci = info<CustomInfo>(c);
      Value v;
      if (!r_.any(&v)) return false;
      Status st = ci.read(ci.spec, v, out);
      if (st.ok()) return true;
      const DecodeError* e = decode_error_of(st.error());
      r_.fail_custom(e ? e->text : st.error().message());
      r_.fix_position();
      return false;
    }
    case CodecKind::kUnion: {
      const auto& u = info<UnionInfo>(c);
      // The variant may sit inside a larger object, so the union's methods get the address of the
      // variant itself and not of `out`.
      void* variant = at_offset(out, u.spec.offset);
      switch (u.spec.form) {
        case UnionForm::kExternal:
          return read_external(u, variant);
        case UnionForm::kInternal:
          return read_internal(u, variant);
        case UnionForm::kUntagged:
          return read_untagged(u, variant);
      }
    }
  }
  return false;
}

// Exactly one of `out` and `path` is non-null and selects the target. `expected` is only the
// wording for a value of another type.
bool ByteDecoder::read_string_like(std::string_view expected, std::string* out, std::filesystem::path* path) {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  if (c != '"') return r_.invalid_type(expected);
  r_.eat();
  std::string_view s;
  if (!r_.string(s)) return false;
  // The check sees the string after it has been read, and nothing is stored when it fails, so the
  // target keeps its earlier content.
  if (check_ && !check_->valid(s)) {
    r_.fail_custom(std::string(check_->error));
    r_.fix_position();
    return false;
  }
  // A JSON string can carry a NUL through an escape, but system calls end a path at the first one,
  // so such a path would name a different file than the text says.
  if (path && s.find('\0') != std::string_view::npos) {
    r_.fail_custom(std::string(detail::kPathNulText));
    r_.fix_position();
    return false;
  }
  if (out) {
    out->assign(s);
  } else {
    *path = std::filesystem::path(std::string(s));
  }
  return true;
}

bool ByteDecoder::read_bool(bool* out) {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  // The first letter decides the value and ident then matches the rest of the word. The result is
  // stored before that match, so it means something only when the method returns true.
  if (c == 't') {
    r_.eat();
    *out = true;
    return r_.ident("rue");
  }
  if (c == 'f') {
    r_.eat();
    *out = false;
    return r_.ident("alse");
  }
  return r_.invalid_type("a boolean");
}

bool ByteDecoder::read_number(CodecKind k, void* out) {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  const std::string_view width = detail::width_word(static_cast<int>(k));
  // Only a minus sign or a digit can start a JSON number; other input is reported as a wrong type,
  // before the number lexer runs.
  if (c != '-' && !(c >= '0' && c <= '9')) return r_.invalid_type(width);
  detail::LexNumber n;
  if (!r_.number(n)) return false;
  // Float fields take each of the three lexed forms, so 3 and -3 are as good as 3.5 and are
  // converted to double first.
  if (k == CodecKind::kF32 || k == CodecKind::kF64) {
    const double v = n.kind == detail::LexNumber::Kind::kU64   ? static_cast<double>(n.u)
                     : n.kind == detail::LexNumber::Kind::kI64 ? static_cast<double>(n.i)
                                                               : n.f;
    detail::store_float(k, out, v);
    return true;
  }
  // An integer field refuses a number lexed as a float instead of truncating it: 1.5 is a type
  // error, not 1.
  if (n.kind == detail::LexNumber::Kind::kF64) {
    r_.fail_custom(detail::invalid_type(detail::found_float(n.f), width));
    r_.fix_position();
    return false;
  }
  // The lexer's signed form is taken as the mark of a negative number, which decides whether n.i
  // or n.u holds the value for the range check, the message and the store.
  const bool negative = n.kind == detail::LexNumber::Kind::kI64;
  // The range must be checked before store_integer, which relies on a value that fits. For a u8
  // field, 300 and -1 both stop here with an invalid value error.
  if (!detail::integer_fits(k, negative, n.u, n.i)) {
    r_.fail_custom(detail::invalid_value(negative ? detail::found_integer(n.i) : detail::found_integer(n.u), width));
    r_.fix_position();
    return false;
  }
  detail::store_integer(k, out, n.u, n.i, negative);
  return true;
}

bool ByteDecoder::read_optional(const OptionalInfo& o, void* out) {
  // No JSON value other than null starts with 'n', so one character is enough to choose. For an
  // optional inside an optional, null therefore empties the outer one.
  if (r_.skip_ws() == 'n') {
    r_.eat();
    o.reset(out);
    return r_.ident("ull");
  }
  // The inner value is created first and then read in place, so after a failure the optional can
  // be left holding a partly read value.
  return read(*o.inner, o.emplace(out));
}

bool ByteDecoder::read_seq(const SeqInfo& s, void* out) {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  if (c != '[') return r_.invalid_type("a sequence");
  // Nesting depth is claimed before the bracket is consumed, which bounds the recursion on deeply
  // nested input. The matching leave() below runs whether or not the elements were read.
  if (!r_.enter()) return false;
  r_.eat();
  // Earlier elements are dropped, so reading into a list that already has content, such as a
  // default, replaces it rather than appending.
  s.clear(out);
  bool first = true;
  bool ok = true;
  for (;;) {
    // next_element gives a positive result when an element follows, 0 at the end of the array and
    // a negative one when the reader has failed.
    const int k = r_.next_element(first);
    if (k <= 0) {
      ok = k == 0;
      break;
    }
    // The slot is filled completely before the next push, which matters because growing a vector
    // moves its elements.
    if (!read(*s.inner, s.push(out))) {
      ok = false;
      break;
    }
  }
  r_.leave();
  if (!ok) return fail_in_seq();
  return r_.end_seq();
}

// An array of exactly `count` elements; element i is read with codec_at(i) into slot_at(i).
template <class CodecAt, class SlotAt>
bool ByteDecoder::read_exact(std::size_t count, const std::string& expected, CodecAt codec_at, SlotAt slot_at) {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  if (c != '[') return r_.invalid_type(expected);
  if (!r_.enter()) return false;
  r_.eat();
  bool first = true;
  bool ok = true;
  for (std::size_t i = 0; i < count; ++i) {
    const int k = r_.next_element(first);
    // The array ended early. With count 3 and input [1, 2], the end is met at i = 2, so the
    // message reports length 2. Surplus elements are not looked at in this loop; they are left for
    // end_seq to meet.
    if (k == 0) r_.fail_custom(detail::invalid_length(i, expected));
    if (k <= 0 || !read(codec_at(i), slot_at(i))) {
      ok = false;
      break;
    }
  }
  r_.leave();
  if (!ok) return fail_in_seq();
  return r_.end_seq();
}

bool ByteDecoder::read_fixed(const FixedArrayInfo& a, void* out) {
  return read_exact(
      a.length, "an array of length " + std::to_string(a.length), [&](std::size_t) -> const Codec& { return *a.inner; },
      [&](std::size_t i) { return a.at(out, i); });
}

bool ByteDecoder::read_tuple(const TupleInfo& t, void* out) {
  return read_exact(
      t.count, "a tuple of size " + std::to_string(t.count),
      [&](std::size_t i) -> const Codec& { return *t.codecs[i]; }, [&](std::size_t i) { return t.at(out, i); });
}

// Keys are read straight from the reader, so a field's text check does not apply to them, though
// it stays in force for string values.
bool ByteDecoder::read_map(const MapInfo& m, void* out) {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  if (c != '{') return r_.invalid_type("a map");
  if (!r_.enter()) return false;
  r_.eat();
  m.clear(out);
  // The cap is taken before any entry is read, because an inner map reached through read would
  // otherwise pick it up. read_field puts the outer value back afterwards.
  const std::size_t cap = max_entries_;
  max_entries_ = SIZE_MAX;
  std::size_t count = 0;
  bool first = true;
  bool ok = true;
  for (;;) {
    const int k = r_.next_key(first);
    if (k <= 0) {
      ok = k == 0;
      break;
    }
    // Tested before the key is read, so the entry over the limit is never stored. With a cap of 2,
    // counts 0 and 1 pass and the third key fails. A repeated key counts each time.
    if (count++ == cap) {
      ok = r_.fail_custom(detail::map_too_long(cap));
      break;
    }
    r_.eat();
    std::string_view key;
    if (!r_.string(key)) {
      ok = false;
      break;
    }
    void* slot = m.emplace(out, std::string(key));
    if (!r_.colon() || !read(*m.inner, slot)) {
      ok = false;
      break;
    }
  }
  r_.leave();
  if (!ok) return fail_in_map();
  // The optional finishing step runs once, after the last entry and before the closing brace is
  // consumed, and is skipped when an entry failed.
  if (m.finish) m.finish(out);
  return r_.end_map();
}

// A record is accepted as an object with keys or as an array of its fields in declaration order.
// In both forms after_read runs only once the fields are read or settled, so it can rely on
// defaults being in place.
bool ByteDecoder::read_record(const RecordInfo& rec, void* out, std::string_view skip_key) {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  if (c == '{') {
    if (!r_.enter()) return false;
    r_.eat();
    const bool ok = record_map(rec, out, skip_key);
    r_.leave();
    if (!ok) return fail_in_map();
    if (rec.spec.after_read) rec.spec.after_read(out);
    return r_.end_map();
  }
  if (c == '[') {
    if (!r_.enter()) return false;
    r_.eat();
    const bool ok = record_seq(rec, out);
    r_.leave();
    if (!ok) return fail_in_seq();
    if (rec.spec.after_read) rec.spec.after_read(out);
    return r_.end_seq();
  }
  return r_.invalid_type(rec.expecting);
}

// Expects the opening brace to be consumed and leaves the closing one to the caller. Failures
// raised here have no position yet; read_record supplies it through fail_in_map.
bool ByteDecoder::record_map(const RecordInfo& rec, void* out, std::string_view skip_key) {
  const auto& fields = rec.spec.fields;
  SeenSet seen(fields.size());
  std::size_t hint = 0;
  bool first = true;
  for (;;) {
    const int k = r_.next_key(first);
    if (k < 0) return false;
    if (k == 0) break;
    r_.eat();
    std::string_view key;
    if (!r_.string(key)) return false;
    // The tag key is passed over even if the record refuses unknown keys or has a field of the
    // same name.
    const bool skipped = !skip_key.empty() && key == skip_key;
    const int idx = skipped ? -1 : detail::find_field(rec, key, hint);
    if (idx < 0) {
      if (rec.spec.refuse_unknown && !skipped) {
        auto keys = detail::record_keys(rec);
        return r_.fail_custom(detail::unknown_field(key, keys));
      }
      if (!r_.colon() || !r_.ignore_value()) return false;
      continue;
    }
    const auto& f = fields[static_cast<std::size_t>(idx)];
    // Only known fields are checked for repeats; unknown keys that are ignored may occur more than
    // once.
    if (seen.test(static_cast<std::size_t>(idx))) return r_.fail_custom(detail::duplicate_field(key));
    seen.set(static_cast<std::size_t>(idx));
    // With keys in declaration order the next lookup succeeds on its first try: after field 2 the
    // hint is 3. Another order gives the same result with a longer search.
    hint = static_cast<std::size_t>(idx) + 1;
    if (!r_.colon() || !read_field(f, at_offset(out, f.offset))) return false;
  }
  // Missing fields are settled after the whole object is read, as keys may come in any order. The
  // first required one in declaration order is the one reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen.test(i)) continue;
    if (!detail::settle_missing(fields[i], at_offset(out, fields[i].offset), false))
      return r_.fail_custom(detail::missing_field(fields[i].key));
  }
  return true;
}

// `consumed`, when given, counts the elements actually read, without fields that were settled
// because the array was short.
bool ByteDecoder::record_seq(const RecordInfo& rec, void* out, std::size_t* consumed) {
  const auto& fields = rec.spec.fields;
  // Inside a re-read tagged array the tag element was already passed.
  bool first = consumed == nullptr;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    void* field = at_offset(out, f.offset);
    const int k = r_.next_element(first);
    if (k < 0) return false;
    // The array has ended, but the loop goes on so that each remaining field is settled. For three
    // fields and input [1], fields 1 and 2 must both accept being absent.
    if (k == 0) {
      if (!detail::settle_missing(f, field, true)) return r_.fail_custom(detail::invalid_length(i, rec.positional));
      continue;
    }
    if (!read_field(f, field)) return false;
    if (consumed) ++*consumed;
  }
  return true;
}

// The data of an alternative or enum word that carries none: only null is accepted.
bool ByteDecoder::read_unit() {
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  if (c == 'n') {
    r_.eat();
    return r_.ident("ull");
  }
  return r_.invalid_type("unit");
}

// A variant word as a plain string ('"' not yet consumed); an unknown word fails after it.
bool ByteDecoder::read_word(std::span<const std::string_view> words, int& index) {
  r_.eat();
  std::string_view w;
  if (!r_.string(w)) return false;
  index = detail::find_word(words, w);
  if (index < 0) {
    // The error lists the accepted words and is placed after the closing quote, because the word
    // has been consumed by then.
    r_.fail_custom(detail::unknown_variant(w, words));
    r_.fix_position();
    return false;
  }
  return true;
}

template <class ReadValue>
bool ByteDecoder::read_one_key_object(std::span<const std::string_view> words, int& index, ReadValue read_value) {
  if (!r_.enter()) return false;
  r_.eat();
  const int d = r_.skip_ws();
  if (d != '"') {
    // Three cases are told apart here: an empty object, input that ends after the brace, and a key
    // that is not a string.
    return r_.fail_peek(d == '}' ? text::kExpectedValue : d < 0 ? text::kEofValue : text::kKeyMustBeString);
  }
  // The order matters: read_word sets the index that read_value needs, and each step runs only if
  // the one before it succeeded.
  if (!read_word(words, index) || !r_.colon() || !read_value(index)) return false;
  r_.leave();
  const int end = r_.skip_ws();
  // Only a closing brace may follow the value, so {"a": null, "b": null} fails at the comma.
  if (end != '}') return r_.fail_consumed(end < 0 ? text::kEofObject : text::kExpectedValue);
  r_.eat();
  return true;
}

// Accepts "word" and also {"word": null}. The enum is set only after the complete form has been
// read, so a failure leaves it unchanged.
bool ByteDecoder::read_enum(const EnumInfo& e, void* out) {
  const auto words = std::span<const std::string_view>(e.spec.words);
  const int c = r_.skip_ws();
  int index = -1;
  if (c == '"') {
    if (!read_word(words, index)) return false;
    e.set(out, static_cast<std::size_t>(index));
    return true;
  }
  if (c != '{') return r_.fail_peek(c < 0 ? text::kEofValue : text::kExpectedValue);
  if (!read_one_key_object(words, index, [&](int) { return read_unit(); })) return false;
  e.set(out, static_cast<std::size_t>(index));
  return true;
}

bool ByteDecoder::read_alt_data(const AltInfo& alt, void* slot) {
  if (!alt.codec) return read_unit();
  return read(*alt.codec, slot);
}

bool ByteDecoder::read_external(const UnionInfo& u, void* variant) {
  const auto words = detail::union_words(u);
  const int c = r_.skip_ws();
  int index = -1;
  if (c == '"') {
    if (!read_word(words, index)) return false;
    const auto& alt = u.spec.alts[static_cast<std::size_t>(index)];
    // A bare word is enough only for an alternative without data. One with a codec is refused, and
    // the message distinguishes a struct variant from other data.
    if (alt.codec) {
      const bool sv = alt.codec->kind == CodecKind::kRecord && info<RecordInfo>(*alt.codec).spec.struct_variant;
      r_.fail_custom(detail::invalid_type("unit variant", sv ? "struct variant" : "newtype variant"));
      r_.fix_position();
      return false;
    }
    u.spec.emplace(variant, static_cast<std::size_t>(index));
    return true;
  }
  if (c != '{') return r_.fail_peek(c < 0 ? text::kEofValue : text::kExpectedValue);
  return read_one_key_object(words, index, [&](int i) {
    const auto slot = static_cast<std::size_t>(i);
    // emplace makes the alternative active and returns the storage its data is read into, so it
    // has to come before the read.
    return read_alt_data(u.spec.alts[slot], u.spec.emplace(variant, slot));
  });
}

bool ByteDecoder::read_internal(const UnionInfo& u, void* variant) {
  const auto words = detail::union_words(u);
  const std::string_view tag = u.spec.tag;
  const int c = r_.skip_ws();
  if (c < 0) return r_.fail_peek(text::kEofValue);
  if (c != '{' && c != '[') return r_.invalid_type(u.expecting);
  // First pass: find the tag and check the rest is well-formed, as deep as values read into a
  // record may nest. Second pass: read the alternative's fields from the start of the object.
  const std::size_t start = r_.index();
  const int depth = r_.depth();
  if (!r_.enter()) return false;
  r_.eat();
  int index = -1;
  bool first = true;
  if (c == '{') {
    for (;;) {
      const int k = r_.next_key(first);
      if (k < 0) return false;
      if (k == 0) break;
      r_.eat();
      std::string_view key;
      if (!r_.string(key)) return false;
      if (key == tag) {
        // A non-negative index means that the tag was already found, so a second one is refused
        // even if it repeats the same word.
        if (index >= 0) {
          r_.fail_custom(detail::duplicate_field(tag));
          return fail_in_map();
        }
        // -2 stands for a missing colon, where the reader has already failed. It is kept apart
        // from the negative result of skip_ws, which means the end of input and still needs a
        // message.
        const int v = r_.colon() ? r_.skip_ws() : -2;
        if (v == -2) return false;
        if (v < 0) return r_.fail_peek(text::kEofValue);
        if (v != '"') return r_.invalid_type("variant identifier");
        if (!read_word(words, index)) return false;
      } else if (!r_.colon() || !r_.any(nullptr)) {
        return false;
      }
    }
    r_.leave();
    if (!r_.end_map()) return false;
    if (index < 0) {
      r_.fail_custom(detail::missing_field(tag));
      r_.fix_position();
      return false;
    }
  } else {
    const int k = r_.next_element(first);
    if (k < 0) return false;
    if (k == 0) {
      r_.fail_custom(detail::missing_field(tag));
      return fail_in_seq();
    }
    // In the array form the tag has to be the first element, as there are no keys to find it by.
    if (r_.skip_ws() != '"') return r_.invalid_type("variant identifier");
    if (!read_word(words, index)) return false;
    for (;;) {
      const int e = r_.next_element(first);
      if (e < 0) return false;
      if (e == 0) break;
      if (!r_.any(nullptr)) return false;
    }
    r_.leave();
    if (!r_.end_seq()) return false;
  }
  // The position after the whole union value. The second pass moves the reader, so it is brought
  // back here on success.
  const std::size_t end = r_.index();
  const auto& alt = u.spec.alts[static_cast<std::size_t>(index)];
  void* slot = u.spec.emplace(variant, static_cast<std::size_t>(index));
  if (!alt.codec) return true;  // a unit alternative: the other keys are ignored
  r_.set_index(start);
  r_.set_depth(depth);
  bool ok;
  if (c == '{') {
    // For {"x": 1, "tag": "b"} with tag key "tag", the record of b now reads x and passes over
    // "tag".
    ok = read_as(*alt.codec, slot, tag);
  } else {
    // The elements after the tag are the alternative's fields in order.
    ok = false;
    if (alt.codec->kind == CodecKind::kRecord) {
      const auto& rec = info<RecordInfo>(*alt.codec);
      // The result can be ignored: the same call at the same depth succeeded in the first pass.
      r_.enter();
      r_.eat();
      bool f = true;
      std::size_t consumed = 0;
      // Steps over the tag element, then reads the fields. From here on a comma must come before
      // each element, which is why record_seq starts with `first` false when it gets a counter.
      ok = r_.next_element(f) == 1 && r_.ignore_value() && record_seq(rec, slot, &consumed);
      if (ok && rec.spec.after_read) rec.spec.after_read(slot);
      if (ok) {
        std::size_t extra = 0;
        while (r_.next_element(f) == 1 && r_.ignore_value()) ++extra;
        // Unread elements are an error that counts all elements after the tag. With 2 fields and 4
        // such elements, the length given is 4 and the expectation is "2 elements in sequence".
        if (extra) {
          ok = r_.fail_custom(detail::invalid_length(
              consumed + extra,
              std::to_string(consumed) + (consumed == 1 ? " element" : " elements") + " in sequence"));
        }
      }
      r_.leave();
    } else {
      r_.fail_custom(detail::invalid_type("sequence", u.expecting));
    }
  }
  r_.set_depth(depth);
  if (!ok) {
    // The fields are read from what the first pass took in, not from the input: their failures
    // carry no position.
    r_.drop_position();
    return false;
  }
  // Needed for the array form in particular, where the second pass stops before the closing
  // bracket.
  r_.set_index(end);
  return true;
}

// Alternatives are tried in declaration order and the first that decodes wins, so a permissive one
// hides those after it. Each attempt replaces the previous alternative, and its own error is
// discarded in favour of one general message.
bool ByteDecoder::read_untagged(const UnionInfo& u, void* variant) {
  Value v;
  if (!r_.any(&v)) return false;
  for (std::size_t i = 0; i < u.spec.alts.size(); ++i) {
    const auto& alt = u.spec.alts[i];
    void* slot = u.spec.emplace(variant, i);
    if (!alt.codec) {
      // An alternative without data matches null only.
      if (v.is_null()) return true;
      continue;
    }
    if (decode_value(v, *alt.codec, slot).ok()) return true;
  }
  r_.fail_custom("data did not match any variant of untagged enum " + std::string(u.spec.name));
  r_.fix_position();
  return false;
}

}  // namespace

// Reads one complete JSON value. On an error `out` may already be partly written, so callers
// should use it only when the status is ok.
Status decode_bytes(std::string_view bytes, const Codec& codec, void* out) {
  Reader r(bytes);
  ByteDecoder d(r);
  if (!d.read(codec, out)) return decode_error(r.take_error());
  // Whitespace may follow the value but nothing else: "1 2" fails although 1 was read.
  if (r.skip_ws() >= 0) {
    r.fail_peek(text::kTrailingCharacters);
    return decode_error(r.take_error());
  }
  return {};
}

}  // namespace kst::json
