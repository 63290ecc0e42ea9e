#pragma once
// A clip store in a temporary folder and records holding real sealed clips, for the store's tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/crypto/aead.hpp"
#include "core/format/clip_file.hpp"
#include "core/store/clip_store.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::store::test_support {

namespace fs = std::filesystem;

inline crypto::Key32 key_of(std::uint8_t b) {
  crypto::Key32 k;
  for (auto& x : k.bytes) x = b;
  return k;
}

inline const crypto::Key32 kVault = key_of(7);

// A record holding a real sealed clip whose header says (device, seq, ts).
inline ClipRecord clip(std::string device, std::uint64_t seq, std::uint64_t ts, bool pinned = false) {
  const format::ClipSealParams p{device, ts, seq, "text/plain", false, 0};
  auto file =
      format::clip_file_seal_new(crypto::key_view(kVault), p, as_bytes("clip " + std::to_string(seq)), ManualClock(ts));
  EXPECT_TRUE(file.ok());
  ClipRecord r;
  static const char* kHex = "0123456789abcdef";
  r.id = std::to_string(ts) + "-" + device + "-00" + kHex[(seq >> 4) & 15] + kHex[seq & 15] + ".kst";
  r.device = device;
  r.ts = ts;
  r.mime = "text/plain";
  r.pinned = pinned;
  r.kst_bytes = std::move(file).value();
  return r;
}

inline std::string message_of(const Status& s) { return s.ok() ? "" : s.error().message(); }

class ClipStoreTest : public testing::Test {
 protected:
  ::kst::test::TempDir dir;
  fs::path folder = dir.path() / "clip-store";
  crypto::Key32 key = clip_store_key(crypto::key_view(kVault));
  ManualClock clock{1'700'000'000'000};
  ClipStore open() {
    auto s = clip_store_open_at(folder, crypto::key_view(key), clock);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    return std::move(s).value();
  }
  // Writes clip_store.enc holding `json`, sealed under the store key with an all-zero nonce.
  void write_plain(const std::string& json) {
    fs::create_directories(folder);
    crypto::Nonce24 n{};
    Bytes out(n.begin(), n.end());
    const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(key), n, as_bytes("clip_store.enc"), as_bytes(json));
    out.insert(out.end(), sealed.begin(), sealed.end());
    ::kst::test::write_file(folder / "clip_store.enc", to_string(out));
  }
};

}  // namespace kst::store::test_support
