#include "desktop/filesend/receive_temp.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

ReceiveTempSweep receive_temp_sweep(const fs::path& notes) {
  ReceiveTempSweep out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(notes, ec)) {
    if (!note_name_parse(e.path().filename().string()) || !e.is_symlink(ec)) continue;
    const fs::path temp = fs::read_symlink(e.path(), ec);
    if (ec || !temp_name_parse(temp.filename().string())) {
      fs::remove(e.path(), ec);
      continue;
    }
    const UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) fs::remove(e.path(), ec);  // published, or removed by its owner
      continue;
    }
    // Locked: a receipt of a live process writes it (its own note stays too).
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(temp.c_str()) == 0) {
      ++out.files;
      out.bytes += static_cast<std::uint64_t>(st.st_size);
    }
    fs::remove(e.path(), ec);
  }
  return out;
}

}  // namespace kst::desktop::filesend
