#pragma once
// The sealed manifest: a file's description and its content key, sealed with HPKE (RFC 9180,
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-256-GCM, info "kestralon/filesend/v1") to one
// recipient device's file-send public key.
//
//   format 1: 0x01 | L (2, big-endian) | enc (L) | ciphertext            -- base mode, anonymous
//   format 2: 0x02 | L (2, big-endian) | enc (L) | sender key (32) | ciphertext
//
// Format 1 proves nothing about who sealed it, so anyone who can deliver an offer could pose as
// one of the user's devices. Format 2, which this device writes, seals in HPKE auth mode under the
// sending device's file-send secret and names the sending device inside: it opens only under the
// sender key it carries, and the receiver compares that key with the one it pinned for the device.
// Format 1 blobs still open, with no sender.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/manifest.hpp"

namespace kst::filesend {

inline constexpr std::uint64_t kManifestChunkSize = 4'194'288;
inline constexpr std::uint64_t kManifestChunkCountMax = 65'536;
inline constexpr std::string_view kSealedManifestInfo = "kestralon/filesend/v1";
inline constexpr std::uint8_t kSealedBlobAnonymous = 1;
inline constexpr std::uint8_t kSealedBlobAuthenticated = 2;

// The file's name (last path component, "file" when there is none), MIME type, size, SHA-256 and
// one BLAKE3 hash per 4,194,288-byte chunk (one hash of the empty input for an empty file), in one
// pass with one buffer. Io when the file cannot be read.
Result<Manifest> manifest_from_file(const std::filesystem::path& path, const ChunkNoncePrefix& nonce_prefix);

// Chunks of `size` bytes as the manifest counts them: at least one.
std::uint64_t manifest_chunk_count(std::uint64_t size);
// The receiver's invariant: chunk hashes, when present, are one per chunk and at most 65,536.
Status manifest_check(const Manifest& manifest);

// Who sealed a format-2 blob.
struct SealedSender {
  std::string device_id;
  crypto::Bytes32 public_key{};  // the sender's file-send public key; the seal verified under it
};

struct OpenedManifest {
  crypto::Key32 content_key;
  Manifest manifest;
  std::optional<SealedSender> sender;  // none for a format-1 blob
};

// A format-2 blob to `recipient_public`, sealed under `sender_secret` and naming `sender_device_id`.
// Random or Encrypt on failure.
Result<Bytes> seal_manifest(const crypto::Bytes32& recipient_public, crypto::KeyView sender_secret,
                            const std::string& sender_device_id, const Manifest& manifest, crypto::KeyView content_key);
struct SealedWithKey {
  Bytes blob;
  crypto::Key32 content_key;
};
Result<SealedWithKey> seal_manifest_with_new_key(const crypto::Bytes32& recipient_public, crypto::KeyView sender_secret,
                                                 const std::string& sender_device_id, const Manifest& manifest);

// Opens either format with this device's file-send secret. MalformedSealedBlob for the header
// faults, Decrypt when the seal does not open, Json for a bad inner record, MalformedSealedBlob
// for a bad content key. The manifest is not checked here (manifest_check).
Result<OpenedManifest> open_sealed_blob(crypto::KeyView own_secret, ByteView blob);

// The receiver's check of the sender: a format-2 blob must name `expected_device_id` (AuthFailed
// otherwise) and carry `pinned_key` (PeerKeyChanged otherwise); with no pin yet, the carried key
// is the one to pin.
// A format-1 blob passes only when `allow_anonymous` (AuthFailed otherwise).
Status sealed_sender_check(const OpenedManifest& opened, std::string_view expected_device_id,
                           const std::optional<crypto::Bytes32>& pinned_key, bool allow_anonymous);

}  // namespace kst::filesend
