#pragma once
// Parsing JSON text into a kst::json::Value (the same reader and texts as record_decode).

#include <string_view>

#include "core/base/result.hpp"
#include "core/json/value.hpp"

namespace kst::json {

// Exactly one JSON value, white space around it allowed; nesting deeper than 127 levels fails with
// "recursion limit exceeded". Errors are DecodeError kinds with a position.
Result<Value> parse(std::string_view bytes);

}  // namespace kst::json
