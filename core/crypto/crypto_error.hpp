#pragma once
// The ways a cryptographic operation can fail, as a typed kind on `kst::Error`. The message of
// each error is the system's own text for that failure; the core error module maps the kind to
// its own variants (`CryptoError::failure` names the variant, `detail` is its carried text).

#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::crypto {

enum class CryptoFailure {
  Decrypt,        // "decryption failed (wrong key or tampered data)"
  Encrypt,        // "encryption failed"
  Random,         // "could not get randomness: {detail}"
  Kdf,            // "key derivation failed: {detail}"
  WeakKdfParams,  // "kdf parameters below allowed minimum (possible downgrade attack)"
  MalformedKey,   // "malformed key: {detail}"
};

struct CryptoError {
  CryptoFailure failure;
  std::string detail;  // the carried text; empty for variants without one
};

// The message the system shows for a failure with the given carried text.
std::string crypto_failure_message(CryptoFailure failure, std::string_view detail = {});

// An Error of kind CryptoError whose message is crypto_failure_message(failure, detail).
Error crypto_error(CryptoFailure failure, std::string detail = {});

// The failure of an error made by crypto_error, or nullptr for any other error.
const CryptoError* crypto_error_of(const Error& error);

}  // namespace kst::crypto
