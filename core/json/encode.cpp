// Writing a codec's value as JSON text, and turning it into a parsed value.

#include <cmath>
#include <filesystem>

#include "core/base/utf8.hpp"
#include "core/json/codec.hpp"
#include "core/json/codec_support.hpp"
#include "core/json/writer.hpp"

namespace kst::json {
namespace {

using detail::at_offset;
using detail::info;

// Both the text writer and the conversion to a parsed value ask this, so they leave out the same
// fields. The kind is tested before info reads the codec as an optional. equal is called only for
// fields flagged kSkipIfDefault, so other fields need not set it.
bool skip_field(const FieldInfo& f, const void* field) {
  if ((f.flags & kSkipIfNone) && f.codec->kind == CodecKind::kOptional &&
      info<OptionalInfo>(*f.codec).get(field) == nullptr)
    return true;
  return (f.flags & kSkipIfDefault) && f.equal(field, f.default_value);
}

// Always returns text that can be written, with the invalid parts replaced if need be. bad is set
// and never cleared here, so one flag can gather the result over a whole tree of values.
std::string path_text(const std::filesystem::path& p, bool& bad) {
  const std::string& s = p.native();
  if (utf8::valid(s)) return s;
  bad = true;
  return utf8::lossy(s);
}

// Writes JSON text by walking a codec and the object it describes, recursing through write. Each
// array element is written as element, value, done and each object member as key, value, done; a
// new case must keep that order, since the writer gets its structure only from these calls.
class Encoder {
 public:
  Encoder(std::string& out, bool pretty) : w_(out, pretty) {}
  void write(const Codec& c, const void* in);
  // Stays true once any path in the tree was not valid UTF-8. It has its final value only after
  // the outermost write returns.
  bool bad_path = false;

 private:
  void record_fields(const RecordInfo& rec, const void* in);
  void integer(CodecKind k, const void* in);
  detail::Writer w_;
};

// The pointer is untyped, so each case must read exactly the width its kind stands for; a wider
// read would take in neighbouring bytes. Kinds other than integers write nothing, and write sends
// only integer kinds here.
void Encoder::integer(CodecKind k, const void* in) {
  switch (k) {
    case CodecKind::kU8:
      w_.u64(*static_cast<const std::uint8_t*>(in));
      break;
    case CodecKind::kU16:
      w_.u64(*static_cast<const std::uint16_t*>(in));
      break;
    case CodecKind::kU32:
      w_.u64(*static_cast<const std::uint32_t*>(in));
      break;
    case CodecKind::kU64:
    // Reads a usize as 64 bits, which relies on size_t having that width on the platform.
    case CodecKind::kUsize:
      w_.u64(*static_cast<const std::uint64_t*>(in));
      break;
    case CodecKind::kI8:
      w_.i64(*static_cast<const std::int8_t*>(in));
      break;
    case CodecKind::kI16:
      w_.i64(*static_cast<const std::int16_t*>(in));
      break;
    case CodecKind::kI32:
      w_.i64(*static_cast<const std::int32_t*>(in));
      break;
    case CodecKind::kI64:
      w_.i64(*static_cast<const std::int64_t*>(in));
      break;
    default:
      break;
  }
}

// Writes members without the braces around them, so an internally tagged union can put its tag and
// the record's fields in one object.
void Encoder::record_fields(const RecordInfo& rec, const void* in) {
  for (const FieldInfo& f : rec.spec.fields) {
    const void* field = at_offset(in, f.offset);
    // Must come before the key is written, or a skipped field would leave a key without a value.
    if (skip_field(f, field)) continue;
    w_.key(f.key);
    write(*f.codec, field);
    w_.done();
  }
}

void Encoder::write(const Codec& c, const void* in) {
  switch (c.kind) {
    case CodecKind::kString:
      w_.string(*static_cast<const std::string*>(in));
      return;
    case CodecKind::kPath:
      w_.string(path_text(*static_cast<const std::filesystem::path*>(in), bad_path));
      return;
    case CodecKind::kBool:
      w_.boolean(*static_cast<const bool*>(in));
      return;
    case CodecKind::kU8:
    case CodecKind::kU16:
    case CodecKind::kU32:
    case CodecKind::kU64:
    case CodecKind::kUsize:
    case CodecKind::kI8:
    case CodecKind::kI16:
    case CodecKind::kI32:
    case CodecKind::kI64:
      integer(c.kind, in);
      return;
    // Passed on as a float and not widened first: as a double, 0.1f is 0.10000000149011612, and
    // those extra digits would belong to the text.
    case CodecKind::kF32:
      w_.f32(*static_cast<const float*>(in));
      return;
    case CodecKind::kF64:
      w_.f64(*static_cast<const double*>(in));
      return;
    case CodecKind::kValue:
      detail::write_value(w_, *static_cast<const Value*>(in));
      return;
    case CodecKind::kOptional: {
      const auto& o = info<OptionalInfo>(c);
      // get returns null for an empty optional, which is written as JSON null. Inside a record, a
      // field flagged kSkipIfNone never gets this far when empty.
      if (const void* v = o.get(in)) {
        write(*o.inner, v);
      } else {
        w_.null();
      }
      return;
    }
    case CodecKind::kSeq: {
      const auto& s = info<SeqInfo>(c);
      // Read once before the loop, so the container must not change while it is being written.
      const std::size_t n = s.size(in);
      w_.begin_array();
      for (std::size_t i = 0; i < n; ++i) {
        w_.element();
        write(*s.inner, s.at(in, i));
        w_.done();
      }
      w_.end_array();
      return;
    }
    case CodecKind::kFixedArray: {
      const auto& a = info<FixedArrayInfo>(c);
      w_.begin_array();
      for (std::size_t i = 0; i < a.length; ++i) {
        w_.element();
        write(*a.inner, a.cat(in, i));
        w_.done();
      }
      w_.end_array();
      return;
    }
    case CodecKind::kTuple: {
      const auto& t = info<TupleInfo>(c);
      w_.begin_array();
      for (std::size_t i = 0; i < t.count; ++i) {
        w_.element();
        write(*t.codecs[i], t.cat(in, i));
        w_.done();
      }
      w_.end_array();
      return;
    }
    case CodecKind::kMap: {
      const auto& m = info<MapInfo>(c);
      w_.begin_object();
      // The callback captures nothing, so the encoder and the inner codec reach it through this
      // struct. It lives on the stack, which is enough because it is used only during for_each.
      struct Ctx {
        Encoder* self;
        const Codec* inner;
      } ctx{this, m.inner};
      m.for_each(in, &ctx, [](void* p, std::string_view key, const void* value) {
        auto* x = static_cast<Ctx*>(p);
        x->self->w_.key(key);
        x->self->write(*x->inner, value);
        x->self->w_.done();
      });
      w_.end_object();
      return;
    }
    case CodecKind::kRecord:
      w_.begin_object();
      record_fields(info<RecordInfo>(c), in);
      w_.end_object();
      return;
    case CodecKind::kEnum: {
      const auto& e = info<EnumInfo>(c);
      const std::size_t i = e.get(in);
      // An index past the word list gives an empty string instead of reading beyond the list.
      w_.string(i < e.spec.words.size() ? e.spec.words[i] : std::string_view());
      return;
    }
    case CodecKind::kCustom: {
      const auto& ci = info<CustomInfo>(c);
      // The custom hook yields a parsed value, which is then written as text. The conversion below
      // calls the same hook, so a custom type needs only one writing function.
      detail::write_value(w_, ci.write(ci.spec, in));
      return;
    }
    case CodecKind::kUnion: {
      const auto& u = info<UnionInfo>(c);
      const void* variant = at_offset(in, u.spec.offset);
      // index gives a position in alts, so alts must list the alternatives in the order the
      // variant numbers them. The decoder passes the same positions to emplace.
      const std::size_t i = u.spec.index(variant);
      const AltInfo& alt = u.spec.alts[i];
      const void* data = u.spec.get(variant);
      switch (u.spec.form) {
        case UnionForm::kExternal:
          // An alternative without data is its bare word, such as "a"; one with data becomes an
          // object with a single member, such as {"a": 1}. The decoder's split_enum reads both
          // shapes.
          if (!alt.codec) {
            w_.string(alt.word);
            return;
          }
          w_.begin_object();
          w_.key(alt.word);
          write(*alt.codec, data);
          w_.done();
          w_.end_object();
          return;
        case UnionForm::kInternal:
          // The tag is written first and the record's fields follow in the same object, which is
          // why record_fields is called here and not write.
          w_.begin_object();
          w_.key(u.spec.tag);
          w_.string(alt.word);
          w_.done();
          if (alt.codec && alt.codec->kind == CodecKind::kRecord) record_fields(info<RecordInfo>(*alt.codec), data);
          w_.end_object();
          return;
        // Nothing in the text names the alternative. Reading it back gives the same one only if no
        // earlier alternative accepts the value.
        case UnionForm::kUntagged:
          if (alt.codec) {
            write(*alt.codec, data);
          } else {
            w_.null();
          }
          return;
      }
    }
  }
}

// ---- To a parsed value -------------------------------------------------------------------------

Value to_value_impl(const Codec& c, const void* in, bool& bad);

// The counterpart of record_fields for parsed values. It also fills an object it is given, so an
// internally tagged union can set its tag there first.
void record_members(const RecordInfo& rec, const void* in, Object& o, bool& bad) {
  for (const FieldInfo& f : rec.spec.fields) {
    const void* field = at_offset(in, f.offset);
    if (skip_field(f, field)) continue;
    o.set(std::string(f.key), to_value_impl(*f.codec, field, bad));
  }
}

// JSON has no NaN or infinity, so these become null. A plain float field does not read null back,
// but an optional one does, as empty.
Value float_value(double d) { return std::isfinite(d) ? Value(d) : Value(); }

// Builds the same shapes as Encoder::write, case by case, so a change to one usually needs the
// same change in the other. bad is passed by reference through all the recursion.
Value to_value_impl(const Codec& c, const void* in, bool& bad) {
  switch (c.kind) {
    case CodecKind::kString:
      return Value(*static_cast<const std::string*>(in));
    case CodecKind::kPath:
      return Value(path_text(*static_cast<const std::filesystem::path*>(in), bad));
    case CodecKind::kBool:
      return Value(*static_cast<const bool*>(in));
    case CodecKind::kU8:
      // The casts name the type that selects the Value constructor. Without them a uint8_t or
      // uint16_t would be promoted to int.
      return Value(static_cast<unsigned>(*static_cast<const std::uint8_t*>(in)));
    case CodecKind::kU16:
      return Value(static_cast<unsigned>(*static_cast<const std::uint16_t*>(in)));
    case CodecKind::kU32:
      return Value(static_cast<unsigned long long>(*static_cast<const std::uint32_t*>(in)));
    case CodecKind::kU64:
    case CodecKind::kUsize:
      return Value(static_cast<unsigned long long>(*static_cast<const std::uint64_t*>(in)));
    case CodecKind::kI8:
      return Value(static_cast<int>(*static_cast<const std::int8_t*>(in)));
    case CodecKind::kI16:
      return Value(static_cast<int>(*static_cast<const std::int16_t*>(in)));
    case CodecKind::kI32:
      return Value(static_cast<long long>(*static_cast<const std::int32_t*>(in)));
    case CodecKind::kI64:
      return Value(static_cast<long long>(*static_cast<const std::int64_t*>(in)));
    case CodecKind::kF32:
      // Widening keeps the float's exact value, not its short decimal form: 0.1f is held as
      // 0.10000000149011612.
      return float_value(static_cast<double>(*static_cast<const float*>(in)));
    case CodecKind::kF64:
      return float_value(*static_cast<const double*>(in));
    case CodecKind::kValue:
      return *static_cast<const Value*>(in);
    case CodecKind::kOptional: {
      const auto& o = info<OptionalInfo>(c);
      const void* v = o.get(in);
      // An empty optional becomes null, and a filled one becomes its inner value with no wrapper,
      // so the two differ only if the inner value is not itself null.
      return v ? to_value_impl(*o.inner, v, bad) : Value();
    }
    case CodecKind::kSeq: {
      const auto& s = info<SeqInfo>(c);
      Array a;
      const std::size_t n = s.size(in);
      a.reserve(n);
      for (std::size_t i = 0; i < n; ++i) a.push_back(to_value_impl(*s.inner, s.at(in, i), bad));
      return Value(std::move(a));
    }
    case CodecKind::kFixedArray: {
      const auto& fa = info<FixedArrayInfo>(c);
      Array a;
      for (std::size_t i = 0; i < fa.length; ++i) a.push_back(to_value_impl(*fa.inner, fa.cat(in, i), bad));
      return Value(std::move(a));
    }
    case CodecKind::kTuple: {
      const auto& t = info<TupleInfo>(c);
      Array a;
      for (std::size_t i = 0; i < t.count; ++i) a.push_back(to_value_impl(*t.codecs[i], t.cat(in, i), bad));
      return Value(std::move(a));
    }
    case CodecKind::kMap: {
      const auto& m = info<MapInfo>(c);
      // Holds the object being built as well as the inner codec. bad goes in as a pointer, so a
      // path deep inside a map value still sets the caller's flag.
      struct Ctx {
        Object o;
        const Codec* inner;
        bool* bad;
      } ctx{{}, m.inner, &bad};
      m.for_each(in, &ctx, [](void* p, std::string_view key, const void* value) {
        auto* x = static_cast<Ctx*>(p);
        x->o.set(std::string(key), to_value_impl(*x->inner, value, *x->bad));
      });
      // Moved out only after for_each has returned, when the callback no longer adds to it.
      return Value(std::move(ctx.o));
    }
    case CodecKind::kRecord: {
      Object o;
      record_members(info<RecordInfo>(c), in, o, bad);
      return Value(std::move(o));
    }
    case CodecKind::kEnum: {
      const auto& e = info<EnumInfo>(c);
      const std::size_t i = e.get(in);
      return Value(i < e.spec.words.size() ? e.spec.words[i] : std::string_view());
    }
    case CodecKind::kCustom: {
      const auto& ci = info<CustomInfo>(c);
      return ci.write(ci.spec, in);
    }
    case CodecKind::kUnion: {
      const auto& u = info<UnionInfo>(c);
      const void* variant = at_offset(in, u.spec.offset);
      // data may go unused: an alternative without a codec is fully described by its word, its tag
      // or null.
      const AltInfo& alt = u.spec.alts[u.spec.index(variant)];
      const void* data = u.spec.get(variant);
      switch (u.spec.form) {
        case UnionForm::kExternal: {
          if (!alt.codec) return Value(alt.word);
          Object o;
          o.set(std::string(alt.word), to_value_impl(*alt.codec, data, bad));
          return Value(std::move(o));
        }
        case UnionForm::kInternal: {
          Object o;
          // Here the tag is an ordinary member, and read_internal finds it again by its key.
          o.set(std::string(u.spec.tag), Value(alt.word));
          if (alt.codec && alt.codec->kind == CodecKind::kRecord)
            record_members(info<RecordInfo>(*alt.codec), data, o, bad);
          return Value(std::move(o));
        }
        case UnionForm::kUntagged:
          return alt.codec ? to_value_impl(*alt.codec, data, bad) : Value();
      }
    }
  }
  return {};
}

}  // namespace

// Does not report paths with invalid UTF-8: they are written with replacements. Use encode_checked
// where such a path must not pass unnoticed, since the altered text no longer names the same file.
void encode(std::string& out, const Codec& codec, const void* in, bool pretty) {
  Encoder e(out, pretty);
  e.write(codec, in);
}

Status encode_checked(std::string& out, const Codec& codec, const void* in, bool pretty) {
  Encoder e(out, pretty);
  e.write(codec, in);
  // Tested after the whole value was written, so on failure out already holds the text with the
  // replaced path. Callers must discard it.
  if (e.bad_path) return Error("path contains invalid UTF-8 characters");
  return {};
}

// Drops the flag, so like encode it gives replaced text for a path that is not valid UTF-8 and has
// no way to report it.
Value to_value(const Codec& codec, const void* in) {
  bool bad = false;
  return to_value_impl(codec, in, bad);
}

}  // namespace kst::json
