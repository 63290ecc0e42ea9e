#pragma once
// Usage rows a peer sent over the LAN, into usage.db as another device's rows (not dirty: they are
// never sent on). A peer speaks only for itself: a row under any other device id (this device's
// included) is dropped, so one member cannot rewrite another's figures.

#include <string_view>

#include "core/base/bytes.hpp"
#include "desktop/usage/usage_db.hpp"

namespace kst::desktop::usage {

// Stores each of `peer`'s rows, replacing a stored row of the same key only with a newer
// reported_at. Logs "lan: usage payload was not valid rows JSON; dropped" for bytes that are not
// rows; nothing happens without a database.
void usage_ingest_peer_rows(UsageStore& store, std::string_view peer, ByteView payload);

}  // namespace kst::desktop::usage
