/*
 * Makes the link secret, derives the manifest key and the chunk key from it, seals and opens the
 * manifest, and writes the secret into a URL and reads it back. The same validation runs before
 * sealing and after opening, so a manifest that readers would refuse is not sent out, and one that
 * decrypts but contradicts itself is not accepted.
 */
#include "core/shared_files/share_link_manifest.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/aes_gcm.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::shared_files {

json::RecordSpec kst_record(const ShareManifest*) {
  using json::field;
  using M = ShareManifest;
  return json::record("ShareManifest", field("v", &M::v), field("filename", &M::filename), field("mime", &M::mime),
                      field("size", &M::size), field("chunk_size", &M::chunk_size),
                      field("chunk_count", &M::chunk_count), field("nonce_prefix", &M::nonce_prefix),
                      field("plaintext_hash", &M::plaintext_hash), field("created_ms", &M::created_ms))
      .refuse_unknown_keys();
}

namespace {

// Different labels over one extracted key give two unrelated keys. Changing either label changes
// the keys of links that already exist.
constexpr std::string_view kManifestInfo = "kestralon/share/v1/manifest";
constexpr std::string_view kChunksInfo = "kestralon/share/v1/chunks";
constexpr std::uint8_t kSealedManifestFormat = 0x01;

Error malformed(std::string text) { return core_error(CoreError::malformed_sealed_blob(std::move(text))); }

}  // namespace

Result<crypto::Key32> share_secret_new() {
  crypto::Key32 secret;
  KST_TRY_STATUS(crypto::random_fill(secret.span()));
  return secret;
}

ShareKeys share_keys_derive(crypto::KeyView link_secret) {
  // An empty salt is the standard's 32 zero bytes; 32-byte outputs cannot fail to expand.
  const crypto::Key32 prk = crypto::hkdf_sha256_extract({}, link_secret);
  ShareKeys keys;
  (void)crypto::hkdf_sha256_expand(prk.view(), as_bytes(kManifestInfo), keys.manifest_key.span());
  (void)crypto::hkdf_sha256_expand(prk.view(), as_bytes(kChunksInfo), keys.chunk_key.span());
  return keys;
}

std::uint64_t share_chunk_count(std::uint64_t size, std::uint32_t chunk_size) {
  // An empty file still has one chunk, an empty one, so there is always a last chunk to send. A
  // chunk_size of 0 also leaves here, before the division.
  if (size == 0 || chunk_size == 0) return 1;
  // 4,194,288 bytes in chunks of that size make 1 chunk, and one byte more makes 2. Adding the
  // remainder's chunk afterwards cannot overflow, as rounding size up before dividing could.
  return size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
}

Status share_manifest_validate(const ShareManifest& m) {
  // The version is checked first, so a manifest of another version is reported as unsupported and
  // not as malformed by rules that may not apply to it.
  if (m.v != kShareManifestVersion) return core_error(CoreError::unsupported_version(m.v));
  // From 2^53 on a double no longer holds every integer, so a reader that parses JSON numbers as
  // doubles, as JavaScript does, could see a different size.
  if (m.size >= kExactDoubleLimit) return malformed("share manifest size is too large to represent exactly");
  if (m.chunk_size < kShareChunkSizeMin || m.chunk_size > kShareChunkSizeMax)
    return malformed("share manifest chunk_size is out of range");
  // The count is computed again instead of believed: 10,000,000 bytes in chunks of 4,194,288 must
  // say 3.
  if (m.chunk_count != share_chunk_count(m.size, m.chunk_size))
    return malformed("share manifest chunk_count does not match size and chunk_size");
  if (m.created_ms >= kExactDoubleLimit)
    return malformed("share manifest created_ms is too large to represent exactly");
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the lower
  // bound, as positive ones the upper.
  const bool printable = std::all_of(m.mime.begin(), m.mime.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
  if (m.mime.empty() || m.mime.size() > 255 || !printable)
    return malformed("share manifest mime is not printable ASCII");
  return ok_status();
}

// A nonce must not be used twice under one manifest key, because AES-GCM loses its protection
// then. share_manifest_seal_with_random_nonce draws a new one for each call.
Result<Bytes> share_manifest_seal(crypto::KeyView manifest_key, const ShareManifest& manifest,
                                  const std::array<std::uint8_t, 12>& nonce) {
  KST_TRY_STATUS(share_manifest_validate(manifest));
  const std::string json = json::record_encode(manifest);
  const crypto::Aes256Gcm cipher(manifest_key);
  const Bytes sealed = cipher.seal(nonce, as_bytes(kShareManifestAssociatedData), as_bytes(json));
  Bytes out{kSealedManifestFormat};
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  // The limit covers the whole blob, format byte and nonce included, and is the one
  // share_manifest_open applies, so a blob that passes here is not refused there for its size.
  if (out.size() > kSealedManifestMax) return malformed("sealed share manifest exceeds 65536 bytes");
  return out;
}

Result<Bytes> share_manifest_seal_with_random_nonce(crypto::KeyView manifest_key, const ShareManifest& manifest) {
  KST_TRY(const auto nonce, crypto::random_bytes12());
  return share_manifest_seal(manifest_key, manifest, nonce);
}

Result<ShareManifest> share_manifest_open(crypto::KeyView manifest_key, ByteView sealed) {
  // The size test comes before sealed[0] is read and guarantees the 13 bytes of format and nonce,
  // which keeps the nonce view and the subspan below in range. Exactly 13 bytes pass with an empty
  // ciphertext, which is left to cipher.open.
  if (sealed.size() < 1 + crypto::kGcmNonceSize || sealed.size() > kSealedManifestMax ||
      sealed[0] != kSealedManifestFormat)
    return malformed("not a sealed share manifest");
  const crypto::GcmNonceView nonce(sealed.data() + 1, crypto::kGcmNonceSize);
  const crypto::Aes256Gcm cipher(manifest_key);
  KST_TRY(const Bytes json,
          cipher.open(nonce, as_bytes(kShareManifestAssociatedData), sealed.subspan(1 + crypto::kGcmNonceSize)));
  KST_TRY(ShareManifest manifest, json::record_decode<ShareManifest>(ByteView(json)));
  KST_TRY_STATUS(share_manifest_validate(manifest));
  return manifest;
}

// A base ending in one or several slashes gives the same URL as one without. link_id is appended
// as it is, with no percent-encoding.
std::string share_link_url(std::string_view site_base, std::string_view link_id, crypto::KeyView link_secret) {
  while (site_base.ends_with('/')) site_base.remove_suffix(1);
  std::string url(site_base);
  url += "/s/?i=";
  url += link_id;
  url += '#';
  url += base64url_encode(link_secret);
  return url;
}

Result<crypto::Key32> share_link_secret_from_url(std::string_view url) {
  // The last "#" counts; URL-safe base64 contains none, so the text after it is the whole key.
  const auto hash = url.rfind('#');
  if (hash == std::string_view::npos) return malformed("share link has no key");
  auto bytes = base64url_decode(url.substr(hash + 1));
  if (!bytes.ok() || bytes->size() != 32) return malformed("share link key is not 32 bytes");
  crypto::Key32 secret{ByteView(*bytes)};
  // Without the wipe the decoded secret would stay behind in freed memory.
  secure_wipe(*bytes);
  return secret;
}

}  // namespace kst::shared_files
