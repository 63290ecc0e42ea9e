#pragma once
// Reading and writing one record (or any type with a JSON form: a list of records, an enumeration,
// a union) as JSON. Failures are kst::Error values whose kind is kst::json::DecodeError.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec.hpp"

namespace kst::json {

// One value of T from complete bytes (a frame, a file, a column); only white space may follow it.
// Errors end with " at line L column C".
template <class T>
Result<T> record_decode(std::string_view bytes) {
  T out{};
  KST_TRY_STATUS(json::decode_bytes(bytes, json::codec_of<T>(), &out));
  return out;
}
template <class T>
Result<T> record_decode(ByteView bytes) {
  return record_decode<T>(as_text(bytes));
}

// One value of T from an already parsed value (command arguments, nested documents); errors carry
// no position.
template <class T>
Result<T> record_decode_value(const json::Value& value) {
  T out{};
  KST_TRY_STATUS(json::decode_value(value, json::codec_of<T>(), &out));
  return out;
}

// Compact JSON: no white space, fields in declaration order.
template <class T>
std::string record_encode(const T& rec) {
  std::string out;
  json::encode(out, json::codec_of<T>(), &rec, false);
  return out;
}

// Two spaces of indentation per level and ": " after each key, for stored documents.
template <class T>
std::string record_encode_pretty(const T& rec) {
  std::string out;
  json::encode(out, json::codec_of<T>(), &rec, true);
  return out;
}

// As record_encode / record_encode_pretty, but a path that is not valid UTF-8 fails with
// "path contains invalid UTF-8 characters" instead of being written with replacements.
template <class T>
Result<std::string> record_encode_checked(const T& rec, bool pretty = false) {
  std::string out;
  KST_TRY_STATUS(json::encode_checked(out, json::codec_of<T>(), &rec, pretty));
  return out;
}

// The record as a parsed value: its object keys then stand in ascending byte order when written.
template <class T>
json::Value record_to_value(const T& rec) {
  return json::to_value(json::codec_of<T>(), &rec);
}

}  // namespace kst::json
