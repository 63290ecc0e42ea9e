#pragma once
// Deletion (".del") and pin (".pin") markers in the sync location, authenticated: anyone who can
// write to a cloud folder or a WebDAV account can create files there, so a marker counts only when
// it carries a MAC of its own file name under a subkey of the vault key. The content is one line,
// "kst-marker 1 <key epoch> <64 hex digits>"; an empty marker, as older versions wrote them, is
// not authenticated and is ignored like any other.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/storage/sync_backend.hpp"

namespace kst::sync {

inline constexpr std::string_view kLabelClipMarker = "kestralon/v1/clip-marker";
inline constexpr std::size_t kMarkerMaxBytes = 256;

// The content of the marker file `marker_name` (for example "<clip>.kst.del") under the current key.
Bytes clip_marker_content(const crypto::VaultKeyring& keys, std::string_view marker_name);
// Whether `content` authenticates `marker_name` under a key of the ring.
bool clip_marker_authentic(const crypto::VaultKeyring& keys, std::string_view marker_name, ByteView content);

// Creates the marker (`AlreadyExists` when an authentic one stands, as a create-only put answers);
// one that is there already but does not authenticate (planted, or written by an older version)
// is removed and written again, so that it counts for every member.
Status clip_marker_put(storage::SyncBackend& backend, const crypto::VaultKeyring& keys, std::string_view marker_name);

}  // namespace kst::sync
