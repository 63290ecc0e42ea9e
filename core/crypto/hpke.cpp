/*
 * Seals and opens single HPKE messages. A seal derives an ephemeral key pair, agrees with the
 * recipient's key, hashes the agreement and the public keys into a shared secret, and expands that
 * into one AES-GCM key and nonce. An open repeats the same path from the recipient's secret key
 * and `enc`. Both sides must build byte-identical labels and contexts, so a change to any order or
 * length here breaks opening. Auth mode adds a second agreement with the sender's static key and
 * its own mode byte.
 */
#include "core/crypto/hpke.hpp"

#include <array>
#include <string_view>

#include "core/base/secret.hpp"
#include "core/crypto/aes_gcm.hpp"
#include "core/crypto/crypto_error.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/random.hpp"

namespace kst::crypto {
namespace {

constexpr std::string_view kVersionLabel = "HPKE-v1";
// "KEM" || kem_id, and "HPKE" || kem_id || kdf_id || aead_id.
constexpr std::array<std::uint8_t, 5> kKemSuite = {'K', 'E', 'M', 0x00, 0x20};
constexpr std::array<std::uint8_t, 10> kHpkeSuite = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x02};
// The mode is the first byte of the key schedule's context, so base and auth mode derive different
// keys even from equal shared secrets.
constexpr std::uint8_t kModeBase = 0x00;
constexpr std::uint8_t kModeAuth = 0x02;
constexpr char kBadRecipient[] = "recipient public key is not a valid X25519 point";

// Writes at `at` and advances it, with no bounds check: the caller must size `buf` for all its
// parts beforehand.
void append(SecretBytes& buf, std::size_t& at, ByteView part) {
  for (std::uint8_t b : part) buf[at++] = b;
}

// Extract(salt, "HPKE-v1" || suite || label || ikm). The labelled input holds secrets, so it
// lives in wiped memory.
Key32 labeled_extract(ByteView suite, ByteView salt, std::string_view label, ByteView ikm) {
  // The size is the exact sum of the four parts appended below; a new part must be added to both.
  SecretBytes input(kVersionLabel.size() + suite.size() + label.size() + ikm.size());
  std::size_t at = 0;
  append(input, at, as_bytes(kVersionLabel));
  append(input, at, suite);
  append(input, at, as_bytes(label));
  append(input, at, ikm);
  return hkdf_sha256_extract(salt, input.view());
}

// Expand(prk, I2OSP(L, 2) || "HPKE-v1" || suite || label || info, L).
void labeled_expand(ByteView suite, ByteView prk, std::string_view label, ByteView info, std::span<std::uint8_t> out) {
  SecretBytes labeled(2 + kVersionLabel.size() + suite.size() + label.size() + info.size());
  std::size_t at = 0;
  // The output length goes in as two big-endian bytes: 32 becomes 00 20, and a 12-byte nonce
  // becomes 00 0c. Outputs of different lengths therefore come from different inputs.
  const std::array<std::uint8_t, 2> length = {static_cast<std::uint8_t>(out.size() >> 8),
                                              static_cast<std::uint8_t>(out.size())};
  append(labeled, at, length);
  append(labeled, at, as_bytes(kVersionLabel));
  append(labeled, at, suite);
  append(labeled, at, as_bytes(label));
  append(labeled, at, info);
  (void)hkdf_sha256_expand(prk, labeled.view(), out);  // every length here is far below the limit
}

// ExtractAndExpand(dh, kem_context) of the KEM.
Key32 kem_extract_and_expand(ByteView dh, ByteView kem_context) {
  // The empty salt is replaced by 32 zero bytes in hkdf_sha256_extract. The KEM suite is used here
  // and the longer HPKE suite in key_schedule, which keeps the two stages' derivations apart.
  const Key32 prk = labeled_extract(kKemSuite, {}, "eae_prk", dh);
  Key32 shared;
  labeled_expand(kKemSuite, prk.view(), "shared_secret", kem_context, shared.span());
  return shared;
}

// ExtractAndExpand(dh, enc || pkR) of the KEM.
Key32 kem_shared_secret(ByteView dh, ByteView enc, ByteView recipient_public) {
  // Bytes 0 to 31 take enc and 32 to 63 the recipient's key. The copies trust their input sizes,
  // so callers must have checked that both are 32 bytes.
  std::array<std::uint8_t, 64> kem_context{};
  std::copy(enc.begin(), enc.end(), kem_context.begin());
  std::copy(recipient_public.begin(), recipient_public.end(), kem_context.begin() + 32);
  return kem_extract_and_expand(dh, kem_context);
}

// The authenticated KEM's secret: dh is DH(e, R) || DH(S, R), the context enc || pkR || pkS.
Key32 kem_auth_shared_secret(KeyView dh_e, KeyView dh_s, ByteView enc, ByteView recipient_public,
                             ByteView sender_public) {
  // The ephemeral agreement fills the first half and the static one the second. Sealer and opener
  // must keep this order, or their secrets differ.
  SecretArray<64> dh;
  std::copy(dh_e.begin(), dh_e.end(), dh.bytes);
  std::copy(dh_s.begin(), dh_s.end(), dh.bytes + 32);
  std::array<std::uint8_t, 96> kem_context{};
  std::copy(enc.begin(), enc.end(), kem_context.begin());
  std::copy(recipient_public.begin(), recipient_public.end(), kem_context.begin() + 32);
  std::copy(sender_public.begin(), sender_public.end(), kem_context.begin() + 64);
  return kem_extract_and_expand(dh.view(), kem_context);
}

// The base-mode key schedule: the AEAD key and the nonce of the first (and only) message.
struct Schedule {
  Key32 key;
  SecretArray<kGcmNonceSize> nonce;
};

// Neither mode here uses a pre-shared key, so its id and the key itself enter as empty inputs.
// `mode` must match on both sides.
Schedule key_schedule(KeyView shared_secret, ByteView info, std::uint8_t mode = kModeBase) {
  const Key32 psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
  const Key32 info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  // 65 bytes: the mode at 0, the id hash at 1 to 32 and the info hash at 33 to 64.
  std::array<std::uint8_t, 65> context{};
  context[0] = mode;
  std::copy(psk_id_hash.bytes, psk_id_hash.bytes + 32, context.begin() + 1);
  std::copy(info_hash.bytes, info_hash.bytes + 32, context.begin() + 33);
  // The shared secret is the salt and the absent pre-shared key the input, not the other way
  // round.
  const Key32 secret = labeled_extract(kHpkeSuite, shared_secret, "secret", {});
  Schedule s;
  labeled_expand(kHpkeSuite, secret.view(), "key", context, s.key.span());
  // HPKE XORs the message's sequence number into the base nonce. For the first message that number
  // is 0, so the base nonce is used unchanged; a second message under this schedule would repeat
  // it.
  labeled_expand(kHpkeSuite, secret.view(), "base_nonce", context, s.nonce.span());
  return s;
}

Result<HpkeSealed> seal_with(const X25519KeyPair& ephemeral, ByteView recipient_public, ByteView info,
                             ByteView associated_data, ByteView plaintext) {
  // The agreement is checked before anything is derived, so a rejected recipient key yields no
  // output.
  auto dh = x25519(key_view(ephemeral.secret), recipient_public);
  if (!dh.ok()) return crypto_error(CryptoFailure::MalformedKey, kBadRecipient);
  HpkeSealed out;
  out.enc = ephemeral.public_key;
  // `out.enc` is already set here because the secret covers the ephemeral public key as well as
  // the agreement.
  const Key32 shared = kem_shared_secret(dh->view(), out.enc, recipient_public);
  const Schedule s = key_schedule(key_view(shared), info);
  out.ciphertext = Aes256Gcm(key_view(s.key)).seal(GcmNonceView(s.nonce.bytes), associated_data, plaintext);
  return out;
}

Result<HpkeSealed> seal_auth_with(const X25519KeyPair& ephemeral, ByteView recipient_public, KeyView sender_secret,
                                  ByteView info, ByteView associated_data, ByteView plaintext) {
  auto dh_e = x25519(key_view(ephemeral.secret), recipient_public);
  // This agreement needs the sender's static secret, and it is what ties the ciphertext to that
  // sender.
  auto dh_s = x25519(sender_secret, recipient_public);
  if (!dh_e.ok() || !dh_s.ok()) return crypto_error(CryptoFailure::MalformedKey, kBadRecipient);
  HpkeSealed out;
  out.enc = ephemeral.public_key;
  // Derived from the secret instead of taken as a parameter, so the key in the context cannot
  // disagree with the one used in the agreement.
  const Bytes32 sender_public = x25519_public_key(sender_secret);
  const Key32 shared =
      kem_auth_shared_secret(key_view(*dh_e), key_view(*dh_s), out.enc, recipient_public, sender_public);
  const Schedule s = key_schedule(key_view(shared), info, kModeAuth);
  out.ciphertext = Aes256Gcm(key_view(s.key)).seal(GcmNonceView(s.nonce.bytes), associated_data, plaintext);
  return out;
}

}  // namespace

// Deterministic: the same `ikm` gives the same pair, so a seal's `ikm` must be fresh and secret.
// The expanded bytes are the secret key and the public key is computed from them.
X25519KeyPair hpke_derive_key_pair(ByteView ikm) {
  const Key32 prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  X25519KeyPair pair;
  labeled_expand(kKemSuite, prk.view(), "sk", {}, pair.secret.span());
  pair.public_key = x25519_public_key(key_view(pair.secret));
  return pair;
}

Result<HpkeSealed> hpke_seal_base(ByteView recipient_public, ByteView info, ByteView associated_data,
                                  ByteView plaintext) {
  // Checked before the key is copied into its 32-byte slot of the KEM context; it also spares
  // drawing randomness for a key that cannot work.
  if (recipient_public.size() != 32) return crypto_error(CryptoFailure::MalformedKey, kBadRecipient);
  Key32 ikm;
  KST_TRY_STATUS(random_fill(ikm.span()));
  const X25519KeyPair ephemeral = hpke_derive_key_pair(ikm.view());
  return seal_with(ephemeral, recipient_public, info, associated_data, plaintext);
}

Result<HpkeSealed> hpke_seal_base_with_ikm_for_tests(ByteView ikm_e, ByteView recipient_public, ByteView info,
                                                     ByteView associated_data, ByteView plaintext) {
  if (recipient_public.size() != 32) return crypto_error(CryptoFailure::MalformedKey, kBadRecipient);
  return seal_with(hpke_derive_key_pair(ikm_e), recipient_public, info, associated_data, plaintext);
}

Result<Bytes> hpke_open_base(ByteView enc, KeyView recipient_secret, ByteView info, ByteView associated_data,
                             ByteView ciphertext) {
  // `enc` comes from the message and is copied into a 32-byte slot later, so its length is settled
  // first.
  if (enc.size() != kHpkeEncSize) return crypto_error(CryptoFailure::kDecrypt);
  auto dh = x25519(recipient_secret, enc);
  if (!dh.ok()) return crypto_error(CryptoFailure::kDecrypt);
  // The KEM context contains the recipient's public key, which is recomputed here because the
  // caller passes only the secret.
  const Bytes32 recipient_public = x25519_public_key(recipient_secret);
  const Key32 shared = kem_shared_secret(dh->view(), enc, recipient_public);
  const Schedule s = key_schedule(key_view(shared), info);
  return Aes256Gcm(key_view(s.key)).open(GcmNonceView(s.nonce.bytes), associated_data, ciphertext);
}

Result<HpkeSealed> hpke_seal_auth(ByteView recipient_public, KeyView sender_secret, ByteView info,
                                  ByteView associated_data, ByteView plaintext) {
  if (recipient_public.size() != 32) return crypto_error(CryptoFailure::MalformedKey, kBadRecipient);
  Key32 ikm;
  KST_TRY_STATUS(random_fill(ikm.span()));
  return seal_auth_with(hpke_derive_key_pair(ikm.view()), recipient_public, sender_secret, info, associated_data,
                        plaintext);
}

Result<HpkeSealed> hpke_seal_auth_with_ikm_for_tests(ByteView ikm_e, ByteView recipient_public, KeyView sender_secret,
                                                     ByteView info, ByteView associated_data, ByteView plaintext) {
  if (recipient_public.size() != 32) return crypto_error(CryptoFailure::MalformedKey, kBadRecipient);
  return seal_auth_with(hpke_derive_key_pair(ikm_e), recipient_public, sender_secret, info, associated_data, plaintext);
}

Result<Bytes> hpke_open_auth(ByteView enc, KeyView recipient_secret, ByteView sender_public, ByteView info,
                             ByteView associated_data, ByteView ciphertext) {
  // Both public values are copied into fixed 32-byte slots of the 96-byte context, so both lengths
  // are checked.
  if (enc.size() != kHpkeEncSize || sender_public.size() != 32) return crypto_error(CryptoFailure::kDecrypt);
  // These mirror the sealer's agreements with the roles swapped: R with e equals e with R, and R
  // with S equals S with R. A wrong `sender_public` gives another secret, and the tag check in
  // open fails.
  auto dh_e = x25519(recipient_secret, enc);
  auto dh_s = x25519(recipient_secret, sender_public);
  if (!dh_e.ok() || !dh_s.ok()) return crypto_error(CryptoFailure::kDecrypt);
  const Bytes32 recipient_public = x25519_public_key(recipient_secret);
  const Key32 shared = kem_auth_shared_secret(key_view(*dh_e), key_view(*dh_s), enc, recipient_public, sender_public);
  const Schedule s = key_schedule(key_view(shared), info, kModeAuth);
  return Aes256Gcm(key_view(s.key)).open(GcmNonceView(s.nonce.bytes), associated_data, ciphertext);
}

}  // namespace kst::crypto
