#pragma once
// An internet share link: a random link secret, carried only in the URL's fragment, from which the
// manifest key and the chunk key are derived; the sealed manifest that describes the file; and the
// URL. The server stores the sealed manifest and chunks and never sees the secret.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::shared_files {

inline constexpr std::uint32_t kShareManifestVersion = 1;
inline constexpr std::uint32_t kShareUploadChunkSize = 4'194'288;
inline constexpr std::uint32_t kShareChunkSizeMin = 1'024;
inline constexpr std::uint32_t kShareChunkSizeMax = 16'777'216;
inline constexpr std::size_t kSealedManifestMax = 65'536;
inline constexpr std::uint64_t kExactDoubleLimit = std::uint64_t{1} << 53;
inline constexpr std::string_view kShareManifestAssociatedData = "kestralon/share/v1";

struct ShareKeys {
  crypto::Key32 manifest_key;
  crypto::Key32 chunk_key;
};

struct ShareManifest {
  std::uint32_t v = kShareManifestVersion;
  std::string filename;
  std::string mime;
  std::uint64_t size = 0;
  std::uint32_t chunk_size = kShareUploadChunkSize;
  std::uint64_t chunk_count = 0;
  std::string nonce_prefix;    // URL-safe base64 without padding of the 12 bytes
  std::string plaintext_hash;  // likewise, of the 32-byte SHA-256
  std::uint64_t created_ms = 0;
  friend bool operator==(const ShareManifest&, const ShareManifest&) = default;
};
json::RecordSpec kst_record(const ShareManifest*);

Result<crypto::Key32> share_secret_new();
ShareKeys share_keys_derive(crypto::KeyView link_secret);
// The chunk count a file of `size` bytes has: at least one.
std::uint64_t share_chunk_count(std::uint64_t size, std::uint32_t chunk_size);
Status share_manifest_validate(const ShareManifest& manifest);
// 0x01, the nonce, AES-256-GCM of the compact JSON with its tag.
Result<Bytes> share_manifest_seal(crypto::KeyView manifest_key, const ShareManifest& manifest,
                                  const std::array<std::uint8_t, 12>& nonce);
Result<Bytes> share_manifest_seal_with_random_nonce(crypto::KeyView manifest_key, const ShareManifest& manifest);
// What a link's page does with the sealed manifest.
Result<ShareManifest> share_manifest_open(crypto::KeyView manifest_key, ByteView sealed);

// "<base without trailing />/s/?i=<link id>#<secret, URL-safe base64 without padding>"
std::string share_link_url(std::string_view site_base, std::string_view link_id, crypto::KeyView link_secret);
// The link secret from a URL's fragment (43 characters).
Result<crypto::Key32> share_link_secret_from_url(std::string_view url);

}  // namespace kst::shared_files
