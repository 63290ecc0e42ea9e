// One whole pairing exchange, both sides in one thread (every message written as a frame and read
// back), against the bare key exchange of its two sides measured in the same run:
// - BM_PairingExchange reports exchanges_per_s on one core (version 7, with the acknowledgement);
// - BM_PairingExchange_RatioToSpake2 reports ours_over_ref, the whole exchange over the two SPAKE2
//   sides alone, so what the transcript, key schedule, sealing and framing add shows apart from
//   the group arithmetic.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "core/crypto/spake2.hpp"
#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pairing_version.hpp"
#include "core/testing/pair_buffer_stream.hpp"

namespace {

using namespace kst;
using namespace kst::pairing;
using Clock = std::chrono::steady_clock;

struct Sides {
  PairSelf approver{{}, "Desk", "0a1b2c3d"};
  PairSelf joiner{{}, "Laptop", "9f8e7d6c"};
  crypto::Key32 vault_key;
  Sides() {
    approver.device_key.fill(0xA1);
    joiner.device_key.fill(0xB2);
    vault_key.bytes[0] = 1;
  }
};

// Carries one message from one side's writer to the other side's reader.
template <class T, class Write, class Read>
T carry(const T& message, Write write, Read read) {
  PairBufferStream out;
  if (!write(out, message).ok()) std::abort();
  PairBufferStream in(out.take_output());
  auto back = read(in);
  if (!back.ok()) std::abort();
  return std::move(back).value();
}

void one_exchange(const Sides& s) {
  auto started = pair_approver_start(kPairVersionMax, "1234-5678", s.approver);
  if (!started.ok()) std::abort();
  const HelloA hello = carry(started->hello, pair_write_hello_a_frame, pair_read_hello_a_frame);
  auto checked = pair_hello_validate(hello, kPairVersionMax);
  auto responded = pair_joiner_respond(*checked, "1234 5678", s.joiner);
  if (!responded.ok()) std::abort();
  const ReplyB reply = carry(responded->reply, pair_write_reply_b_frame, pair_read_reply_b_frame);
  auto confirmed = pair_approver_confirm(std::move(started->pending), reply, crypto::key_view(s.vault_key), "vault-id");
  if (!confirmed.ok()) std::abort();
  const DeliverA deliver = carry(confirmed->deliver, pair_write_deliver_a_frame, pair_read_deliver_a_frame);
  auto delivered = pair_joiner_open_delivery(std::move(responded->pending), deliver);
  if (!delivered.ok() || !delivered->mac_adopt) std::abort();
  const AdoptedB adopted =
      carry(AdoptedB{*delivered->mac_adopt}, pair_write_adopted_b_frame, pair_read_adopted_b_frame);
  auto tag = pair_decode_b64_field(adopted.mac_adopt, "pairing adoption tag");
  if (!tag.ok() || !pair_verify_adopt_tag(crypto::key_view(*confirmed->adopt_ack), confirmed->transcript, *tag).ok()) {
    std::abort();
  }
}

void two_spake2_sides() {
  const Bytes id_a = to_bytes(kSpake2IdApprover), id_b = to_bytes(kSpake2IdJoiner);
  auto a = crypto::Spake2::start(crypto::Spake2Side::kA, as_bytes("12345678"), id_a, id_b);
  auto b = crypto::Spake2::start(crypto::Spake2Side::kB, as_bytes("12345678"), id_a, id_b);
  if (!a.ok() || !b.ok()) std::abort();
  const crypto::Spake2Message ma = a->message(), mb = b->message();
  benchmark::DoNotOptimize(std::move(*a).finish(mb));
  benchmark::DoNotOptimize(std::move(*b).finish(ma));
}

void BM_PairingExchange(benchmark::State& st) {
  const Sides sides;
  for (auto _ : st) one_exchange(sides);
  st.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PairingExchange)->Unit(benchmark::kMillisecond);

void BM_PairingExchange_RatioToSpake2(benchmark::State& st) {
  const Sides sides;
  double ours = 0, ref = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    one_exchange(sides);
    auto t1 = Clock::now();
    two_spake2_sides();
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    ref += std::chrono::duration<double>(t2 - t1).count();
  }
  st.counters["ours_over_ref"] = ours / ref;
}
BENCHMARK(BM_PairingExchange_RatioToSpake2)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
