/*
 * Runs HKDF through nettle: extract keys an HMAC with the salt, expand keys one with the PRK, and
 * hkdf_sha256_key chains the two.
 */
#include "core/crypto/hkdf.hpp"

#include <nettle/hkdf.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <array>

#include "core/crypto/crypto_error.hpp"

namespace kst::crypto {
namespace {

// Wipes the nettle HMAC context (it holds the key's inner and outer states) on every way out.
struct HmacCtx {
  hmac_sha256_ctx ctx;
  ~HmacCtx() { secure_wipe(&ctx, sizeof ctx); }
};

}  // namespace

Key32 hkdf_sha256_extract(ByteView salt, ByteView ikm) {
  static constexpr std::array<std::uint8_t, SHA256_DIGEST_SIZE> kZeroSalt{};
  // HMAC pads a short key with zeros, so this gives the same PRK as a zero-length key, while
  // nettle gets a real pointer.
  if (salt.empty()) salt = kZeroSalt;
  HmacCtx h;
  hmac_sha256_set_key(&h.ctx, salt.size(), salt.data());
  Key32 prk;
  hkdf_extract(&h.ctx, reinterpret_cast<nettle_hash_update_func*>(&hmac_sha256_update),
               reinterpret_cast<nettle_hash_digest_func*>(&hmac_sha256_digest), SHA256_DIGEST_SIZE, ikm.size(),
               ikm.data(), prk.data());
  return prk;
}

Status hkdf_sha256_expand(ByteView prk, ByteView info, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  // The block counter of HKDF is one byte, hence the limit: 255 * 32 = 8160 bytes pass, 8161 fail.
  if (out.size() > kHkdfSha256MaxOutput) {
    return crypto_error(CryptoFailure::Kdf, "requested HKDF output is longer than 255 blocks");
  }
  if (out.empty()) return {};
  HmacCtx h;
  hmac_sha256_set_key(&h.ctx, prk.size(), prk.data());
  // nettle's digest call returns the context to its keyed state, so one keying serves all the
  // output blocks.
  hkdf_expand(&h.ctx, reinterpret_cast<nettle_hash_update_func*>(&hmac_sha256_update),
              reinterpret_cast<nettle_hash_digest_func*>(&hmac_sha256_digest), SHA256_DIGEST_SIZE, info.size(),
              info.data(), out.size(), out.data());
  return {};
}

Key32 hkdf_sha256_key(ByteView salt, ByteView ikm, ByteView info) {
  const Key32 prk = hkdf_sha256_extract(salt, ikm);
  Key32 okm;
  (void)hkdf_sha256_expand(prk.view(), info, okm.span());  // 32 bytes is always within the limit
  return okm;
}

}  // namespace kst::crypto
