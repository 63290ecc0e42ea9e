/*
 * Works out which folder a sync choice stands for and refuses one that overlaps the data folder.
 * Paths are compared as lists of components, not as strings. The refusal check runs on the paths
 * as written first, then on both with links resolved, and the first hit picks the text.
 */
#include "core/sync/sync_folder_paths.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/base/ascii.hpp"

namespace kst::sync {

namespace {

std::vector<std::string> folder_path_parts(const std::filesystem::path& p, bool lower) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    // A trailing slash yields an empty component, so "/a/b/" and "/a/./b" both give the same list
    // as "/a/b".
    if (s.empty() || s == ".") continue;
    if (lower) s = ascii_lower(s);
    out.push_back(std::move(s));
  }
  return out;
}

// Compares only as far as the shorter list reaches, so argument order does not matter. Whole
// components must match: "/data/app" is no prefix of "/data/application".
bool folder_parts_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto& shorter = a.size() <= b.size() ? a : b;
  const auto& longer = a.size() <= b.size() ? b : a;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

std::filesystem::path sync_root_for_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // With an error code passed in, a failed look-up counts as "no vault.json" instead of throwing.
  if (std::filesystem::exists(folder / "vault.json", ec)) return folder;
  return folder / "Kestralon";
}

bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (folder_parts_prefix(folder_path_parts(a, false), folder_path_parts(b, false))) return true;
  return folder_parts_prefix(folder_path_parts(a, true), folder_path_parts(b, true));
}

std::filesystem::path path_resolve_existing(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> stripped;
  std::filesystem::path cur = path;
  // `canonical` fails on a path that does not exist, so names are taken off the end until the rest
  // resolves. With "/l" linking to "/data" and "/l/new/x" missing, the result is "/data/new/x".
  while (!cur.empty()) {
    std::error_code ec;
    auto canon = std::filesystem::canonical(cur, ec);
    if (!ec) {
      // The names were collected from the end upwards, so they go back on in reverse.
      for (auto it = stripped.rbegin(); it != stripped.rend(); ++it) canon /= *it;
      return canon;
    }
    if (!cur.has_filename() || cur == cur.parent_path()) break;
    stripped.push_back(cur.filename());
    cur = cur.parent_path();
  }
  return path;
}

std::optional<std::string> sync_folder_overlaps_data_dir(const std::filesystem::path& data_dir,
                                                         const std::optional<std::filesystem::path>& sync_folder) {
  if (!sync_folder) return std::nullopt;
  if (paths_overlap(data_dir, *sync_folder)) return std::string(kOverlapRefusal);
  // Catches a link that leads into the data folder although the written paths share nothing.
  if (paths_overlap(path_resolve_existing(data_dir), path_resolve_existing(*sync_folder)))
    return std::string(kResolvedOverlapRefusal);
  return std::nullopt;
}

}  // namespace kst::sync
