#include "core/crypto/argon2id.hpp"

#include <argon2.h>

#include <cstdint>
#include <limits>

#include "core/crypto/crypto_error.hpp"

namespace kst::crypto {
namespace {

Error argon2_failure(int code) { return crypto_error(CryptoFailure::Kdf, argon2_error_message(code)); }

// The checks that need no memory, in the order Argon2 itself would report them, then the ceiling.
Status check_costs(const Argon2Params& p) {
  if (p.parallelism > ARGON2_MAX_LANES) return argon2_failure(ARGON2_LANES_TOO_MANY);
  if (std::uint64_t{p.m_cost} < std::uint64_t{8} * p.parallelism) return argon2_failure(ARGON2_MEMORY_TOO_LITTLE);
  if (p.m_cost > kArgon2MaxMemoryKib || p.t_cost > kArgon2MaxPasses || p.parallelism > kArgon2MaxLanes) {
    return crypto_error(CryptoFailure::Kdf, "kdf parameters above allowed maximum");
  }
  return {};
}

template <class T>
std::uint32_t size32(std::span<T> s) {
  return s.size() > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(s.size());
}

}  // namespace

Status argon2id_raw(ByteView password, ByteView salt, ByteView secret, ByteView associated_data,
                    const Argon2Params& params, std::span<std::uint8_t> out) {
  KST_TRY_STATUS(check_costs(params));
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = size32(out);
  // Argon2 reads these and never writes them.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = size32(password);
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = size32(salt);
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = size32(secret);
  ctx.ad = const_cast<std::uint8_t*>(associated_data.data());
  ctx.adlen = size32(associated_data);
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  ctx.lanes = params.parallelism;
  ctx.threads = params.parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    secure_wipe(out);
    return argon2_failure(rc);
  }
  return {};
}

Result<Key32> argon2id_derive_key(ByteView passphrase, ByteView salt, const Argon2Params& params) {
  if (params.m_cost < kArgon2MinMemoryKib || params.t_cost < kArgon2MinPasses || params.parallelism < kArgon2MinLanes) {
    return crypto_error(CryptoFailure::WeakKdfParams);
  }
  Key32 key;
  KST_TRY_STATUS(argon2id_raw(passphrase, salt, {}, {}, params, key.span()));
  return key;
}

}  // namespace kst::crypto
