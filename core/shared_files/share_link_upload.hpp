#pragma once
// The device's side of making a share link from a local file, apart from the server calls: the
// file hashed once for its manifest, a fresh secret and its keys, the sealed manifest and the size
// bucket the server is told, then the chunks sealed one by one for the relay. The file is hashed
// again while its chunks go out; a file that changed in between withholds its last chunk and
// fails with a clear text, so no link is finished that nobody could download.

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/shared_files/share_link_manifest.hpp"
#include "core/shared_files/shared_catalog.hpp"

namespace kst::shared_files {

inline constexpr std::string_view kLinkFileChangedText =
    "The file changed while it was being shared. Share it again to make a working link.";

struct PreparedShareLink {
  crypto::Key32 secret;
  ShareKeys keys;
  ShareManifest manifest;
  std::string sealed_manifest_b64;  // standard base64 with padding, as the server takes it
  std::uint64_t size_bucket = 0;    // of the sealed chunks' total length
  filesend::NoncePrefix nonce_prefix{};
};

// Reads `file` (at its start) for the manifest of `name`.
Result<PreparedShareLink> share_link_prepare(int file, std::string_view name, const Clock& clock);

// Seals and hands every chunk to `put`, reading the file again from its start.
Status share_link_send_chunks(int file, const PreparedShareLink& link,
                              const std::function<Status(std::uint64_t seq, bool last, ByteView sealed)>& put);

}  // namespace kst::shared_files
