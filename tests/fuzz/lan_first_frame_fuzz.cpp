// What an unauthenticated peer sends to the listener: the first frame and, after the Challenge,
// the proof, read from arbitrary bytes. Never crash, never leak, never keep more than the caps.
#include <cstdint>

#include "core/crypto/derive_key.hpp"
#include "core/lan/handshake.hpp"
#include "core/testing/buffer_byte_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kst::lan::HandshakeCredentials creds = [] {
    kst::lan::HandshakeCredentials c;
    c.device_secret.emplace();
    c.device_secret->bytes[0] = 7;
    c.device_pub = kst::crypto::Bytes32{};
    c.device_pub->at(0) = 9;  // any 32 bytes: the fuzzer reaches the version-20 key checks
    return c;
  }();
  kst::BufferByteStream stream(kst::ByteView(data, size));
  const kst::lan::HandshakeContext ctx{creds, "fuzz-responder", "Fuzz", [](std::span<std::uint8_t> out) -> kst::Status {
                                         for (auto& b : out) b = 0x42;
                                         return {};
                                       }};
  (void)kst::lan::lan_accept_first_frame(stream, ctx);
  return 0;
}
