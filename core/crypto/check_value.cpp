#include "core/crypto/check_value.hpp"

#include <string_view>

#include "core/crypto/derive_key.hpp"

namespace kst::crypto {
namespace {
constexpr std::string_view kCheckMessage = "kestralon-check";
}  // namespace

crypto::HmacSha256 crypto_check_mac(KeyView key) {
  const Key32 subkey = crypto_derive_key(key, kLabelPassphraseCheck);  // wiped on return
  crypto::HmacSha256 mac(subkey.view());
  mac.update(as_bytes(kCheckMessage));
  return mac;
}

Bytes32 crypto_check_value(KeyView key) { return crypto_check_mac(key).finish(); }

bool crypto_check_verify(KeyView key, ByteView stored) {
  if (stored.size() != 32) return false;
  return crypto_check_mac(key).finish_and_verify(stored);
}

}  // namespace kst::crypto
