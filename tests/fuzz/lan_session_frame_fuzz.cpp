// Frames of an authenticated session at version 20, from arbitrary bytes: as they come off the
// wire (almost all fail to open), and sealed under the right key so the request parsing behind
// the opener is reached too.
#include <cstdint>

#include "core/lan/frame.hpp"
#include "core/lan/session.hpp"
#include "core/testing/buffer_byte_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kst::ByteView bytes(data, size);
  kst::lan::SessionKeys keys;
  keys.receive.bytes[0] = 1;
  {
    kst::BufferByteStream wire(bytes);
    kst::lan::Session s(wire, kst::lan::PeerHello{}, keys);
    while (s.receive(kst::lan::kFrameMax).ok()) {
    }
  }
  const kst::Bytes sealed = kst::lan::session_seal(kst::crypto::key_view(keys.receive), 0, bytes);
  kst::Bytes framed{static_cast<std::uint8_t>(sealed.size() >> 24), static_cast<std::uint8_t>(sealed.size() >> 16),
                    static_cast<std::uint8_t>(sealed.size() >> 8), static_cast<std::uint8_t>(sealed.size())};
  framed.insert(framed.end(), sealed.begin(), sealed.end());
  kst::BufferByteStream wire(framed);
  kst::lan::Session s(wire, kst::lan::PeerHello{}, keys);
  (void)lan_read_op_frame(s);
  return 0;
}
