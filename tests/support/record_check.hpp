#pragma once
// Helpers for record codec tests: the bare text of a decode failure, from bytes or from a parsed
// value.

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"

namespace kst::test {

// The reader's own text without its position; other errors give their full text with contexts.
inline std::string error_text(const Error& e) {
  if (const auto* d = json::decode_error_of(e); d != nullptr && e.contexts().empty()) return d->text;
  return e.to_string();
}

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string() : error_text(r.error());
}

// "" when `json` reads as T, else the failure's text.
template <class T>
std::string decode_text(std::string_view json) {
  return error_text(json::record_decode<T>(json));
}

// The same through a parsed value (no positions; arrays longer than the record say so).
template <class T>
std::string decode_value_text(std::string_view json) {
  auto v = json::parse(json);
  if (!v.ok()) return "parse: " + error_text(v.error());
  return error_text(json::record_decode_value<T>(*v));
}

}  // namespace kst::test
