// Reading a codec's value from a parsed JSON value. The rules are those of reading bytes, with the
// differences a parsed value brings: object members come in ascending key order (each once),
// nothing has a position, and extra array elements are "fewer elements in array" failures.

#include <filesystem>

#include "core/json/codec.hpp"
#include "core/json/codec_support.hpp"
#include "core/json/describe.hpp"

namespace kst::json {
namespace {

using detail::at_offset;
using detail::info;

// Walks a codec and a parsed value together and writes through untyped pointers into the caller's
// object, so out must point to the type that the codec describes. A false return means error holds
// the message. Nothing is rolled back then: elements and fields read before the failure stay
// written.
class ValueDecoder {
 public:
  // Passes an empty skip_key, so a union's tag is skipped only in the record directly below the
  // union and not in deeper ones.
  bool read(const Value& v, const Codec& c, void* out) { return read_as(v, c, out, {}); }
  std::string error;

 private:
  // Returns false so that a caller can record the message and leave in one statement.
  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
  bool type_error(const Value& v, std::string_view expected) {
    return fail(detail::invalid_type(detail::found(v), expected));
  }
  // skip_key names one object member for a record to pass over. Only the kRecord case uses it.
  bool read_as(const Value& v, const Codec& c, void* out, std::string_view skip_key);
  bool read_number(const Value& v, CodecKind k, void* out);
  // Shared by fixed arrays and tuples. The two callbacks are plain function pointers without
  // captures, so what they need comes in through table and out.
  bool read_elements(const Array& a, std::size_t count, std::string_view expected,
                     const Codec* (*codec_at)(const void*, std::size_t), const void* table,
                     void* (*slot_at)(void*, std::size_t), void* out);
  bool read_record(const Value& v, const RecordInfo& rec, void* out, std::string_view skip_key);
  // A field's value, with the field's text check in force for the strings it holds.
  bool read_field(const Value& v, const FieldInfo& f, void* field);
  bool read_unit(const Value& v) { return v.is_null() || type_error(v, "unit"); }
  bool read_enum(const Value& v, const EnumInfo& e, void* out);
  bool read_external(const Value& v, const UnionInfo& u, void* variant);
  bool read_internal(const Value& v, const UnionInfo& u, void* variant);
  bool read_untagged(const Value& v, const UnionInfo& u, void* variant);
  // The word and the optional data of an enumeration value (a string, or a one-member object).
  bool split_enum(const Value& v, std::span<const std::string_view> words, int& index, const Value*& data);

  // The check of the field being read (only string fields and lists of strings carry one).
  const TextCheck* check_ = nullptr;
  // The entry cap of the map field being read (taken and reset by the map itself).
  std::size_t max_entries_ = SIZE_MAX;
};

// Saves the outer check and cap and puts them back on success and on failure, because a field's
// codec may hold records whose own fields come through here again. Between the two steps the check
// reaches through optionals and lists, so a list of strings has each element tested.
bool ValueDecoder::read_field(const Value& v, const FieldInfo& f, void* field) {
  const TextCheck* outer = check_;
  const std::size_t outer_cap = max_entries_;
  // A field without a check sets null instead of keeping the outer one. Otherwise the strings of a
  // nested record would be tested by the rule of the field that encloses it.
  check_ = f.check.valid ? &f.check : nullptr;
  max_entries_ = f.max_entries;
  const bool ok = read(v, *f.codec, field);
  check_ = outer;
  max_entries_ = outer_cap;
  return ok;
}

bool ValueDecoder::read_as(const Value& v, const Codec& c, void* out, std::string_view skip_key) {
  switch (c.kind) {
    case CodecKind::kString:
      if (auto* s = v.if_string()) {
        // The one place where the text check is applied. Map keys and paths do not pass through
        // it.
        if (check_ && !check_->valid(*s)) return fail(std::string(check_->error));
        *static_cast<std::string*>(out) = *s;
        return true;
      }
      return type_error(v, "a string");
    case CodecKind::kPath:
      if (auto* s = v.if_string()) {
        if (s->find('\0') != std::string::npos) return fail(std::string(detail::kPathNulText));
        *static_cast<std::filesystem::path*>(out) = std::filesystem::path(*s);
        return true;
      }
      return type_error(v, "path string");
    case CodecKind::kBool:
      if (auto* b = v.if_bool()) {
        *static_cast<bool*>(out) = *b;
        return true;
      }
      return type_error(v, "a boolean");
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
      return read_number(v, c.kind, out);
    case CodecKind::kValue:
      *static_cast<Value*>(out) = v;
      return true;
    case CodecKind::kOptional: {
      const auto& o = info<OptionalInfo>(c);
      // Null is used up here, so the inner codec never sees it; with an optional inside an
      // optional, null resets the outer one. For other values the slot is made first and filled in
      // place, so a failed read can leave the optional holding a partial value.
      if (v.is_null()) {
        o.reset(out);
        return true;
      }
      return read(v, *o.inner, o.emplace(out));
    }
    case CodecKind::kSeq: {
      const auto& s = info<SeqInfo>(c);
      const Array* a = v.if_array();
      if (!a) return type_error(v, "a sequence");
      // Clears first, so elements from an earlier use of out do not mix with the new ones. Each
      // push yields the slot that the next read fills.
      s.clear(out);
      for (const Value& e : *a)
        if (!read(e, *s.inner, s.push(out))) return false;
      return true;
    }
    case CodecKind::kFixedArray: {
      const auto& fa = info<FixedArrayInfo>(c);
      // Built before the type test because a wrong type and a wrong length both quote it. The
      // string outlives the call that receives it as a view.
      const std::string expected = "an array of length " + std::to_string(fa.length);
      if (!v.if_array()) return type_error(v, expected);
      return read_elements(
          *v.if_array(), fa.length, expected,
          [](const void* t, std::size_t) { return static_cast<const FixedArrayInfo*>(t)->inner; }, &fa, fa.at, out);
    }
    case CodecKind::kTuple: {
      const auto& t = info<TupleInfo>(c);
      const std::string expected = "a tuple of size " + std::to_string(t.count);
      if (!v.if_array()) return type_error(v, expected);
      return read_elements(
          *v.if_array(), t.count, expected,
          [](const void* tt, std::size_t i) { return static_cast<const TupleInfo*>(tt)->codecs[i]; }, &t, t.at, out);
    }
    case CodecKind::kMap: {
      const auto& m = info<MapInfo>(c);
      const Object* o = v.if_object();
      if (!o) return type_error(v, "a map");
      // Takes the cap and lifts it before any entry is read, so it limits this map and not the
      // maps inside its values. read_field restores the outer cap afterwards.
      const std::size_t cap = max_entries_;
      max_entries_ = SIZE_MAX;
      // Tested before the clear, so an oversized map leaves out as it was. The message gives cap +
      // 1 and not the real size: 10 entries under a cap of 3 report length 4. The default cap of
      // SIZE_MAX can't be exceeded, so cap + 1 does not wrap.
      if (o->size() > cap) return fail(detail::map_too_long(cap));
      m.clear(out);
      for (const Member& mem : *o)
        if (!read(mem.value, *m.inner, m.emplace(out, std::string(mem.key)))) return false;
      // The finish hook is optional and runs once, after the last entry. A map that failed part
      // way does not get it.
      if (m.finish) m.finish(out);
      return true;
    }
    case CodecKind::kRecord:
      return read_record(v, info<RecordInfo>(c), out, skip_key);
    case CodecKind::kEnum:
      return read_enum(v, info<EnumInfo>(c), out);
    case CodecKind::kCustom: {
      const auto& ci = info<CustomInfo>(c);
      Status st = ci.read(ci.spec, v, out);
      if (st.ok()) return true;
      // A decode error gives only its text, since decode_value wraps the message again with its
      // own position. Other errors give their general message.
      const DecodeError* e = decode_error_of(st.error());
      return fail(e ? e->text : st.error().message());
    }
    case CodecKind::kUnion: {
      const auto& u = info<UnionInfo>(c);
      // The variant may sit at an offset inside the object, so the three readers below receive its
      // own address.
      void* variant = at_offset(out, u.spec.offset);
      switch (u.spec.form) {
        case UnionForm::kExternal:
          return read_external(v, u, variant);
        case UnionForm::kInternal:
          return read_internal(v, u, variant);
        case UnionForm::kUntagged:
          return read_untagged(v, u, variant);
      }
    }
  }
  return false;
}

bool ValueDecoder::read_number(const Value& v, CodecKind k, void* out) {
  const Number* n = v.if_number();
  const std::string_view width = detail::width_word(static_cast<int>(k));
  if (!n) return type_error(v, width);
  // Float fields take integers too, through as_double. The reverse does not hold: a number held as
  // a float is a type failure for an integer field, even when its value is whole.
  if (k == CodecKind::kF32 || k == CodecKind::kF64) {
    detail::store_float(k, out, n->as_double());
    return true;
  }
  std::uint64_t u = 0;
  std::int64_t i = 0;
  if (n->kind() == Number::Kind::kFloat) return type_error(v, width);
  // Decides which of u and i is filled; the other stays 0. Both helpers below get the flag, so
  // they know which one counts.
  const bool negative = n->kind() == Number::Kind::kNegInt;
  if (negative) {
    n->get_i64(i);
  } else {
    n->get_u64(u);
  }
  // The right type with a value out of range is an "invalid value" failure: 300 for a u8 field
  // gives "invalid value: integer `300`, expected u8".
  if (!detail::integer_fits(k, negative, u, i)) return fail(detail::invalid_value(detail::found(v), width));
  detail::store_integer(k, out, u, i, negative);
  return true;
}

// Length is judged while reading, so a bad element is reported before a missing or extra one. With
// a count of 3, two good elements fail at i = 2 with "invalid length 2", and four fail after the
// loop with "invalid length 4, expected fewer elements in array".
bool ValueDecoder::read_elements(const Array& a, std::size_t count, std::string_view expected,
                                 const Codec* (*codec_at)(const void*, std::size_t), const void* table,
                                 void* (*slot_at)(void*, std::size_t), void* out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= a.size()) return fail(detail::invalid_length(i, expected));
    if (!read(a[i], *codec_at(table, i), slot_at(out, i))) return false;
  }
  if (a.size() > count) return fail(detail::invalid_length(a.size(), "fewer elements in array"));
  return true;
}

// Accepts an object, matched by key, or an array, matched by field order. Both ways end in
// after_read, which runs only when every field was read or settled.
bool ValueDecoder::read_record(const Value& v, const RecordInfo& rec, void* out, std::string_view skip_key) {
  const auto& fields = rec.spec.fields;
  if (const Object* o = v.if_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const Member& m : *o) {
      // The test for an empty skip_key is needed because an empty string is a valid JSON key and
      // would otherwise be skipped in every record.
      const bool skipped = !skip_key.empty() && m.key == skip_key;
      const int idx = skipped ? -1 : detail::find_field(rec, m.key, 0);
      if (idx < 0) {
        // The skipped tag shares the -1 path with unknown keys, so it is excluded here; a record
        // that refuses unknown keys still accepts its union's tag.
        if (rec.spec.refuse_unknown && !skipped) {
          auto keys = detail::record_keys(rec);
          return fail(detail::unknown_field(m.key, keys));
        }
        continue;
      }
      const auto& f = fields[static_cast<std::size_t>(idx)];
      seen[static_cast<std::size_t>(idx)] = true;
      if (!read_field(m.value, f, at_offset(out, f.offset))) return false;
    }
    // Runs after all members, so a bad value is reported before a missing field. settle_missing
    // may deal with an absent field; only when it returns false is the field reported, the first
    // such one in field order.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      if (!detail::settle_missing(fields[i], at_offset(out, fields[i].offset), false))
        return fail(detail::missing_field(fields[i].key));
    }
    if (rec.spec.after_read) rec.spec.after_read(out);
    return true;
  }
  if (const Array* a = v.if_array()) {
    // next equals i until the array runs out, so only trailing fields can be absent.
    std::size_t next = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      void* field = at_offset(out, f.offset);
      if (next >= a->size()) {
        // Reports the index of the field that could not be settled, which can be larger than the
        // array: with 4 fields and 2 elements, if field 2 settles and field 3 does not, the length
        // given is 3.
        if (!detail::settle_missing(f, field, true)) return fail(detail::invalid_length(i, rec.positional));
        continue;
      }
      if (!read_field((*a)[next++], f, field)) return false;
    }
    if (next < a->size()) return fail(detail::invalid_length(a->size(), "fewer elements in array"));
    if (rec.spec.after_read) rec.spec.after_read(out);
    return true;
  }
  return type_error(v, rec.expecting);
}

// word and data point into v and are valid only as long as it is. data stays null for the string
// form, which is how callers tell "a" from {"a": null}.
bool ValueDecoder::split_enum(const Value& v, std::span<const std::string_view> words, int& index, const Value*& data) {
  const std::string* word = nullptr;
  data = nullptr;
  if (const std::string* s = v.if_string()) {
    word = s;
  } else if (const Object* o = v.if_object()) {
    // An empty object fails here as well, so begin() below always has a member to point to.
    if (o->size() != 1) return fail(detail::invalid_value("map", "map with a single key"));
    word = &o->begin()->key;
    data = &o->begin()->value;
  } else {
    return type_error(v, "string or map");
  }
  index = detail::find_word(words, *word);
  if (index < 0) return fail(detail::unknown_variant(*word, words));
  return true;
}

// Takes "word" and also {"word": null}; other data is a type failure. out is set last, so a failed
// read leaves it unchanged.
bool ValueDecoder::read_enum(const Value& v, const EnumInfo& e, void* out) {
  int index;
  const Value* data;
  if (!split_enum(v, e.spec.words, index, data)) return false;
  if (data && !read_unit(*data)) return false;
  e.set(out, static_cast<std::size_t>(index));
  return true;
}

bool ValueDecoder::read_external(const Value& v, const UnionInfo& u, void* variant) {
  const auto words = detail::union_words(u);
  int index;
  const Value* data;
  if (!split_enum(v, words, index, data)) return false;
  const auto& alt = u.spec.alts[static_cast<std::size_t>(index)];
  // The alternative is made before its data is read, because the data is decoded straight into it.
  // A later failure leaves the variant switched to this alternative.
  void* slot = u.spec.emplace(variant, static_cast<std::size_t>(index));
  if (!alt.codec) return !data || read_unit(*data);
  // A struct variant must come as an object. Without this test the record reader would also accept
  // its positional array form.
  const bool sv = alt.codec->kind == CodecKind::kRecord && info<RecordInfo>(*alt.codec).spec.struct_variant;
  if (!data) return fail(detail::invalid_type("unit variant", sv ? "struct variant" : "newtype variant"));
  if (sv && !data->if_object()) return type_error(*data, "struct variant");
  return read(*data, *alt.codec, slot);
}

// The tag is a member of the object, or the first element of an array: {"t": "a", "x": 1} and
// ["a", 1] name the same alternative when the tag is "t" and x is its only field.
bool ValueDecoder::read_internal(const Value& v, const UnionInfo& u, void* variant) {
  const auto words = detail::union_words(u);
  const std::string_view tag = u.spec.tag;
  const Value* tag_value = nullptr;
  if (const Object* o = v.if_object()) {
    tag_value = o->find(tag);
    if (!tag_value) return fail(detail::missing_field(tag));
  } else if (const Array* a = v.if_array()) {
    if (a->empty()) return fail(detail::invalid_length(0, u.expecting));
    tag_value = &a->front();
  } else {
    return type_error(v, u.expecting);
  }
  const std::string* word = tag_value->if_string();
  if (!word) return type_error(*tag_value, "variant identifier");
  const int index = detail::find_word(words, *word);
  if (index < 0) return fail(detail::unknown_variant(*word, words));
  const auto& alt = u.spec.alts[static_cast<std::size_t>(index)];
  void* slot = u.spec.emplace(variant, static_cast<std::size_t>(index));
  // An alternative without data succeeds on its tag alone; further members or elements are not
  // looked at.
  if (!alt.codec) return true;
  // The whole object is passed on, tag included, and the record is told to pass over that key.
  if (v.if_object()) return read_as(v, *alt.codec, slot, tag);
  // Array form: the elements after the tag are the alternative's fields.
  const Array& a = *v.if_array();
  if (alt.codec->kind != CodecKind::kRecord) return type_error(v, u.expecting);
  // A copy without the tag, so that the first remaining element lines up with the first field.
  Array rest(a.begin() + 1, a.end());
  const auto& rec = info<RecordInfo>(*alt.codec);
  if (!read_record(Value(std::move(rest)), rec, slot, {})) {
    // Extra elements read like a buffered sequence.
    if (a.size() - 1 > rec.spec.fields.size() && error.find("fewer elements in array") != std::string::npos) {
      // Replaces the length message with one that gives the field count. For 2 fields and a tag
      // followed by 3 elements, "invalid length 3, expected fewer elements in array" becomes
      // "invalid length 3, expected 2 elements in sequence".
      const std::size_t n = rec.spec.fields.size();
      error = detail::invalid_length(a.size() - 1,
                                     std::to_string(n) + (n == 1 ? " element" : " elements") + " in sequence");
    }
    return false;
  }
  return true;
}

// The first alternative that reads without failure wins, so their order matters: one that accepts
// more hides those after it. Each try makes its alternative anew, which discards what a failed try
// left behind.
bool ValueDecoder::read_untagged(const Value& v, const UnionInfo& u, void* variant) {
  for (std::size_t i = 0; i < u.spec.alts.size(); ++i) {
    const auto& alt = u.spec.alts[i];
    void* slot = u.spec.emplace(variant, i);
    if (!alt.codec) {
      if (v.is_null()) return true;
      continue;
    }
    // A new decoder for each try keeps the messages of failed tries out of error. It also starts
    // with no text check and no entry cap.
    ValueDecoder trial;
    if (trial.read(v, *alt.codec, slot)) return true;
  }
  return fail("data did not match any variant of untagged enum " + std::string(u.spec.name));
}

}  // namespace

// On failure out may be partly written, so callers should not use it. The position is 0, 0 because
// a parsed value carries none.
Status decode_value(const Value& value, const Codec& codec, void* out) {
  ValueDecoder d;
  if (!d.read(value, codec, out)) return decode_error(DecodeError{std::move(d.error), 0, 0});
  return {};
}

}  // namespace kst::json
