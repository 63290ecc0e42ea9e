#pragma once
// Small file trees for the folder-sync tests: files with a chosen modification time, and a job
// over two roots whose files are all old enough to be stable.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/foldersync/job_records.hpp"

namespace kst::test {

// A fixed past time every tree file gets unless told otherwise, and a "now" well after it.
inline constexpr std::int64_t kTreeFileTimeS = 1'600'000'000;
inline constexpr std::int64_t kTreeNowMs = 1'700'000'000'000;

// Writes `content` to `path` (creating folders) and sets its modification time.
void tree_write(const std::filesystem::path& path, std::string_view content, std::int64_t mtime_s = kTreeFileTimeS);
// Sets the modification time of an existing file, in nanoseconds since the epoch.
void tree_set_mtime_ns(const std::filesystem::path& path, std::int64_t mtime_ns);
// `n` bytes of a pattern that differs from block to block (so damaged blocks are noticed).
std::string tree_pattern(std::size_t n, std::uint32_t seed = 1);

// Lays down what a large copy to `target` cut short after `blocks` 4 MiB blocks leaves behind:
// the partial file and its ledger, for a source of `content` with the tree file time.
void tree_interrupted_copy(const std::filesystem::path& target, const std::string& content, std::size_t blocks);

// A job named "job" from `src` to `dst`: no exclusions, stable at once, no deletes, no archive.
foldersync::JobConfig tree_job(const std::filesystem::path& src, const std::filesystem::path& dst,
                               foldersync::SyncMode mode);

}  // namespace kst::test
