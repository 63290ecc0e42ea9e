#pragma once
// Test helpers for record codecs: the outcome of a decode as one comparable text, so that a table
// row can hold the input and the exact text it must give.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"

namespace kst::test {

inline constexpr std::string_view kDecodes = "ok";

inline std::string error_text(const Error& e) {
  const json::DecodeError* d = json::decode_error_of(e);
  return d != nullptr ? d->text : e.message();
}

// "ok" when `text` decodes as T, else the decode error's text without its position.
template <class T>
std::string decode_text(std::string_view text) {
  auto r = record_decode<T>(text);
  return r.ok() ? std::string(kDecodes) : error_text(r.error());
}

// The same through a parsed value (the way command arguments are read).
template <class T>
std::string decode_value_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return "parse: " + error_text(v.error());
  auto r = record_decode_value<T>(*v);
  return r.ok() ? std::string(kDecodes) : error_text(r.error());
}

// One row of a decode table: the input and the text it must give (kDecodes when it reads).
struct DecodeCase {
  std::string json;
  std::string_view want;
};

template <class T>
void expect_decode_texts(std::span<const DecodeCase> cases) {
  for (const DecodeCase& c : cases) EXPECT_EQ(decode_text<T>(c.json), c.want) << c.json;
}

}  // namespace kst::test
