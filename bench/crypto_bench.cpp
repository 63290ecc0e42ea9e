// The primitives against their references, measured in the same run:
// - XChaCha20-Poly1305 seal of 1 MiB through crypto_aead_seal vs libsodium called directly;
// - AES-256-GCM seal of 1 MiB;
// - BLAKE3 of a 64 MiB file through blake3_file vs the b3sum process with one thread.
// The *_Ratio benchmarks alternate ours and the reference inside each iteration and report
// ours_over_ref (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto/aead.hpp"
#include "core/crypto/aes_gcm.hpp"
#include "core/crypto/blake3.hpp"

namespace {

using Clock = std::chrono::steady_clock;

kst::Bytes payload(std::size_t n) {
  kst::Bytes b(n);
  // Depends only on the index, so both sides of a comparison seal or hash the same bytes.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

// Runs `f` once and returns its wall time in seconds. The callers keep the results alive inside
// `f` or right after it, so the work is not optimized away.
template <class F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const kst::crypto::Key32 kKey(kst::Bytes(32, 0x11));
// The first three bytes are 1, 2 and 3, the rest zero.
const kst::crypto::Nonce24 kNonce{1, 2, 3};
const kst::Bytes kAd(32, 0x22);

// `out` must have room for the plaintext and the 16-byte tag: 1,048,592 bytes for 1 MiB. The null
// argument is the secret nonce, which this construction does not use; the written length in `n` is
// not needed here.
void raw_xchacha_seal(const kst::Bytes& plain, kst::Bytes& out) {
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(), kAd.data(), kAd.size(),
                                             nullptr, kNonce.data(), kKey.data());
}

void BM_XChaChaSeal1MiB_Ours(benchmark::State& st) {
  const auto plain = payload(1 << 20);
  for (auto _ : st)
    benchmark::DoNotOptimize(kst::crypto::crypto_aead_seal(kst::crypto::key_view(kKey), kNonce, kAd, plain));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * plain.size()));
}
BENCHMARK(BM_XChaChaSeal1MiB_Ours);

// The wrapper allocates its output on each call; so does this reference, to compare like with like.
void BM_XChaChaSeal1MiB_Libsodium(benchmark::State& st) {
  const auto plain = payload(1 << 20);
  for (auto _ : st) {
    kst::Bytes out(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    raw_xchacha_seal(plain, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * plain.size()));
}
BENCHMARK(BM_XChaChaSeal1MiB_Libsodium);

void BM_XChaChaSeal1MiB_Ratio(benchmark::State& st) {
  const auto plain = payload(1 << 20);
  double ours = 0, ref = 0;
  for (auto _ : st) {
    // Each side's time is summed separately and the two take turns, so a slow change in the
    // machine's speed falls on both.
    ours += seconds([&] {
      benchmark::DoNotOptimize(kst::crypto::crypto_aead_seal(kst::crypto::key_view(kKey), kNonce, kAd, plain));
    });
    ref += seconds([&] {
      kst::Bytes out(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
      raw_xchacha_seal(plain, out);
      benchmark::DoNotOptimize(out.data());
    });
  }
  st.counters["ours_over_ref"] = ours / ref;
}
// One iteration runs both sides, so the time column shows the pair; the counter is the figure to
// read.
BENCHMARK(BM_XChaChaSeal1MiB_Ratio)->Iterations(400);

void BM_Aes256GcmSeal1MiB(benchmark::State& st) {
  const auto plain = payload(1 << 20);
  // The key is set up once, before the loop, and the output buffer is reused, so this row times
  // sealing alone.
  const kst::crypto::Aes256Gcm gcm(kst::crypto::key_view(kKey));
  const std::array<std::uint8_t, 12> nonce{9};
  kst::Bytes out(plain.size() + kst::crypto::kGcmTagSize);
  for (auto _ : st) {
    gcm.seal_into(nonce, kAd, plain, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * plain.size()));
}
BENCHMARK(BM_Aes256GcmSeal1MiB);

// AES-256-GCM against the XChaCha20-Poly1305 reference, for scale.
void BM_Aes256GcmSeal1MiB_RatioToXChaCha(benchmark::State& st) {
  const auto plain = payload(1 << 20);
  const kst::crypto::Aes256Gcm gcm(kst::crypto::key_view(kKey));
  const std::array<std::uint8_t, 12> nonce{9};
  // Both ciphers write into this one buffer, and 16 bytes is the tag length of each. Neither side
  // allocates its output in the timed part.
  kst::Bytes out(plain.size() + 16);
  double ours = 0, ref = 0;
  for (auto _ : st) {
    ours += seconds([&] { gcm.seal_into(nonce, kAd, plain, out); });
    benchmark::DoNotOptimize(out.data());
    ref += seconds([&] { raw_xchacha_seal(plain, out); });
    benchmark::DoNotOptimize(out.data());
  }
  // AES-256-GCM over XChaCha20-Poly1305: 0.5 means it takes half the time.
  st.counters["ours_over_ref"] = ours / ref;
}
BENCHMARK(BM_Aes256GcmSeal1MiB_RatioToXChaCha)->Iterations(400);

// A 64 MiB file in the temporary folder, removed at exit.
struct BigFile {
  std::filesystem::path path;
  BigFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kst-bench-XXXXXX").string();
    // `mkstemp` creates the file and writes the chosen name over the X's in `tmpl`, so `path` can
    // be taken only after this call.
    const int fd = mkstemp(tmpl.data());
    if (fd >= 0) ::close(fd);
    path = tmpl;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto block = payload(1 << 20);
    // The same 1 MiB block 64 times, 67,108,864 bytes.
    for (int i = 0; i < 64; ++i) out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
  }
  ~BigFile() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const BigFile& big_file() {
  // Made on first use, so a run filtered to other benchmarks writes no file, and shared by both
  // BLAKE3 benchmarks.
  static const BigFile f;
  return f;
}

bool run_b3sum(const std::filesystem::path& p) {
  const std::string cmd = "b3sum --num-threads 1 --no-names '" + p.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[128];
  // Reads the output to its end and drops it, so b3sum can finish writing before the pipe is
  // closed.
  while (std::fread(buf, 1, sizeof buf, pipe) > 0) {
  }
  // Zero only when the command ran and succeeded; a missing b3sum makes the shell exit with 127,
  // which gives false.
  return ::pclose(pipe) == 0;
}

void BM_Blake3File64MiB_Ours(benchmark::State& st) {
  const auto& f = big_file();
  for (auto _ : st) benchmark::DoNotOptimize(kst::crypto::blake3_file(f.path));
  // The cast comes before the multiplication, which is then done in 64 bits: 32 iterations already
  // reach 2^31 bytes.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * (64 << 20));
}
BENCHMARK(BM_Blake3File64MiB_Ours)->Unit(benchmark::kMillisecond);

void BM_Blake3File64MiB_Ratio(benchmark::State& st) {
  const auto& f = big_file();
  double ours = 0, ref = 0;
  bool peer_ok = true;
  for (auto _ : st) {
    ours += seconds([&] { benchmark::DoNotOptimize(kst::crypto::blake3_file(f.path)); });
    // The reference includes starting the shell and b3sum. After one failure `&&` skips further
    // runs, leaving `ref` too small to use, so the ratio is withheld below.
    ref += seconds([&] { peer_ok = peer_ok && run_b3sum(f.path); });
  }
  if (!peer_ok) {
    st.SkipWithError("b3sum did not run");
    return;
  }
  st.counters["ours_over_ref"] = ours / ref;
}
BENCHMARK(BM_Blake3File64MiB_Ratio)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
