/*
 * Translates a crypto failure into the core error of the same kind, carrying the detail along for
 * the random, key derivation and malformed key cases.
 */
#include "core/vault/vault_errors.hpp"

#include "core/crypto/crypto_error.hpp"

namespace kst::vault {

Error to_core_error(Error e) {
  const CryptoError* c = crypto_error_of(e);
  // An error that is not a crypto one passes through unchanged.
  if (c == nullptr) return e;
  switch (c->failure) {
    case CryptoFailure::Decrypt:
      return core_error(CoreError::plain(CoreErrorCode::Decrypt));
    case CryptoFailure::Encrypt:
      return core_error(CoreError::plain(CoreErrorCode::Encrypt));
    case CryptoFailure::Random:
      return core_error(CoreError::random(c->detail));
    case CryptoFailure::Kdf:
      return core_error(CoreError::kdf(c->detail));
    case CryptoFailure::WeakKdfParams:
      return core_error(CoreError::plain(CoreErrorCode::WeakKdfParams));
    case CryptoFailure::MalformedKey:
      return core_error(CoreError::malformed_key(c->detail));
  }
  // Reached when the failure value matches no case above.
  return e;
}

}  // namespace kst::vault
