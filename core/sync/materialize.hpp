#pragma once
// The materialized folder: received images and file sets written as real files so that they can
// go on the clipboard as files. The folder is flat; every name is checked and made unique, and
// every file is created new (an existing file is never written over).

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/format/clip_payload.hpp"

namespace kst::sync {

inline constexpr std::string_view kScreenshotFileName = "Kestralon Screenshot.png";

// Writes the files of a received file set into `dir` (created with its parents when missing), in
// order, and answers their paths in the same order. Fails on the first unsafe name ("a file in
// this clip has an unsafe name") or write; the files written before it stay on disk. No `dir`:
// "No place to write files on this system.".
Result<std::vector<std::filesystem::path>> clip_save_files_to_disk(const std::optional<std::filesystem::path>& dir,
                                                                   std::span<const format::DecodedFile> entries);

// Writes a received PNG as "Kestralon Screenshot.png" (made unique) into `dir`. No `dir`: "No place
// to write the image on this system.".
Result<std::filesystem::path> clip_save_image_png(const std::optional<std::filesystem::path>& dir, ByteView png);

}  // namespace kst::sync
