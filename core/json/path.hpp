#pragma once
// JSON form of std::filesystem::path: a string holding the path's text ("path string" in texts).

#include <filesystem>

#include "core/json/codec_fwd.hpp"

namespace kst::json {

template <>
struct CodecFor<std::filesystem::path> {
  static constexpr CodecKind kKind = CodecKind::kPath;
};

}  // namespace kst::json
