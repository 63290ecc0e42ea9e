/*
 * Runs the two-message handshake over one symmetric state: chaining key ck, transcript hash h,
 * cipher key k and counter n. mix_hash binds data into h, mix_dh turns a key agreement into a new
 * ck and k through mix_key, and each encryption authenticates the current h. Both sides must apply
 * the same steps in the same order, or the next tag check fails. write_message and read_message
 * take turns by role_ and step_, which each raises on success.
 */
#include "core/crypto/noise_ik.hpp"

#include <algorithm>
#include <array>

#include "core/base/secret.hpp"
#include "core/crypto/aes_gcm.hpp"
#include "core/crypto/crypto_error.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/sha256.hpp"

namespace kst::crypto {
namespace {

constexpr std::size_t kDhLen = 32;

// The AES-GCM nonce of a Noise cipher state: 32 zero bits, then the counter big-endian.
std::array<std::uint8_t, kGcmNonceSize> noise_nonce(std::uint64_t n) {
  // Byte 11 takes the lowest eight bits: n = 258 gives 1 in byte 10 and 2 in byte 11, the rest
  // zero.
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  for (int i = 0; i < 8; ++i) nonce[11 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

Error noise_refused() { return crypto_error(CryptoFailure::kDecrypt); }

}  // namespace

NoiseIk::NoiseIk(NoiseRole role, ByteView prologue, KeyView local_static_secret, const Bytes32* remote_static)
    : role_(role), s_(ByteView(local_static_secret)) {
  s_public_ = x25519_public_key(local_static_secret);
  // A protocol name of at most 32 bytes is the initial hash itself, padded with zeros.
  std::copy(kNoiseIkProtocol.begin(), kNoiseIkProtocol.end(), sym_.h.begin());
  // ck starts as a copy of the initial hash, so it must be taken before the prologue changes h.
  sym_.ck = Key32(ByteView(sym_.h));
  mix_hash(prologue);
  // The responder's static key is a pre-message of the pattern, hashed on both sides.
  if (role_ == NoiseRole::kInitiator) {
    if (remote_static) remote_static_ = *remote_static;
    mix_hash(remote_static_ ? ByteView(*remote_static_) : ByteView{});
  } else {
    mix_hash(s_public_);
  }
}

void NoiseIk::mix_hash(ByteView data) { sym_.h = Sha256().update(sym_.h).update(data).finish(); }

void NoiseIk::mix_key(ByteView ikm) {
  // HKDF(ck, ikm) with two outputs is RFC 5869 with ck as salt and an empty info.
  SecretArray<64> out;
  // The PRK is taken from the old ck before that is overwritten. The first 32 output bytes become
  // the new ck and the next 32 the new k; the counter can restart at 0 because the key is new.
  const Key32 prk = hkdf_sha256_extract(sym_.ck.view(), ikm);
  (void)hkdf_sha256_expand(prk.view(), {}, out.span());
  std::copy_n(out.bytes, 32, sym_.ck.bytes);
  std::copy_n(out.bytes + 32, 32, sym_.k.bytes);
  sym_.n = 0;
  sym_.has_key = true;
}

Bytes NoiseIk::encrypt_and_hash(ByteView plaintext) {
  // `h` is the associated data as it stood before this ciphertext, which is hashed in afterwards;
  // the reader follows the same order.
  Bytes out = sym_.has_key ? Aes256Gcm(key_view(sym_.k)).seal(noise_nonce(sym_.n++), sym_.h, plaintext)
                           : Bytes(plaintext.begin(), plaintext.end());
  mix_hash(out);
  return out;
}

Result<Bytes> NoiseIk::decrypt_and_hash(ByteView ciphertext) {
  Bytes plain;
  if (sym_.has_key) {
    KST_TRY(plain, Aes256Gcm(key_view(sym_.k)).open(noise_nonce(sym_.n), sym_.h, ciphertext));
    // The counter moves only once the tag has verified.
    ++sym_.n;
  } else {
    plain.assign(ciphertext.begin(), ciphertext.end());
  }
  // The ciphertext is hashed, not the plaintext, to match encrypt_and_hash on the other side.
  mix_hash(ciphertext);
  return plain;
}

Status NoiseIk::mix_dh(KeyView secret, const Bytes32& peer) {
  auto shared = x25519(secret, peer);
  if (!shared.ok()) return noise_refused();  // a low-order point proves nothing
  mix_key(shared->view());
  return {};
}

Result<Bytes> NoiseIk::write_message(ByteView payload) {
  const bool my_turn = !failed_ && ((role_ == NoiseRole::kInitiator && step_ == 0 && remote_static_) ||
                                    (role_ == NoiseRole::kResponder && step_ == 1));
  // With the 512-byte limit, message 1 has 96 bytes of overhead and carries up to 416 bytes of
  // payload; message 2 has 48 and carries up to 464.
  const std::size_t length = kDhLen + (step_ == 0 ? kDhLen + kGcmTagSize : 0) + payload.size() + kGcmTagSize;
  if (!my_turn || length > kNoiseMessageMax) return crypto_error(CryptoFailure::kEncrypt);
  KST_TRY(e_, x25519_generate());
  Bytes out(e_.public_key.begin(), e_.public_key.end());
  mix_hash(e_.public_key);
  if (role_ == NoiseRole::kInitiator) {
    KST_TRY_STATUS(mix_dh(key_view(e_.secret), *remote_static_));  // es
    // The es agreement has just set k, so the static public key travels encrypted.
    const Bytes s = encrypt_and_hash(s_public_);
    out.insert(out.end(), s.begin(), s.end());
    KST_TRY_STATUS(mix_dh(key_view(s_), *remote_static_));  // ss
  } else {
    KST_TRY_STATUS(mix_dh(key_view(e_.secret), *remote_ephemeral_));  // ee
    KST_TRY_STATUS(mix_dh(key_view(e_.secret), *remote_static_));     // se
  }
  const Bytes body = encrypt_and_hash(payload);
  out.insert(out.end(), body.begin(), body.end());
  ++step_;
  return out;
}

Result<Bytes> NoiseIk::read_message(ByteView message) {
  const bool their_turn =
      !failed_ && ((role_ == NoiseRole::kResponder && step_ == 0) || (role_ == NoiseRole::kInitiator && step_ == 1));
  const std::size_t least = kDhLen + (role_ == NoiseRole::kResponder ? kDhLen + kGcmTagSize : 0) + kGcmTagSize;
  // Set in advance so that each early return below, including those inside the KST_TRY macros,
  // leaves the handshake refused; only a fully verified message clears it.
  failed_ = true;  // until the message has verified
  if (!their_turn || message.size() < least || message.size() > kNoiseMessageMax) return noise_refused();
  Bytes32 re{};
  std::copy_n(message.begin(), kDhLen, re.begin());
  remote_ephemeral_ = re;
  mix_hash(re);
  ByteView rest = message.subspan(kDhLen);
  if (role_ == NoiseRole::kResponder) {
    KST_TRY_STATUS(mix_dh(key_view(s_), re));  // es
    // This step needs the key from es, and ss needs the static key it recovers, so the order is
    // fixed.
    KST_TRY(const Bytes rs, decrypt_and_hash(rest.first(kDhLen + kGcmTagSize)));
    Bytes32 key{};
    std::copy(rs.begin(), rs.end(), key.begin());
    remote_static_ = key;
    KST_TRY_STATUS(mix_dh(key_view(s_), key));  // ss
    rest = rest.subspan(kDhLen + kGcmTagSize);
  } else {
    KST_TRY_STATUS(mix_dh(key_view(e_.secret), re));  // ee
    // The writer computes se from its ephemeral secret and our static public key; here it is our
    // static secret with its ephemeral key, giving the same value.
    KST_TRY_STATUS(mix_dh(key_view(s_), re));         // se
  }
  KST_TRY(Bytes payload, decrypt_and_hash(rest));
  failed_ = false;
  ++step_;
  return payload;
}

}  // namespace kst::crypto
