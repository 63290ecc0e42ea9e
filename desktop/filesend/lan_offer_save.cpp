#include "desktop/filesend/lan_offer_save.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "core/base/ordered_pipeline.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/blake3.hpp"
#include "core/error/core_error.hpp"
#include "core/format/fd_write.hpp"
#include "core/format/file_name.hpp"
#include "core/sync/received_files.hpp"
#include "desktop/filesend/receive_temp.hpp"

namespace kst::desktop::filesend {
namespace {

namespace fs = std::filesystem;
namespace kf = ::kst::filesend;

// Removes the temporary name (and its note) when the save ends, whichever way.
struct TempName {
  fs::path path;
  fs::path note;
  int fd = -1;
  ~TempName() {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    if (!path.empty()) fs::remove(path, ignored);
    if (!note.empty()) fs::remove(note, ignored);
  }
};

Error save_io(int err, const fs::path& path) { return Error(fmt::format("{}: {}", path.string(), std::strerror(err))); }

Status write_bytes(int fd, ByteView bytes) {
  if (!format::fd_write_all(fd, as_text(bytes))) return core_error(CoreError::from_errno(errno));
  return {};
}

// Reads exactly out.size() bytes at the file's position; short of that is UnexpectedEof.
Status read_exactly(int fd, std::span<std::uint8_t> out) {
  const std::optional<std::size_t> got = format::fd_read_full(fd, out);
  if (!got) return core_error(CoreError::from_errno(errno));
  if (*got < out.size())
    return core_error(CoreError::from_io(io_failure(IoKind::kUnexpectedEof, "failed to fill whole buffer")));
  return {};
}

// The spool is read once, front to back, and then deleted: read in order, opened on the workers
// in place, written in order. The saved file's pages are handed to the disk as each chunk lands,
// so the closing fsync waits for the last chunk, not for the file.
Status write_spooled(int fd, const kf::PendingLanOffer& offer, const kf::SpooledBody& body) {
  struct Spool {
    int fd = -1;
    ~Spool() {
      if (fd >= 0) ::close(fd);
    }
  } spool;
  spool.fd = ::open(body.file->path().c_str(), O_RDONLY | O_CLOEXEC);
  if (spool.fd < 0) return core_error(CoreError::from_errno(errno));
  (void)::posix_fadvise(spool.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const crypto::Aes256Gcm gcm(body.file->key());
  const std::uint64_t chunk = body.chunk_size;
  const std::uint64_t n = kf::offer_chunk_count(offer.size, body.chunk_size);
  const auto plain_size = [&](std::uint64_t i) { return kf::offer_chunk_plain_size(offer.size, body.chunk_size, i); };
  // Hashed in order as it is written, so the file is read once.
  crypto::Blake3 digest;
  PipelineStages stages{[&](std::uint64_t i, Bytes& sealed) {
                          sealed.resize(plain_size(i) + kf::kChunkTagSize);
                          return read_exactly(spool.fd, sealed);
                        },
                        [&](std::uint64_t i, Bytes& sealed) -> Status {
                          KST_TRY_STATUS(kf::chunk_open_in_place(gcm, body.spool_prefix, i, i + 1 == n, sealed));
                          sealed.resize(sealed.size() - kf::kChunkTagSize);
                          return {};
                        },
                        [&](std::uint64_t i, Bytes& plain) -> Status {
                          if (offer.digest) digest.update(plain);
                          KST_TRY_STATUS(write_bytes(fd, plain));
                          // Starts the write-back of this chunk without waiting for it (a hint: failures are the
                          // fsync's).
                          (void)::sync_file_range(fd, static_cast<off_t>(i * chunk), static_cast<off_t>(plain.size()),
                                                  SYNC_FILE_RANGE_WRITE);
                          return {};
                        }};
  OrderedPipeline pipeline(pipeline_shape(kf::kOfferChunkWorkersMax, /*caller_drains=*/false), std::move(stages));
  KST_TRY_STATUS(pipeline.run(0, n).status);
  std::uint8_t extra = 0;
  const ssize_t more = ::read(spool.fd, &extra, 1);
  if (more < 0) return core_error(CoreError::from_errno(errno));
  if (more == 1) return core_error(CoreError::too_large(offer.size + 1, offer.size));
  if (offer.digest && digest.finish() != *offer.digest) return kf::offer_digest_mismatch_error();
  return {};
}

}  // namespace

std::optional<std::string> lan_offer_safe_name(std::string_view name) { return format::peer_file_name(name); }

Result<std::unique_ptr<kf::LiveSave>> lan_offer_live_save(const fs::path& folder, std::string_view name,
                                                          std::string_view transfer_id, kf::LiveSave::Saved saved,
                                                          const std::optional<fs::path>& notes) {
  const auto safe = lan_offer_safe_name(name);
  if (!safe) return Error("received file has an unsafe filename");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(fmt::format("{}: {}", folder.string(), ec.message()));
  auto created = receive_temp_create(folder, transfer_id);
  if (!created.ok()) return Error(fmt::format("{}: {}", folder.string(), created.error().message()));
  TempName temp{created->path, {}, created->fd};
  // The note only lets a later start clean up after a kill: a program folder that takes none (no
  // spool folder can be made there) does not stop the save.
  if (notes)
    if (auto noted = receive_temp_note(*notes, *created); noted.ok()) temp.note = *noted;
  auto publish = [folder, safe = *safe](const fs::path& path) {
    return ::kst::sync::unique_target_publish(folder, safe, path);
  };
  auto save = std::make_unique<kf::LiveSave>(std::exchange(temp.fd, -1), std::exchange(temp.path, {}),
                                             std::move(publish), std::move(saved), std::exchange(temp.note, {}));
  return save;
}

Result<std::unique_ptr<kf::LiveSave>> lan_offer_live_save_resume(NotedTemp noted, std::string_view name,
                                                                 kf::LiveSave::Saved saved, std::uint32_t chunk_size,
                                                                 std::uint64_t size) {
  const auto safe = lan_offer_safe_name(name);
  if (!safe) {
    ::close(noted.temp.fd);
    return Error("received file has an unsafe filename");
  }
  auto publish = [folder = noted.temp.path.parent_path(), safe = *safe](const fs::path& path) {
    return ::kst::sync::unique_target_publish(folder, safe, path);
  };
  return kf::LiveSave::resume(noted.temp.fd, std::move(noted.temp.path), std::move(publish), std::move(saved),
                              std::move(noted.note), chunk_size, size);
}

Result<fs::path> save_lan_offer_file(const fs::path& folder, std::string_view name, const kf::PendingLanOffer& offer,
                                     const std::optional<fs::path>& notes) {
  const auto safe = lan_offer_safe_name(name);
  if (!safe) return Error("received file has an unsafe filename");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(fmt::format("{}: {}", folder.string(), ec.message()));

  TempName temp;
  auto created = receive_temp_create(folder, offer.transfer_id);
  if (!created.ok()) return Error(fmt::format("{}: {}", folder.string(), created.error().message()));
  temp.fd = created->fd;
  temp.path = created->path;
  const fs::path temp_path = created->path;
  // The note only lets a later start clean up after a kill: a program folder that takes none (no
  // spool folder can be made there) does not stop the save.
  if (notes)
    if (auto noted = receive_temp_note(*notes, *created); noted.ok()) temp.note = *noted;

  const Status content = std::visit(
      [&](const auto& body) -> Status {
        if constexpr (std::is_same_v<std::decay_t<decltype(body)>, Bytes>) {
          if (offer.digest && crypto::blake3(body) != *offer.digest) return kf::offer_digest_mismatch_error();
          return write_bytes(temp.fd, body);
        } else {
          return write_spooled(temp.fd, offer, body);
        }
      },
      offer.body);
  if (!content.ok()) return std::move(content).error();
  if (::fsync(temp.fd) != 0) return save_io(errno, temp_path);
  ::close(temp.fd);
  temp.fd = -1;
  // An exclusive rename or link: an existing file is never replaced, the next free name is taken.
  KST_TRY(fs::path saved, ::kst::sync::unique_target_publish(folder, *safe, temp_path));
  temp.path.clear();
  return saved;
}

}  // namespace kst::desktop::filesend
