#pragma once
// The checks every folder-sync path passes: a job's settings before anything runs, and each
// relative path before the engine touches the file it names. A link planted inside a root can
// never carry a read, write or removal outside that root: relative paths are plain names only,
// and folders are walked and created one component at a time without following links.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/foldersync/job_records.hpp"

namespace kst::foldersync {

// Name, folders (existing, both directories, not overlapping) and a safe archive folder, in that
// order; changes nothing on disk.
Status foldersync_validate_job(const JobConfig& config);

// The same path when it is a non-empty relative path of plain names ("/" and "\" both separate,
// empty and inner "." components are dropped); otherwise LanProtocol "unsafe folder sync path".
Result<std::string> foldersync_safe_rel(std::string_view rel);

// Creates the target's missing parent folders inside `root` and checks that the parent lies in
// the root: every component below the root is created or entered without following a link.
Status foldersync_ensure_parent_within(const std::filesystem::path& root, const std::filesystem::path& target);

// The same check without creating anything: every folder between `root` and the target's parent
// is a real folder (no link) that exists. Used before a removal or a rename.
Status foldersync_parent_is_within(const std::filesystem::path& root, const std::filesystem::path& target);

}  // namespace kst::foldersync
