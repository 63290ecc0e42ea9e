/*
 * Gives the codec, parse and write interfaces fixed results: decoding and parsing fail through
 * decode_error with the text "unimplemented", while encoding leaves its output string untouched.
 * The Number factories do store their argument.
 */
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace kst::json {

std::string DecodeError::display() const { return text; }
// The text is taken into m before e is given away, since e may be empty once moved from.
Error decode_error(DecodeError e) {
  std::string m = e.display();
  return Error::of(std::move(e), std::move(m));
}
Status decode_bytes(std::string_view, const Codec&, void*) { return decode_error({"unimplemented"}); }
Status decode_value(const Value&, const Codec&, void*) { return decode_error({"unimplemented"}); }
void encode(std::string&, const Codec&, const void*, bool) {}
Status encode_checked(std::string&, const Codec&, const void*, bool) { return {}; }
Value to_value(const Codec&, const void*) { return {}; }
RecordInfo finish_record(RecordSpec spec) { return RecordInfo{std::move(spec), {}, {}}; }
UnionInfo finish_union(UnionSpec spec) { return UnionInfo{std::move(spec), {}}; }
Number Number::from_u64(std::uint64_t v) {
  Number n;
  n.u_ = v;
  return n;
}
Number Number::from_i64(std::int64_t v) {
  Number n;
  // A non-negative value keeps the default kind and goes into u_, so 5 is stored just as
  // from_u64(5) stores it.
  if (v < 0) {
    n.kind_ = Kind::kNegInt;
    n.i_ = v;
  } else {
    n.u_ = static_cast<std::uint64_t>(v);
  }
  return n;
}
Number Number::from_double(double v) {
  Number n;
  n.kind_ = Kind::kFloat;
  n.f_ = v;
  return n;
}
bool operator==(const Number& a, const Number& b) { return a.kind_ == b.kind_ && a.u_ == b.u_; }
Result<Value> parse(std::string_view) { return decode_error({"unimplemented"}); }
std::string write(const Value&) { return {}; }
std::string write_pretty(const Value&) { return {}; }

}  // namespace kst::json
