// The pairing frame readers over arbitrary bytes, arriving in pieces of any size: none may crash,
// read past its cap or keep more than it was sent; whatever decodes goes through the checks a
// receiver applies to it.
#include <cstdint>
#include <cstdlib>

#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pairing_version.hpp"
#include "core/testing/pair_buffer_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kst;
  using namespace kst::pairing;
  if (size == 0) return 0;
  const std::size_t step = data[0] % 64 + 1;
  const ByteView in(data + 1, size - 1);

  auto stream_of = [&] {
    PairBufferStream s(in);
    s.set_read_step(step);
    return s;
  };
  {
    PairBufferStream s = stream_of();
    auto frame = pair_read_frame(s, kPreAuthPairFrameCap);
    if (frame.ok() && frame->size() > kPreAuthPairFrameCap) std::abort();
  }
  {
    PairBufferStream s = stream_of();
    if (auto hello = pair_read_hello_a_frame(s); hello.ok()) (void)pair_hello_validate(*hello, kPairVersionMax);
  }
  {
    PairBufferStream s = stream_of();
    if (auto reply = pair_read_reply_b_frame(s); reply.ok()) {
      (void)pair_decode_b64_field(reply->mac_j, "pairing confirmation tag");
      (void)pair_mesh_id_check(reply->mesh_b);
    }
  }
  {
    PairBufferStream s = stream_of();
    if (auto deliver = pair_read_deliver_a_frame(s); deliver.ok()) (void)pair_decode_b64_field(deliver->sealed, "x");
  }
  {
    PairBufferStream s = stream_of();
    (void)pair_read_adopted_b_frame(s);
  }
  {
    PairBufferStream s = stream_of();
    (void)pair_read_request_frame(s);
  }
  {
    PairBufferStream s = stream_of();
    (void)pair_read_request_reply(s);
  }
  (void)pair_sealed_payload_parse(in);
  return 0;
}
