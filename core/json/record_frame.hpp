#pragma once
// Reading and writing one record as the JSON payload of a capped frame, with the texts a session
// uses for a frame over its cap and for a payload that is not the expected record.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/record.hpp"

namespace kst::json {

// Over `cap` bytes: Error(oversized). Not the record: the decode error with `unrecognized` as its
// context (when given).
template <class T>
Result<T> record_from_frame(ByteView frame, std::size_t cap, std::string_view oversized,
                            std::string_view unrecognized = {}) {
  if (frame.size() > cap) return Error(std::string(oversized));
  auto r = record_decode<T>(frame);
  if (!r.ok() && !unrecognized.empty()) return std::move(r).error().context(std::string(unrecognized));
  return r;
}

// The compact JSON of `rec`, or Error(too_large) when it exceeds `cap` bytes.
template <class T>
Result<std::string> record_to_frame(const T& rec, std::size_t cap, std::string_view too_large) {
  std::string out = record_encode(rec);
  if (out.size() > cap) return Error(std::string(too_large));
  return out;
}

}  // namespace kst::json
