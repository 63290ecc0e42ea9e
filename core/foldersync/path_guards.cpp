#include "core/foldersync/path_guards.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/foldersync/fs_ops.hpp"

namespace kst::foldersync {

namespace {

// Splits on both separators, dropping empty components; the first component's position is kept
// apart so a leading "." can be told from an inner one.
std::vector<std::string_view> guard_split_components(std::string_view rel) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      if (i > start) out.push_back(rel.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool guard_is_drive_prefix(std::string_view c) {
  return c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// The rule shared by relative paths and the archive folder.
bool guard_rel_is_safe(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return false;
  const auto parts = guard_split_components(rel);
  if (parts.empty()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view c = parts[i];
    if (c == "..") return false;
    if (c == ".") {
      if (i == 0) return false;  // "./x" is refused, "a/./b" is a.b's own folder
      continue;
    }
    if (i == 0 && guard_is_drive_prefix(c)) return false;
  }
  // A path of only inner dots after a plain first name is fine; one that reduces to nothing is not.
  return true;
}

bool guard_name_is_blank(std::string_view name) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto cp = utf8::next(name, pos);
    if (!cp) return false;
    if (!utf8::is_white_space(*cp)) return false;
  }
  return true;
}

Result<std::filesystem::path> guard_canonical(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  if (ec) return fs_code_error(ec);
  return c;
}

// Walks from the root through the parent's components below it, creating missing folders when
// asked; a component that is a link or not a folder is refused as an escape.
Status guard_walk_parent(const std::filesystem::path& root, const std::filesystem::path& target, bool create) {
  const std::filesystem::path parent = target.parent_path();
  if (target.filename().empty() || parent.empty()) return fs_bad_file_name();
  KST_TRY(const std::filesystem::path canon_root, guard_canonical(root));
  const std::filesystem::path rel = parent.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") {
    return fs_refusal("folder sync path escaped its selected root");
  }
  UniqueFd dir(::open(canon_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fs_errno_error(errno);
  for (const auto& comp : rel) {
    const std::string& name = comp.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return fs_refusal("folder sync path escaped its selected root");
    int fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fs_errno_error(errno);
      fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return fs_refusal("folder sync path escaped its selected root");
      return fs_errno_error(errno);
    }
    dir = UniqueFd(fd);
  }
  // The walk proved each component; the canonical check covers what the walk cannot see (a root
  // given through "..", a bind mount swapped in meanwhile).
  KST_TRY(const std::filesystem::path canon_parent, guard_canonical(parent));
  if (!fs_path_within(canon_root, canon_parent)) return fs_refusal("folder sync path escaped its selected root");
  return ok_status();
}

}  // namespace

Result<std::string> foldersync_safe_rel(std::string_view rel) {
  if (!guard_rel_is_safe(rel)) return fs_refusal("unsafe folder sync path");
  return std::string(rel);
}

Status foldersync_ensure_parent_within(const std::filesystem::path& root, const std::filesystem::path& target) {
  return guard_walk_parent(root, target, true);
}

Status foldersync_parent_is_within(const std::filesystem::path& root, const std::filesystem::path& target) {
  return guard_walk_parent(root, target, false);
}

Status foldersync_validate_job(const JobConfig& config) {
  if (guard_name_is_blank(config.name)) return fs_refusal("folder sync job needs a name");
  KST_TRY(const std::filesystem::path src, guard_canonical(config.source));
  KST_TRY(const std::filesystem::path dst, guard_canonical(config.destination));
  std::error_code ec1;
  std::error_code ec2;
  if (!std::filesystem::is_directory(src, ec1) || !std::filesystem::is_directory(dst, ec2))
    return fs_refusal("folder sync source and destination must be directories");
  if (fs_path_within(src, dst) || fs_path_within(dst, src))
    return fs_refusal("folder sync source and destination must not overlap");
  if (config.archive_folder && !guard_rel_is_safe(*config.archive_folder))
    return fs_refusal("folder sync archive folder must be a safe relative path");
  return ok_status();
}

}  // namespace kst::foldersync
