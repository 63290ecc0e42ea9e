#pragma once
// One stand-in sync location for tests: its clip files, watermark files and vault file held in
// memory, or every operation passed on to a real backend; either way with the faults a test
// switches on by field and the calls it counts.

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/storage/sync_backend.hpp"

namespace kst::test {

class TestSyncBackend final : public storage::SyncBackend {
 public:
  // The location in memory (the fields below).
  TestSyncBackend() = default;
  // Every operation goes on to `inner` (a real folder, say), unless a fault answers it first.
  explicit TestSyncBackend(std::shared_ptr<storage::SyncBackend> inner) : inner_(std::move(inner)) {}

  format::SyncMethod kind() const override { return inner_ ? inner_->kind() : memory_kind; }
  Result<std::optional<Bytes>> read_vault() const override;
  Status write_vault_create_only(ByteView bytes) override;
  Status write_vault_replace(ByteView bytes) override;
  std::string vault_location_text() const override;
  Status put_device_file(std::string_view device_id, ByteView bytes) override;
  Status overwrite_clip(std::string_view name, ByteView bytes) override;
  Result<std::vector<storage::DeviceFile>> read_device_files() override;
  Result<Bytes> read(std::string_view name) override;
  Result<Bytes> read_head(std::string_view name, std::size_t max_bytes) override;
  Status put_clip(std::string_view name, ByteView bytes) override;
  Result<std::vector<std::string>> list_entries() override;
  Status delete_clip(std::string_view name) override;

  // What the location holds in memory: `clips/` by name, `vv/` by device id, `vault.json`; and
  // the kind it reports.
  format::SyncMethod memory_kind = format::SyncMethod::kFolder;
  std::map<std::string, Bytes> clips;
  std::map<std::string, Bytes> device_files;
  std::optional<Bytes> vault;

  // Faults: the listing fails (EIO) from its `fail_listing_from`-th call on (0 and 1: every
  // call); every read of a clip answers `read_error`; replacing the vault answers
  // `vault_replace_error`.
  int fail_listing_from = std::numeric_limits<int>::max();
  std::optional<CoreError> read_error;
  std::optional<CoreError> vault_replace_error;

  // Calls seen, failed ones included.
  int listings = 0;
  int reads = 0;
  int head_reads = 0;

 private:
  std::shared_ptr<storage::SyncBackend> inner_;
};

}  // namespace kst::test
