#include "desktop/filesend/receive_temp.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/base/unique_fd.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/resume_store.hpp"

namespace kst::desktop::filesend {

namespace fs = std::filesystem;

namespace {

constexpr int kTempNamesMax = 1000;
constexpr std::string_view kTempPrefix = ".kestralon-";
constexpr std::string_view kTempSuffix = ".part";
constexpr std::string_view kNotePrefix = "kst-temp-";
constexpr std::string_view kNoteSuffix = ".note";

bool note_name_parse(std::string_view name) {
  if (!name.starts_with(kNotePrefix) || !name.ends_with(kNoteSuffix)) return false;
  name.remove_prefix(kNotePrefix.size());
  name.remove_suffix(kNoteSuffix.size());
  return crypto::uuid_parse(name).ok();
}

// Only a name this file gives is ever removed, whatever a note says.
bool temp_name_parse(std::string_view name) {
  return name.size() > kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
         name.ends_with(kTempSuffix);
}

// Whether a temporary's name is one receive_temp_create gives for `transfer_id`.
bool temp_of(std::string_view name, std::string_view transfer_id) {
  if (!temp_name_parse(name)) return false;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  if (!name.starts_with(transfer_id)) return false;
  name.remove_prefix(transfer_id.size());
  if (name.empty()) return true;
  return name.size() > 1 && name[0] == '-' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The transfer ids a temporary's name may carry: its whole middle, or that without a "-<n>".
std::array<std::string_view, 2> temp_ids(std::string_view name) {
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  const std::size_t dash = name.rfind('-');
  return {name, dash == std::string_view::npos ? name : name.substr(0, dash)};
}

// The temporaries each valid note names: the note and its target.
template <typename Fn>
void for_each_noted(const fs::path& notes, Fn&& fn) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(notes, ec)) {
    if (!note_name_parse(e.path().filename().string()) || !e.is_symlink(ec)) continue;
    const fs::path temp = fs::read_symlink(e.path(), ec);
    if (ec || !temp_name_parse(temp.filename().string())) {
      fs::remove(e.path(), ec);
      continue;
    }
    fn(e.path(), temp);
  }
}

}  // namespace

Result<ReceiveTemp> receive_temp_create(const std::filesystem::path& folder, std::string_view transfer_id) {
  const std::string_view id = ::kst::filesend::resume_transfer_id_valid(transfer_id) ? transfer_id : "received";
  for (int n = 1; n <= kTempNamesMax; ++n) {
    const std::filesystem::path p = folder / (n == 1 ? fmt::format("{}{}{}", kTempPrefix, id, kTempSuffix)
                                                     : fmt::format("{}{}-{}{}", kTempPrefix, id, n, kTempSuffix));
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return ReceiveTemp{p, fd};
    if (errno != EEXIST) return core_error(CoreError::from_errno(errno));
  }
  return core_error(CoreError::from_errno(EEXIST));
}

Result<fs::path> receive_temp_note(const fs::path& notes, const ReceiveTemp& temp) {
  // The lock goes with the descriptor: a killed writer's is gone at once.
  if (::flock(temp.fd, LOCK_EX | LOCK_NB) != 0) return core_error(CoreError::from_errno(errno));
  std::error_code ec;
  const fs::path target = fs::absolute(temp.path, ec);
  if (ec) return core_error(CoreError::from_errno(ec.value()));
  fs::create_directories(notes, ec);
  if (ec) return core_error(CoreError::from_errno(ec.value()));
  auto id = crypto::uuid_v4();
  if (!id.ok()) return to_core_error(std::move(id).error());
  const fs::path note = notes / fmt::format("{}{}{}", kNotePrefix, crypto::uuid_text(*id), kNoteSuffix);
  // A link: written in one step, so a kill never leaves half a note.
  if (::symlink(target.c_str(), note.c_str()) != 0) return core_error(CoreError::from_errno(errno));
  return note;
}

ReceiveTempSweep receive_temp_sweep(const fs::path& notes, const std::function<bool(std::string_view)>& spared,
                                    std::int64_t spared_since_ms) {
  ReceiveTempSweep out;
  for_each_noted(notes, [&](const fs::path& note, const fs::path& temp) {
    std::error_code ec;
    const UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) fs::remove(note, ec);  // published, or removed by its owner
      return;
    }
    // Locked: a receipt of a live process writes it (its own note stays too).
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string name = temp.filename().string();
    const std::int64_t written_ms = std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    const auto keep = [&](std::string_view id) { return temp_of(name, id) && spared(id); };
    if (spared && written_ms >= spared_since_ms && std::ranges::any_of(temp_ids(name), keep)) return;
    if (::unlink(temp.c_str()) == 0) {
      ++out.files;
      out.bytes += static_cast<std::uint64_t>(st.st_size);
    }
    fs::remove(note, ec);
  });
  return out;
}

std::optional<NotedTemp> receive_temp_reopen(const fs::path& notes, std::string_view transfer_id) {
  std::optional<NotedTemp> found;
  for_each_noted(notes, [&](const fs::path& note, const fs::path& temp) {
    if (found || !temp_of(temp.filename().string(), transfer_id)) return;
    UniqueFd fd(::open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Writes block as the receipt's own do.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return;
    found = NotedTemp{ReceiveTemp{temp, fd.release()}, note};
  });
  return found;
}

}  // namespace kst::desktop::filesend
