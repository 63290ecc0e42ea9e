/*
 * Sorts a failure by trying the typed kinds in turn: a `CoreError` is copied out as it is, then
 * crypto and JSON failures are mapped, and whatever is left becomes an Io failure holding only the
 * message. `to_core_error` wraps that result in a new error and adds the old contexts again.
 */
#include "core/error/core_error_of.hpp"

#include "core/crypto/crypto_error.hpp"
#include "core/json/error.hpp"

namespace kst {

CoreError core_error_of(const Error& err) {
  if (const auto* ce = err.kind<CoreError>()) return *ce;
  if (const auto* cr = crypto::crypto_error_of(err)) {
    // Only Random, Kdf and MalformedKey carry the crypto detail over; the other variants have no
    // payload.
    switch (cr->failure) {
      case crypto::CryptoFailure::Decrypt:
        return CoreError::plain(CoreErrorCode::Decrypt);
      case crypto::CryptoFailure::Encrypt:
        return CoreError::plain(CoreErrorCode::Encrypt);
      case crypto::CryptoFailure::Random:
        return CoreError::random(cr->detail);
      case crypto::CryptoFailure::Kdf:
        return CoreError::kdf(cr->detail);
      case crypto::CryptoFailure::WeakKdfParams:
        return CoreError::plain(CoreErrorCode::WeakKdfParams);
      case crypto::CryptoFailure::MalformedKey:
        return CoreError::malformed_key(cr->detail);
    }
  }
  if (const auto* je = json::decode_error_of(err)) return CoreError::json(je->text, je->line, je->column);
  return CoreError::from_io(io_failure(IoKind::Other, err.message()));
}

Error to_core_error(Error err) {
  // Returning early keeps the error's contexts as they are and makes a second conversion harmless.
  if (err.is<CoreError>()) return err;
  Error out = core_error(core_error_of(err));
  for (auto it = err.contexts().rbegin(); it != err.contexts().rend(); ++it) out.context(*it);
  return out;
}

}  // namespace kst
