// LAN sessions, each figure against its reference in the same run:
// - handshakes per CPU-second (both sides in this process, over a socketpair) at version 19 and 20,
//   and the CPU cost of a version-20 hello over a version-19 one (v20_over_v19);
// - a 1 KiB and a 4 MiB frame written and read back through a sealed session against plain framing
//   of the same payload (sealed_over_plain: the added cost of sealing).
#include <benchmark/benchmark.h>
#include <time.h>

#include <thread>

#include "core/lan/frame.hpp"
#include "core/lan/handshake.hpp"
#include "core/lan/session.hpp"
#include "core/testing/buffer_byte_stream.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace {

using namespace kst;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU-seconds of `n` hellos between two devices with these credentials.
double hellos(int n, const lan::HandshakeCredentials& client, const lan::HandshakeCredentials& server) {
  const double start = cpu_seconds();
  for (int i = 0; i < n; ++i) {
    auto p = test::stream_pair();
    std::thread responder([&] {
      const lan::HandshakeContext ctx{server, "srv-2", "Server"};
      benchmark::DoNotOptimize(lan::lan_accept_first_frame(*p.b, ctx).ok());
    });
    const lan::HandshakeContext ctx{client, "cli-1", "Client"};
    benchmark::DoNotOptimize(lan::lan_hello_client(*p.a, ctx).ok());
    responder.join();
  }
  return cpu_seconds() - start;
}

std::shared_ptr<lan::HandshakeCredentials> at(std::uint8_t device, std::uint32_t version) {
  auto c = test::test_credentials(device);
  c->max_version = version;
  return c;
}

void BM_LanHandshakes(benchmark::State& st) {
  const auto version = static_cast<std::uint32_t>(st.range(0));
  const auto client = at(1, version);
  const auto server = at(2, version);
  double cpu = 0;
  for (auto _ : st) cpu += hellos(1, *client, *server);
  st.counters["handshakes_per_cpu_second"] = static_cast<double>(st.iterations()) / cpu;
}
BENCHMARK(BM_LanHandshakes)->Arg(19)->Arg(20)->Iterations(300)->UseRealTime();

void BM_LanHandshake_Ratio(benchmark::State& st) {
  const auto c19 = at(1, 19), s19 = at(2, 19), c20 = at(1, 20), s20 = at(2, 20);
  double v19 = 0, v20 = 0;
  for (auto _ : st) {
    v19 += hellos(1, *c19, *s19);
    v20 += hellos(1, *c20, *s20);
  }
  st.counters["v20_over_v19"] = v20 / v19;
}
BENCHMARK(BM_LanHandshake_Ratio)->Iterations(300)->UseRealTime();

// One frame of `payload` written and read back, sealed or plain, in memory (no socket cost).
double round_trip(const Bytes& payload, bool sealed) {
  lan::SessionKeys keys;
  keys.send.bytes[0] = 1;
  keys.receive.bytes[0] = 1;
  const double start = cpu_seconds();
  BufferByteStream out;
  if (sealed) {
    lan::Session writer(out, lan::PeerHello{}, keys);
    benchmark::DoNotOptimize(writer.send(payload).ok());
  } else {
    benchmark::DoNotOptimize(lan::write_frame(out, payload).ok());
  }
  BufferByteStream in(out.written);
  if (sealed) {
    lan::Session reader(in, lan::PeerHello{}, keys);
    benchmark::DoNotOptimize(reader.receive(lan::kFrameMax));
  } else {
    benchmark::DoNotOptimize(lan::read_frame(in, lan::kFrameMax));
  }
  return cpu_seconds() - start;
}

void BM_LanSealedFrame_Ratio(benchmark::State& st) {
  const Bytes payload(static_cast<std::size_t>(st.range(0)), 0x5a);
  double sealed = 0, plain = 0;
  for (auto _ : st) {
    plain += round_trip(payload, false);
    sealed += round_trip(payload, true);
  }
  st.counters["sealed_over_plain"] = sealed / plain;
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * payload.size()));
}
BENCHMARK(BM_LanSealedFrame_Ratio)->Arg(1024)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_LanSealedFrame_Ratio)->Arg(4 << 20)->Iterations(40)->UseRealTime();

}  // namespace
