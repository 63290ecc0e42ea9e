// One end of a QUIC transfer for the veth benchmark (bench/quic_veth_throughput.sh), run inside a
// network namespace: the program's QUIC settings, one connection, one byte first (the time to
// first byte), then `bytes` in 4 MiB chunk frames. Each end prints wall-clock marks in seconds
// since the Unix epoch, which both namespaces share:
//
//   kst_quic_node recv <port> <bytes>        "first <t>" when the first byte arrived, "done <t>"
//   kst_quic_node send <address> <port> <bytes>  "start <t>" before connecting, "done <t>"
//   kst_quic_node manifest <file>            "seconds <s>": the engine's manifest of the file (its
//                                            SHA-256 and chunk hashes), which a send makes before
//                                            it can offer the file
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/filesend/sealed_manifest.hpp"
#include "core/filesend/transfer_frames.hpp"
#include "core/quic/quic_connection.hpp"
#include "platform/udp.hpp"

namespace {

using namespace kst;

constexpr std::size_t kChunkBytes = 4u << 20;

double now_s() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

std::uint64_t chunks_of(std::uint64_t bytes) { return bytes / kChunkBytes + (bytes % kChunkBytes ? 1 : 0); }

int recv_main(std::uint16_t port, std::uint64_t bytes) {
  auto socket = platform::linux_udp_bind({"0.0.0.0", port});
  if (!socket.ok()) return std::fprintf(stderr, "bind: %s\n", socket.error().message().c_str()), 1;
  auto conn = quic::QuicConnection::accept(std::move(*socket), {});
  if (!conn.ok()) return std::fprintf(stderr, "accept: %s\n", conn.error().message().c_str()), 1;
  std::uint8_t first = 0;
  auto got = (*conn)->stream().read_some({&first, 1});
  if (!got.ok()) return std::fprintf(stderr, "first byte: %s\n", got.error().message().c_str()), 1;
  std::printf("first %.6f\n", now_s());
  std::fflush(stdout);
  for (std::uint64_t seq = 0; seq < chunks_of(bytes); ++seq) {
    auto chunk = filesend::quic_chunk_recv((*conn)->stream(), seq);
    if (!chunk.ok())
      return std::fprintf(stderr, "chunk %llu: %s\n", static_cast<unsigned long long>(seq),
                          chunk.error().message().c_str()),
             1;
  }
  std::printf("done %.6f\n", now_s());
  std::fflush(stdout);
  (*conn)->close("complete");
  return 0;
}

int send_main(const std::string& host, std::uint16_t port, std::uint64_t bytes) {
  std::printf("start %.6f\n", now_s());
  std::fflush(stdout);
  auto socket = platform::linux_udp_bind({"0.0.0.0", 0});
  if (!socket.ok()) return std::fprintf(stderr, "bind: %s\n", socket.error().message().c_str()), 1;
  auto conn = quic::QuicConnection::connect(std::move(*socket), {host, port}, {});
  if (!conn.ok()) return std::fprintf(stderr, "connect: %s\n", conn.error().message().c_str()), 1;
  if (auto st = (*conn)->stream().write_all(as_bytes(std::string_view("!"))); !st.ok())
    return std::fprintf(stderr, "first byte: %s\n", st.error().message().c_str()), 1;
  const Bytes chunk(kChunkBytes, 0x5a);
  const std::uint64_t n = chunks_of(bytes);
  for (std::uint64_t seq = 0; seq < n; ++seq) {
    const std::size_t size = seq + 1 == n && bytes % kChunkBytes ? bytes % kChunkBytes : kChunkBytes;
    if (auto st = filesend::quic_chunk_send((*conn)->stream(), seq, seq + 1 == n, ByteView(chunk.data(), size));
        !st.ok())
      return std::fprintf(stderr, "chunk: %s\n", st.error().message().c_str()), 1;
  }
  if (auto st = (*conn)->finish(std::chrono::seconds(30)); !st.ok())
    return std::fprintf(stderr, "finish: %s\n", st.error().message().c_str()), 1;
  std::printf("done %.6f\n", now_s());
  std::fflush(stdout);
  return 0;
}

int manifest_main(const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  auto m = filesend::manifest_from_file(file, filesend::ChunkNoncePrefix{});
  if (!m.ok()) return std::fprintf(stderr, "manifest: %s\n", m.error().message().c_str()), 1;
  std::printf("seconds %.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "recv" && argc == 4)
    return recv_main(static_cast<std::uint16_t>(std::atoi(argv[2])), std::strtoull(argv[3], nullptr, 10));
  if (mode == "send" && argc == 5)
    return send_main(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), std::strtoull(argv[4], nullptr, 10));
  if (mode == "manifest" && argc == 3) return manifest_main(argv[2]);
  std::fprintf(stderr, "usage: %s recv <port> <bytes> | send <address> <port> <bytes> | manifest <file>\n", argv[0]);
  return 2;
}
