// QUIC throughput over loopback against TCP on the same loopback in the same run: 64 MiB in 4 MiB
// chunk frames from our client to our server (one connection, BBR, 8 MiB windows), and the same
// bytes through a TCP connection. quic_over_tcp is the QUIC time over the TCP time. Loopback has
// no loss or delay, so this measures the cost of the stack (packetising, encryption, the worker's
// rounds), not congestion control.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "core/filesend/transfer_frames.hpp"
#include "core/quic/quic_connection.hpp"
#include "platform/tcp.hpp"
#include "platform/udp.hpp"

namespace {

using namespace kst;

constexpr std::uint64_t kChunks = 16;
constexpr std::size_t kChunkBytes = 4u << 20;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Sends every chunk from `out` and reads them at `in`; the seconds it took.
double chunks_through(ByteStream& out, ByteStream& in) {
  const Bytes chunk(kChunkBytes, 0x5a);
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    for (std::uint64_t seq = 0; seq < kChunks; ++seq) benchmark::DoNotOptimize(filesend::quic_chunk_recv(in, seq).ok());
  });
  for (std::uint64_t seq = 0; seq < kChunks; ++seq)
    benchmark::DoNotOptimize(filesend::quic_chunk_send(out, seq, seq + 1 == kChunks, chunk).ok());
  reader.join();
  return seconds_since(start);
}

double quic_seconds() {
  auto server_socket = *platform::linux_udp_bind({"127.0.0.1", 0});
  const UdpAddress at = *server_socket->local_address();
  Result<std::unique_ptr<quic::QuicConnection>> server = Error("not run");
  std::thread accepting([&] { server = quic::QuicConnection::accept(std::move(server_socket), {}); });
  auto client = quic::QuicConnection::connect(*platform::linux_udp_bind({"127.0.0.1", 0}), at, {});
  if (client.ok()) (void)(*client)->stream().write_all(as_bytes(std::string_view("!")));
  accepting.join();
  if (!client.ok() || !server.ok()) return 0;
  std::uint8_t first = 0;
  (void)(*server)->stream().read_some({&first, 1});
  const double s = chunks_through((*client)->stream(), (*server)->stream());
  (*client)->close("complete");
  return s;
}

double tcp_seconds() {
  auto listener = platform::linux_tcp_network().listen_dual_stack(0);
  if (!listener.ok()) return 0;
  const std::uint16_t port = (*listener)->port();
  Result<std::unique_ptr<platform::TcpStream>> accepted = Error("not run");
  std::thread accepting([&] { accepted = (*listener)->accept(std::chrono::seconds(10)); });
  auto client = platform::linux_tcp_network().connect({"127.0.0.1", port}, std::chrono::seconds(10));
  accepting.join();
  if (!client.ok() || !accepted.ok() || !*accepted) return 0;
  return chunks_through(**client, **accepted);
}

void BM_quic_loopback_64MiB(benchmark::State& state) {
  double quic = 0, tcp = 0;
  for (auto _ : state) {
    quic += quic_seconds();
    tcp += tcp_seconds();
  }
  const double bytes = static_cast<double>(kChunks * kChunkBytes) * static_cast<double>(state.iterations());
  state.counters["quic_MBps"] = bytes / quic / 1e6;
  state.counters["tcp_MBps"] = bytes / tcp / 1e6;
  state.counters["quic_over_tcp"] = quic / tcp;
}
BENCHMARK(BM_quic_loopback_64MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
