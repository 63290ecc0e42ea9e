/*
 * Turns any error into a short category name for log lines, by reducing it to its core error code
 * and letting through only the codes listed in one switch.
 */
#include "core/pairing/pair_log.hpp"

#include "core/error/core_error_of.hpp"

namespace kst::pairing {

std::string_view pair_error_category(const Error& err) {
  const CoreErrorCode code = core_error_of(err).code;
  switch (code) {
    case CoreErrorCode::kIo:
    case CoreErrorCode::kJson:
    case CoreErrorCode::kBase64:
    case CoreErrorCode::kEncrypt:
    case CoreErrorCode::kDecrypt:
    case CoreErrorCode::kUnsupportedVersion:
    case CoreErrorCode::kTruncated:
    case CoreErrorCode::kNotFound:
    case CoreErrorCode::kRandom:
    case CoreErrorCode::kPeerIdMismatch:
    case CoreErrorCode::kLanProtocol:
    case CoreErrorCode::kTooLarge:
    case CoreErrorCode::kMalformedKey:
    case CoreErrorCode::kMalformedSealedBlob:
    case CoreErrorCode::kCancelled:
    case CoreErrorCode::kPairingCodeMismatch:
    case CoreErrorCode::kPairingBurned:
    case CoreErrorCode::kPairingExpired:
    case CoreErrorCode::kPairingConfirmFailed:
    case CoreErrorCode::kPairingUnconfirmed:
      return core_error_code_name(code);
    default:
      // A code that is not listed above is logged under this name, so a new CoreErrorCode stays
      // indistinguishable in pairing logs until it gets its own case here.
      return "Other";
  }
}

}  // namespace kst::pairing
