#pragma once
// The ".pin" marker of a clip on the storage backend, and the pinned flag in the clip store.

#include <string_view>

#include "core/base/result.hpp"
#include "core/sync/sync_engine.hpp"

namespace kst::sync {

// With the engine's sync_pins on: sets the clip store's pinned flag, then writes the empty
// "<name>.pin" marker (create only; one already there counts as written) or removes it (one
// already gone counts as removed). With sync_pins off nothing is done. The engine's own set of
// pinned names is left to the next poll, which sees the change like any other device's.
// The caller holds the engine's lock.
Status sync_backend_pin_marker(SyncEngine& engine, std::string_view name, bool pinned);
// The location's half alone (the marker written or removed), which needs no engine state and so
// runs without the engine lock.
Status sync_pin_marker_write(storage::SyncBackend& backend, const crypto::VaultKeyring& keys, std::string_view name,
                             bool pinned);

}  // namespace kst::sync
