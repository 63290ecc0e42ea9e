#pragma once
// The description of a file being sent; it travels inside the sealed manifest. Digests and the
// nonce prefix are byte arrays (JSON arrays of numbers), so their lengths are fixed by the type.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"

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

json::RecordSpec kst_record(const Manifest*);

// What a sealed manifest holds: the content key (base64, 44 characters) and the manifest, and in
// the authenticated format the id of the device that sealed it.
struct SealedInner {
  std::string content_key_b64;
  Manifest manifest;
  std::optional<std::string> sender_device_id;

  friend bool operator==(const SealedInner&, const SealedInner&) = default;
};

json::RecordSpec kst_record(const SealedInner*);

}  // namespace kst::filesend
