#pragma once
// The ".pin" marker of a clip on the storage backend, and the pinned flag in the clip store.

#include <functional>
#include <optional>
#include <string_view>

#include "core/base/result.hpp"
#include "core/sync/sync_engine.hpp"

namespace kst::sync {

// A pin change in its two halves: the clip store's flag, already set, and the location's marker,
// still to write. The marker needs no engine state, so it is written without the engine lock.
struct PinMarkerChange {
  Status store;  // the clip store's pinned flag (success without a clip store)
  // Writes the empty "<name>.pin" marker (create only; one already there counts as written) or
  // removes it (one already gone counts as removed).
  std::function<Status(storage::SyncBackend&)> marker;
};

// With the engine's sync_pins on: sets the clip store's pinned flag and answers the marker's
// write; with sync_pins off, none: nothing is done. The engine's own set of pinned names is left to
// the next poll, which sees the change like any other device's. The caller holds the engine's lock.
std::optional<PinMarkerChange> sync_backend_pin_marker(SyncEngine& engine, std::string_view name, bool pinned);

}  // namespace kst::sync
