#pragma once
// The description of a file being sent; it travels inside the sealed manifest. Digests and the
// nonce prefix are byte arrays (JSON arrays of numbers), so their lengths are fixed by the type.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::filesend {

using Sha256Digest = std::array<std::uint8_t, 32>;
using ChunkNoncePrefix = std::array<std::uint8_t, 12>;

struct Manifest {
  std::string filename;
  std::string mime;
  std::uint64_t size = 0;
  Sha256Digest plaintext_hash{};  // of the whole file
  ChunkNoncePrefix nonce_prefix{};
  std::optional<std::vector<Sha256Digest>> chunk_hashes;  // one per chunk; none when the sender gave none

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline json::RecordSpec kst_record(const Manifest*) {
  using namespace kst::json;
  using M = Manifest;
  return record("Manifest", field("filename", &M::filename), field("mime", &M::mime), field("size", &M::size),
                field("plaintext_hash", &M::plaintext_hash), field("nonce_prefix", &M::nonce_prefix),
                field("chunk_hashes", &M::chunk_hashes));
}

// What a sealed manifest holds: the content key (base64, 44 characters) and the manifest, and in
// the authenticated format the id of the device that sealed it.
struct SealedInner {
  std::string content_key_b64;
  Manifest manifest;
  std::optional<std::string> sender_device_id;

  friend bool operator==(const SealedInner&, const SealedInner&) = default;
};

inline json::RecordSpec kst_record(const SealedInner*) {
  using namespace kst::json;
  using S = SealedInner;
  return record("SealedInner", field("content_key_b64", &S::content_key_b64), field("manifest", &S::manifest),
                field("sender_device_id", &S::sender_device_id, kDefaulted | kSkipIfNone));
}

}  // namespace kst::filesend
