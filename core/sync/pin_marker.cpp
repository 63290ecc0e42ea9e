#include "core/sync/pin_marker.hpp"

#include <string>

#include "core/error/core_error.hpp"
#include "core/sync/clip_marker.hpp"

namespace kst::sync {

Status sync_backend_pin_marker(SyncEngine& engine, std::string_view name, bool pinned) {
  if (!engine.sync_pins) return {};
  if (engine.clip_store) KST_TRY_STATUS(store::clip_store_set_pinned(*engine.clip_store, name, pinned));
  if (!engine.backend) return {};
  return sync_pin_marker_write(*engine.backend, engine.keys, name, pinned);
}

Status sync_pin_marker_write(storage::SyncBackend& backend, const crypto::VaultKeyring& keys, std::string_view name,
                             bool pinned) {
  const std::string marker = std::string(name) + ".pin";
  Status st = pinned ? clip_marker_put(backend, keys, marker) : storage::sync_backend_delete_clip(backend, marker);
  if (st) return {};
  const CoreError* ce = as_core_error(st.error());
  const CoreErrorCode settled = pinned ? CoreErrorCode::kAlreadyExists : CoreErrorCode::kNotFound;
  if (ce && ce->code == settled) return {};
  return st;
}

}  // namespace kst::sync
