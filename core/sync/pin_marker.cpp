/*
 * Changes the clip store's flag at once and hands back a function that writes or removes the
 * marker later.
 */
#include "core/sync/pin_marker.hpp"

#include <string>

#include "core/error/core_error.hpp"
#include "core/sync/clip_marker.hpp"

namespace kst::sync {

namespace {

Status pin_marker_write(storage::SyncBackend& backend, const crypto::VaultKeyring& keys, std::string_view name,
                        bool pinned) {
  const std::string marker = std::string(name) + ".pin";
  Status st = pinned ? clip_marker_put(backend, keys, marker) : storage::sync_backend_delete_clip(backend, marker);
  if (st) return {};
  const CoreError* ce = as_core_error(st.error());
  // The error that means the wanted state already holds: pinning twice meets kAlreadyExists,
  // unpinning twice kNotFound.
  const CoreErrorCode settled = pinned ? CoreErrorCode::kAlreadyExists : CoreErrorCode::kNotFound;
  if (ce && ce->code == settled) return {};
  return st;
}

}  // namespace

std::optional<PinMarkerChange> sync_backend_pin_marker(SyncEngine& engine, std::string_view name, bool pinned) {
  if (!engine.sync_pins) return std::nullopt;
  PinMarkerChange change;
  if (engine.clip_store) change.store = store::clip_store_set_pinned(*engine.clip_store, name, pinned);
  // The function owns its keys and name, since it may run after the engine lock is released and
  // the caller's name is gone.
  change.marker = [keys = engine.keys, name = std::string(name), pinned](storage::SyncBackend& b) {
    return pin_marker_write(b, keys, name, pinned);
  };
  return change;
}

}  // namespace kst::sync
