#pragma once
// The names and paths of files that come from other devices: which received name may be created
// (`clip_safe_file_name`), which path in a folder is free (`unique_target_path`, which also claims
// it), and saving one received file into the user's save folder.
//
// A file named by a peer never replaces an existing file: the free path is taken by an exclusive
// create (or, for a finished temporary, an exclusive rename or link), so a file that appears
// between the check and the write makes the next candidate name be tried, never an overwrite.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::sync {

// "report (1).pdf" ... "report (9999).pdf" are tried after "report.pdf".
inline constexpr unsigned kUniqueNameTries = 9999;

// format::received_file_name: the received name a file may be created under, or none.
std::optional<std::string> clip_safe_file_name(std::string_view name);

// The i-th alternative of `name` (i >= 1): "stem (i).ext", where the extension follows the last "."
// unless that "." is the name's first character ("archive.tar (1).gz", ".profile (1)", "notes (1)").
std::string unique_candidate_name(std::string_view name, unsigned i);

// A file created exclusively by unique_target_path, open for writing; closed (never removed) with
// the value.
class TargetFile {
 public:
  TargetFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TargetFile(TargetFile&& other) noexcept;
  TargetFile& operator=(TargetFile&& other) = delete;
  TargetFile(const TargetFile&) = delete;
  ~TargetFile();
  const std::filesystem::path& path() const { return path_; }
  // Writes every byte, then flushes and closes the file.
  Status write_all_and_close(ByteView data);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Creates the first free one of `folder`/`name` and its alternatives as a new file. Fails with a
// clear text when all 10,000 names are taken, and with the system's text on any other failure.
// `name` must already have passed clip_safe_file_name.
Result<TargetFile> unique_target_path(const std::filesystem::path& folder, std::string_view name);

// Gives the finished file `temp` (in `folder`) the first free one of `name` and its alternatives,
// without ever replacing a file; answers the path. On failure `temp` is left where it is.
Result<std::filesystem::path> unique_target_publish(const std::filesystem::path& folder, std::string_view name,
                                                    const std::filesystem::path& temp);

// A received single-file clip saved into `folder`: its name checked ("received file has an unsafe
// filename"), its bytes written to a temporary ".kestralon-<pid>-<n>.part" file in the folder,
// flushed, then published under a free name. Answers the saved path; a failure leaves no file.
Result<std::filesystem::path> save_received_clip_file(const std::filesystem::path& folder, ByteView payload);

}  // namespace kst::sync
