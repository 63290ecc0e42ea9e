// Watermark files over arbitrary bytes: as a whole file, and as a body carrying a valid MAC, so the
// JSON reading behind the MAC check is reached too. Never crash, never leak.
#include <cstdint>

#include "core/crypto/hmac_sha256.hpp"
#include "core/format/watermark.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint8_t, 32> key{};
  const kst::ByteView bytes(data, size);
  (void)kst::format::watermark_verify(kst::crypto::KeyView(key), bytes);

  kst::Bytes signed_file(bytes.begin(), bytes.end());
  signed_file.push_back('\n');
  const kst::crypto::Bytes32 mac = kst::crypto::hmac_sha256(key, bytes);
  signed_file.insert(signed_file.end(), mac.begin(), mac.end());
  (void)kst::format::watermark_verify(kst::crypto::KeyView(key), signed_file);
  return 0;
}
