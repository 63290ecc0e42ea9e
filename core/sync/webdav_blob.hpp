#pragma once
// The WebDAV settings as one device hands them to the others when the sync method becomes
// WebDAV: base64 of a 24-byte nonce and the XChaCha20-Poly1305 sealing of the `WebdavSecrets`
// JSON under the vault key, with the label as associated data.

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/storage/webdav_secrets.hpp"

namespace kst::sync {

inline constexpr std::string_view kWebdavBlobLabel = "kestralon.mode.webdav.v1";

// Failures are plain texts (the random source's).
Result<std::string> webdav_seal_secrets(crypto::KeyView vault_key, const storage::WebdavSecrets& secrets);
// Failures: "invalid webdav blob encoding", "webdav blob too short", "webdav blob decrypt failed",
// "webdav blob payload malformed".
Result<storage::WebdavSecrets> webdav_secrets_open(crypto::KeyView vault_key, std::string_view blob);

}  // namespace kst::sync
