// Strict base64 against libsodium's decoder on the same 1 MiB.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "core/base/encoding.hpp"

namespace {

kst::Bytes payload() {
  kst::Bytes b(1 << 20);
  // The cast keeps the low eight bits: bytes 0, 1 and 2 are 7, 138 and 13 (269 - 256). The input
  // is the same on every run.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

void BM_Base64Decode_Ours(benchmark::State& st) {
  const auto text = kst::base64_encode(payload());
  for (auto _ : st) benchmark::DoNotOptimize(kst::base64_decode(text));
  // The rate counts base64 characters read, not bytes decoded; the libsodium benchmark counts the
  // same way.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode_Ours);

void BM_Base64Decode_Libsodium(benchmark::State& st) {
  const auto text = kst::base64_encode(payload());
  // Four characters decode to at most three bytes, so the text's length is room enough.
  kst::Bytes out(text.size());
  for (auto _ : st) {
    std::size_t n = 0;
    benchmark::DoNotOptimize(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                                               sodium_base64_VARIANT_ORIGINAL));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode_Libsodium);

}  // namespace
