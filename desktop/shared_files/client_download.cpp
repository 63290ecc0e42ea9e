/*
 * Receives one download under a temporary name and gives it its final name as the last step. The
 * name and the transfer id are checked before the file system is touched. From the open onwards
 * Partial owns the descriptor and the path, so the early returns need no clean-up of their own.
 */
#include "desktop/shared_files/client_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/format/fd_write.hpp"
#include "core/format/file_name.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/sync/received_files.hpp"

namespace kst::desktop::shared_files {

namespace fs = std::filesystem;

namespace {

// The temporary, removed unless it was published.
struct Partial {
  fs::path path;
  int fd = -1;
  // The two are released separately: before publishing, the descriptor is already closed while the
  // path still has to be removed on failure.
  ~Partial() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Error system_error(int err, const fs::path& path) { return sf::share_io(err, path.string()); }

}  // namespace

std::string shared_download_temp_name(std::string_view transfer_id) {
  return ".kestralon-shared-" + std::string(transfer_id) + ".partial";
}

Result<fs::path> shared_download_receive(const fs::path& folder, const sf::Download& download, sf::ChunkSource& source,
                                         const sf::KeepGoing& keep_going, const sf::Progress& progress,
                                         const sf::ChunkWait& wait) {
  // The name comes from the other device: only a plain name of its own may reach the folder.
  const auto safe = format::peer_file_name(download.manifest.filename);
  if (!safe) return sf::share_message("The file name from the other device cannot be used here.");
  // The id becomes part of a file name below, so its form is checked first.
  if (!sf::is_request_id(download.transfer_id)) return sf::share_message("The download does not match your request.");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return sf::share_message(folder.string() + ": " + ec.message());
  // Resolved after the folder is created, because canonical fails on a missing path.
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return sf::share_message(folder.string() + ": " + ec.message());

  Partial temp;
  const fs::path temp_path = canonical / shared_download_temp_name(download.transfer_id);
  // O_EXCL makes the open fail if anything already has this name, a symbolic link included; 0600
  // keeps the unfinished file to its owner.
  temp.fd = ::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (temp.fd < 0) return system_error(errno, temp_path);
  // Set only once the open succeeded: a file that already had this name is not ours to unlink.
  temp.path = temp_path;
  const auto write = [&](ByteView bytes) -> Status {
    if (!format::fd_write_all(temp.fd, as_text(bytes))) return system_error(errno != 0 ? errno : EIO, temp_path);
    return ok_status();
  };
  KST_TRY_STATUS(sf::shared_download_verify(download, source, write, keep_going, progress, wait));
  // Flushed before publishing, so the final name is not given to contents still waiting to be
  // written.
  if (::fsync(temp.fd) != 0) return system_error(errno, temp_path);
  ::close(temp.fd);
  // Keeps the destructor from closing a descriptor number that may belong to another file by then.
  temp.fd = -1;
  KST_TRY(fs::path saved, ::kst::sync::unique_target_publish(canonical, *safe, temp_path));
  temp.path.clear();
  return saved;
}

}  // namespace kst::desktop::shared_files
