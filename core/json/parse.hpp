#pragma once
// Parsing JSON text into a kst::json::Value (the same reader and texts as record_decode).

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/value.hpp"

namespace kst::json {

// Exactly one JSON value, white space around it allowed; nesting deeper than 127 levels fails with
// "recursion limit exceeded". Errors are DecodeError kinds with a position.
Result<Value> parse(std::string_view bytes);

// One member of an object as the text holds it: its key and the text of its value.
struct MemberText {
  std::string key;
  std::string_view value;  // a view into the text that was read
};
// The members of the object `bytes` holds, in document order; a repeated key is listed each time.
Result<std::vector<MemberText>> object_member_texts(std::string_view bytes);
// The texts of the elements of the array `bytes` holds, in order (each a view into `bytes`, read as
// a skipped value is: parse an element before trusting it).
Result<std::vector<std::string_view>> array_element_texts(std::string_view bytes);
// Fails, with the record reader's "duplicate field `<key>`", when an object anywhere in the value
// names a member twice; also fails on text that is not one JSON value.
Status refuse_repeated_members(std::string_view bytes);

}  // namespace kst::json
