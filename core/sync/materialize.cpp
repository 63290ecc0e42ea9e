/*
 * Writes decoded clip contents as new files in one folder. Both savers refuse a missing folder
 * argument, create the folder, then claim a free name and write through the TargetFile that comes
 * with it.
 */
#include "core/sync/materialize.hpp"

#include "core/sync/received_files.hpp"

namespace kst::sync {

namespace fs = std::filesystem;

namespace {

Status materialize_make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing folder is no error: create_directories then returns false but leaves ec clear.
  if (ec) return Error(ec.message());
  return {};
}

Result<fs::path> materialize_one(const fs::path& dir, std::string_view name, ByteView bytes) {
  KST_TRY(TargetFile file, unique_target_path(dir, name));
  fs::path path = file.path();
  if (Status st = file.write_all_and_close(bytes); !st) {
    std::error_code ec;
    fs::remove(path, ec);  // a half-written file is of no use to anyone
    // The removal's own error is dropped, so the caller learns why the write failed.
    return st.error();
  }
  return path;
}

}  // namespace

Result<std::vector<fs::path>> clip_save_files_to_disk(const std::optional<fs::path>& dir,
                                                      std::span<const format::DecodedFile> entries) {
  if (!dir) return Error("No place to write files on this system.");
  KST_TRY_STATUS(materialize_make_dir(*dir));
  std::vector<fs::path> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto safe = clip_safe_file_name(e.entry.name);
    if (!safe) return Error("a file in this clip has an unsafe name");
    // Two entries with the same name both survive: the second finds the first on disk and takes
    // the next free name.
    KST_TRY(fs::path p, materialize_one(*dir, *safe, e.bytes));
    out.push_back(std::move(p));
  }
  return out;
}

Result<fs::path> clip_save_image_png(const std::optional<fs::path>& dir, ByteView png) {
  if (!dir) return Error("No place to write the image on this system.");
  KST_TRY_STATUS(materialize_make_dir(*dir));
  return materialize_one(*dir, kScreenshotFileName, png);
}

}  // namespace kst::sync
