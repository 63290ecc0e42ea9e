#pragma once
// The sync location as the engine sees it: a sync folder or a WebDAV directory holding the remote
// layout (remote_layout.hpp), reached only through these eight operations, plus the vault file
// through the vault's own interface. Every operation blocks its caller and fails with a
// `CoreError`; none retries. A backend keeps no state a caller could see change (a WebDAV one only
// its connections and the temporaries it must still remove), so one value may serve several
// threads.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/format/sync_method.hpp"
#include "core/storage/remote_layout.hpp"
#include "core/vault/vault_storage.hpp"

namespace kst::storage {

class SyncBackend : public vault::VaultBackend {
 public:
  // The sync method this location serves, as the loop and the usage figures name it: a shared
  // folder, a WebDAV server, or the folder of a local-network device's own.
  virtual format::SyncMethod kind() const = 0;
  // Replaces `vv/<device id>.vv` whole; an invalid id is `MalformedWatermark`("invalid device_id").
  virtual Status put_device_file(std::string_view device_id, ByteView bytes) = 0;
  // Replaces an existing clip file so a reader sees the old or the new bytes, never a mixture.
  virtual Status overwrite_clip(std::string_view name, ByteView bytes) = 0;
  // Every watermark file, at most 65,536 bytes of each; one that vanished meanwhile is left out.
  virtual Result<std::vector<DeviceFile>> read_device_files() = 0;
  // The whole of `clips/<name>`: `NotFound`(name) when absent, `TooLarge` over 200 MiB.
  virtual Result<Bytes> read(std::string_view name) = 0;
  // The first bytes of `clips/<name>`, at most `max_bytes` (fewer when the file is shorter): enough
  // to judge a clip file by its header line before its body is fetched. `NotFound`(name) when absent.
  virtual Result<Bytes> read_head(std::string_view name, std::size_t max_bytes) = 0;
  // Creates `clips/<name>` only where none exists (`AlreadyExists` otherwise, the file untouched).
  virtual Status put_clip(std::string_view name, ByteView bytes) = 0;
  // The clip file and marker names of `clips/`, in no defined order.
  virtual Result<std::vector<std::string>> list_entries() = 0;
  // Removes `clips/<name>`; an absent file counts as removed.
  virtual Status delete_clip(std::string_view name) = 0;
};

// The operations by the names the engine uses.
inline Status storage_put_device_file(SyncBackend& b, std::string_view device_id, ByteView bytes) {
  return b.put_device_file(device_id, bytes);
}
inline Status sync_backend_overwrite_clip(SyncBackend& b, std::string_view name, ByteView bytes) {
  return b.overwrite_clip(name, bytes);
}
inline Result<std::vector<DeviceFile>> storage_read_device_files(SyncBackend& b) { return b.read_device_files(); }
inline Result<Bytes> sync_backend_read(SyncBackend& b, std::string_view name) { return b.read(name); }
inline Result<Bytes> sync_backend_read_head(SyncBackend& b, std::string_view name, std::size_t max_bytes) {
  return b.read_head(name, max_bytes);
}
inline Status sync_backend_put_clip(SyncBackend& b, std::string_view name, ByteView bytes) {
  return b.put_clip(name, bytes);
}
inline Result<std::vector<std::string>> sync_backend_list_entries(SyncBackend& b) { return b.list_entries(); }
inline Status sync_backend_delete_clip(SyncBackend& b, std::string_view name) { return b.delete_clip(name); }

}  // namespace kst::storage
