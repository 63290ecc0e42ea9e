/*
 * Builds typed cryptographic errors and reads them back. crypto_error pairs a CryptoError with the
 * text from crypto_failure_message, and crypto_error_of looks that kind up again.
 */
#include "core/crypto/crypto_error.hpp"

#include <fmt/format.h>

namespace kst::crypto {

std::string crypto_failure_message(CryptoFailure failure, std::string_view detail) {
  switch (failure) {
    case CryptoFailure::Decrypt:
      return "decryption failed (wrong key or tampered data)";
    case CryptoFailure::Encrypt:
      return "encryption failed";
    case CryptoFailure::Random:
      return fmt::format("could not get randomness: {}", detail);
    case CryptoFailure::Kdf:
      return fmt::format("key derivation failed: {}", detail);
    case CryptoFailure::WeakKdfParams:
      return "kdf parameters below allowed minimum (possible downgrade attack)";
    case CryptoFailure::MalformedKey:
      return fmt::format("malformed key: {}", detail);
  }
  // Each named enumerator returns above, so only a value outside the enum gets here.
  return "cryptographic failure";
}

Error crypto_error(CryptoFailure failure, std::string detail) {
  // The text is formatted before `detail` is moved; swapping the steps would format a moved-from
  // string.
  std::string message = crypto_failure_message(failure, detail);
  return Error::of(CryptoError{failure, std::move(detail)}, std::move(message));
}

const CryptoError* crypto_error_of(const Error& error) { return error.kind<CryptoError>(); }

}  // namespace kst::crypto
