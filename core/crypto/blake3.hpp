#pragma once
// BLAKE3 as a hash and for key derivation, one-shot and streaming, with
// outputs of any length, and the digest of a whole file read in 64 KiB pieces.

#include <blake3.h>

#include <filesystem>
#include <span>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

class Blake3 {
 public:
  Blake3();  // plain hash
  static Blake3 derive_key(std::string_view context);
  Blake3(const Blake3&) = default;
  Blake3& operator=(const Blake3&) = default;
  ~Blake3();

  Blake3& update(ByteView data);
  // The standard 32-byte output. The state is kept, so more may be fed and finished again.
  Bytes32 finish() const;
  // An output of any length (the extendable output; the first 32 bytes equal finish()).
  void finish(std::span<std::uint8_t> out) const;

 private:
  blake3_hasher hasher_;
};

Bytes32 blake3(ByteView data);
Bytes32 blake3_derive_key(std::string_view context, ByteView material);

// The digest of a file's whole content. A read failure carries the system's text, with a
// std::error_code as its kind.
Result<Bytes32> blake3_file(const std::filesystem::path& path);

}  // namespace kst::crypto
