#include "core/crypto/spake2.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"

namespace kst::crypto {
namespace {

using Point = std::array<std::uint8_t, crypto_core_ed25519_BYTES>;

// The blinding points: each is the first valid y at or after HKDF("SPAKE2 arbitrary element") of
// its seed text ("M", "N"), taken with the even x and multiplied by the cofactor 8. They are fixed
// by that rule, so they are written out rather than computed on every run.
constexpr Point kBlindM = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f,
                           0x8c, 0x78, 0x54, 0x96, 0x3b, 0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6,
                           0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr Point kBlindN = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72,
                           0xea, 0xf9, 0xc3, 0xc6, 0x32, 0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65,
                           0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

constexpr std::string_view kPasswordInfo = "SPAKE2 pw";
constexpr std::size_t kPasswordHashSize = 48;  // 16 bytes beyond the scalar keep the reduction unbiased

Error exchange_refused() { return crypto_error(CryptoFailure::MalformedKey, "key exchange message"); }

// A big-endian number of at most 64 bytes, reduced mod the group order into libsodium's
// little-endian scalar form.
Key32 reduce_big_endian(ByteView number) {
  SecretArray<crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide;
  std::reverse_copy(number.begin(), number.end(), wide.data());
  Key32 out;
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  return out;
}

// pw·P, with the identity (a zero scalar, which libsodium will not multiply by) as nothing.
bool blind(const Key32& pw_scalar, const Point& p, Point& out) {
  if (sodium_is_zero(pw_scalar.data(), pw_scalar.size())) return false;
  return crypto_scalarmult_ed25519_noclamp(out.data(), pw_scalar.data(), p.data()) == 0;
}

}  // namespace

Result<Spake2> Spake2::start(Spake2Side side, ByteView password, ByteView id_a, ByteView id_b) {
  SecretArray<kSpake2SeedSize> seed;
  KST_TRY_STATUS(random_fill(seed.span()));
  return start_seeded(side, password, id_a, id_b, Spake2Seed(seed.bytes));
}

Result<Spake2> Spake2::start_seeded(Spake2Side side, ByteView password, ByteView id_a, ByteView id_b, Spake2Seed seed) {
  Spake2 run;
  run.side_ = side;
  run.scalar_ = reduce_big_endian(seed);
  {
    SecretArray<kPasswordHashSize> wide;
    KST_TRY_STATUS(hkdf_sha256_expand(hkdf_sha256_extract({}, password).view(), as_bytes(kPasswordInfo), wide.span()));
    run.pw_scalar_ = reduce_big_endian(wide.view());
  }
  Bytes32 pw_hash = core_sha256(password);
  run.pw_hash_ = Key32(pw_hash);
  secure_wipe(pw_hash);
  run.id_a_hash_ = core_sha256(id_a);
  run.id_b_hash_ = core_sha256(id_b);

  Point own;
  // A zero scalar (one chance in 2^252) has no public point; the caller draws again.
  if (crypto_scalarmult_ed25519_base_noclamp(own.data(), run.scalar_.data()) != 0) {
    return crypto_error(CryptoFailure::kRandom, "key exchange scalar was zero");
  }
  Point blinding;
  run.message_[0] = static_cast<std::uint8_t>(side);
  if (blind(run.pw_scalar_, side == Spake2Side::kA ? kBlindM : kBlindN, blinding)) {
    if (crypto_core_ed25519_add(run.message_.data() + 1, own.data(), blinding.data()) != 0) return exchange_refused();
  } else {
    std::copy(own.begin(), own.end(), run.message_.begin() + 1);
  }
  secure_wipe(own);
  return run;
}

Result<Key32> Spake2::finish(ByteView inbound) && {
  // The run's secrets are wiped on every way out: a run is finished once.
  struct WipeOnExit {
    Spake2& run;
    ~WipeOnExit() {
      secure_wipe(run.scalar_.span());
      secure_wipe(run.pw_scalar_.span());
      secure_wipe(run.pw_hash_.span());
    }
  } wipe_on_exit{*this};
  const Spake2& run = *this;
  const auto other = run.side_ == Spake2Side::kA ? Spake2Side::kB : Spake2Side::kA;
  if (inbound.size() != kSpake2MessageSize || inbound[0] != static_cast<std::uint8_t>(other)) {
    return exchange_refused();
  }
  const ByteView their_point = inbound.subspan(1);
  const ByteView own_point = ByteView(run.message_).subspan(1);
  if (!crypto_core_ed25519_is_valid_point(their_point.data()) ||
      std::equal(their_point.begin(), their_point.end(), own_point.begin())) {
    return exchange_refused();
  }

  Point unblinded;
  Point blinding;
  if (blind(run.pw_scalar_, other == Spake2Side::kA ? kBlindM : kBlindN, blinding)) {
    if (crypto_core_ed25519_sub(unblinded.data(), their_point.data(), blinding.data()) != 0) return exchange_refused();
  } else {
    std::copy(their_point.begin(), their_point.end(), unblinded.begin());
  }
  SecretArray<crypto_core_ed25519_BYTES> k;
  const bool ok = crypto_scalarmult_ed25519_noclamp(k.data(), run.scalar_.data(), unblinded.data()) == 0;
  secure_wipe(unblinded);
  if (!ok) return exchange_refused();

  const ByteView x = run.side_ == Spake2Side::kA ? own_point : their_point;
  const ByteView y = run.side_ == Spake2Side::kA ? their_point : own_point;
  Sha256 h;
  h.update(run.pw_hash_.view()).update(run.id_a_hash_).update(run.id_b_hash_).update(x).update(y).update(k.view());
  Bytes32 digest = h.finish();
  Key32 key(digest);
  secure_wipe(digest);
  return key;
}

}  // namespace kst::crypto
