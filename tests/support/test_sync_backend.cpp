/*
 * Answers each storage operation from the wrapped backend when there is one, and otherwise from
 * the public maps and the optional vault, which a test can fill and inspect directly. An injected
 * fault is checked before either, so it hides the wrapped backend too. The call counters rise
 * ahead of the fault check, which is how failed calls get counted.
 */
#include "tests/support/test_sync_backend.hpp"

#include <cerrno>

namespace kst::test {
namespace {

Bytes copy_of(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }

}  // namespace

Result<std::optional<Bytes>> TestSyncBackend::read_vault() const {
  if (inner_) return inner_->read_vault();
  return vault;
}

Status TestSyncBackend::write_vault_create_only(ByteView bytes) {
  if (inner_) return inner_->write_vault_create_only(bytes);
  // The optional is tested, not its size, so a stored vault of zero bytes also blocks creation.
  if (vault) return core_error(CoreError::already_exists(vault_location_text()));
  vault = copy_of(bytes);
  return ok_status();
}

Status TestSyncBackend::write_vault_replace(ByteView bytes) {
  // The fault returns before anything is written, so the old vault stays in place. In memory,
  // replacing needs no earlier vault.
  if (vault_replace_error) return core_error(*vault_replace_error);
  if (inner_) return inner_->write_vault_replace(bytes);
  vault = copy_of(bytes);
  return ok_status();
}

std::string TestSyncBackend::vault_location_text() const { return inner_ ? inner_->vault_location_text() : "memory"; }

Status TestSyncBackend::put_device_file(std::string_view device_id, ByteView bytes) {
  if (inner_) return inner_->put_device_file(device_id, bytes);
  device_files[std::string(device_id)] = copy_of(bytes);
  return ok_status();
}

Status TestSyncBackend::overwrite_clip(std::string_view name, ByteView bytes) {
  if (inner_) return inner_->overwrite_clip(name, bytes);
  clips[std::string(name)] = copy_of(bytes);
  return ok_status();
}

Result<std::vector<storage::DeviceFile>> TestSyncBackend::read_device_files() {
  if (inner_) return inner_->read_device_files();
  std::vector<storage::DeviceFile> out;
  // The map hands the files out sorted by device id.
  for (const auto& [id, bytes] : device_files) out.push_back({id, bytes});
  return out;
}

Result<Bytes> TestSyncBackend::read(std::string_view name) {
  ++reads;
  if (read_error) return core_error(*read_error);
  if (inner_) return inner_->read(name);
  auto it = clips.find(std::string(name));
  if (it == clips.end()) return core_error(CoreError::not_found(std::string(name)));
  return it->second;
}

Result<Bytes> TestSyncBackend::read_head(std::string_view name, std::size_t max_bytes) {
  ++head_reads;
  if (read_error) return core_error(*read_error);
  if (inner_) return inner_->read_head(name, max_bytes);
  auto it = clips.find(std::string(name));
  if (it == clips.end()) return core_error(CoreError::not_found(std::string(name)));
  // The minimum keeps the end inside the stored bytes: of a 10-byte clip, a limit of 4 gives the
  // first 4 bytes and a limit of 64 gives all 10.
  return Bytes(it->second.begin(),
               it->second.begin() + static_cast<std::ptrdiff_t>(std::min(max_bytes, it->second.size())));
}

Status TestSyncBackend::put_clip(std::string_view name, ByteView bytes) {
  if (inner_) return inner_->put_clip(name, bytes);
  // Unlike overwrite_clip, this refuses a name that is already held and leaves its bytes alone.
  if (clips.contains(std::string(name))) return core_error(CoreError::already_exists(std::string(name)));
  clips[std::string(name)] = copy_of(bytes);
  return ok_status();
}

Result<std::vector<std::string>> TestSyncBackend::list_entries() {
  // The count rises before the comparison: with fail_listing_from at 3, calls one and two succeed
  // and the third and later ones fail.
  if (++listings >= fail_listing_from) return core_error(CoreError::from_errno(EIO));
  if (inner_) return inner_->list_entries();
  std::vector<std::string> out;
  for (const auto& [name, bytes] : clips) out.push_back(name);
  return out;
}

Status TestSyncBackend::delete_clip(std::string_view name) {
  if (inner_) return inner_->delete_clip(name);
  // Erasing a name that is not there does nothing, so a repeated delete also succeeds in memory.
  clips.erase(std::string(name));
  return ok_status();
}

}  // namespace kst::test
