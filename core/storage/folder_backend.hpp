#pragma once
// The sync folder: the remote layout in an ordinary directory that some other agent (a cloud
// client, a NAS, a drive carried around) copies between devices. Writes are published whole
// through the atomic writers, so another device never picks up half a file and of two creators of
// one name exactly one wins; scans count only regular files and skip the agents' transient names.
// No operation creates a directory: `vault::sync_folder_open` prepares a folder.

#include <array>
#include <cstdint>
#include <optional>

#include "core/storage/sync_backend.hpp"
#include "core/vault/sync_folder.hpp"

namespace kst::storage {

Status folder_put_device_file(const vault::SyncFolder& f, std::string_view device_id, ByteView bytes);
Status folder_overwrite_clip(const vault::SyncFolder& f, std::string_view name, ByteView bytes);
Result<std::vector<DeviceFile>> folder_read_device_files(const vault::SyncFolder& f);
Result<Bytes> folder_read(const vault::SyncFolder& f, std::string_view name);
Result<Bytes> folder_read_head(const vault::SyncFolder& f, std::string_view name, std::size_t max_bytes);
Status folder_put_clip(const vault::SyncFolder& f, std::string_view name, ByteView bytes);
Result<std::vector<std::string>> folder_list_entries(const vault::SyncFolder& f);
Status folder_delete(const vault::SyncFolder& f, std::string_view name);

// What a listing of the folder can be told from without reading it: the identity and the change
// and modification times of `clips/` and `vv/`, which move whenever a name in them is added,
// removed or replaced. A stamp is `settled` once its newest time lies two seconds behind the wall
// clock: a file system stamps in coarse steps (up to 2 s on FAT), so a change in the same step as
// a listing could otherwise leave the stamp as it was.
struct FolderStamp {
  std::array<std::int64_t, 8> parts{};
  bool settled = false;
  friend bool operator==(const FolderStamp& a, const FolderStamp& b) { return a.parts == b.parts; }
};
// None when either directory cannot be looked at.
std::optional<FolderStamp> folder_change_stamp(const vault::SyncFolder& f);

class FolderBackend final : public SyncBackend {
 public:
  // `method`: a shared folder, or the folder of a local-network device's own (kLanOnly), which is
  // reached the same way and is no road to another device.
  explicit FolderBackend(vault::SyncFolder folder, format::SyncMethod method = format::SyncMethod::kFolder)
      : folder_(std::move(folder)), vault_(folder_), method_(method) {}

  format::SyncMethod kind() const override { return method_; }

  Status put_device_file(std::string_view device_id, ByteView bytes) override {
    return folder_put_device_file(folder_, device_id, bytes);
  }
  Status overwrite_clip(std::string_view name, ByteView bytes) override {
    return folder_overwrite_clip(folder_, name, bytes);
  }
  Result<std::vector<DeviceFile>> read_device_files() override { return folder_read_device_files(folder_); }
  Result<Bytes> read(std::string_view name) override { return folder_read(folder_, name); }
  Result<Bytes> read_head(std::string_view name, std::size_t max_bytes) override {
    return folder_read_head(folder_, name, max_bytes);
  }
  Status put_clip(std::string_view name, ByteView bytes) override { return folder_put_clip(folder_, name, bytes); }
  Result<std::vector<std::string>> list_entries() override { return folder_list_entries(folder_); }
  Status delete_clip(std::string_view name) override { return folder_delete(folder_, name); }

  Result<std::optional<Bytes>> read_vault() const override { return vault_.read_vault(); }
  Status write_vault_create_only(ByteView bytes) override { return vault_.write_vault_create_only(bytes); }
  Status write_vault_replace(ByteView bytes) override { return vault_.write_vault_replace(bytes); }
  Status keep_vault_copy(std::string_view name, ByteView bytes) override { return vault_.keep_vault_copy(name, bytes); }
  std::string vault_location_text() const override { return vault_.vault_location_text(); }
  const vault::SyncFolder* folder() const override { return &folder_; }

 private:
  vault::SyncFolder folder_;
  vault::FolderVaultBackend vault_;
  format::SyncMethod method_;
};

}  // namespace kst::storage
