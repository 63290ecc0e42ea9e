#pragma once
// The joiner's answer to a failed code: the pairing verdict as the {code, message, retryable}
// payload the confirm command returns in place of an error record.

#include "desktop/commands/pairing_errors.hpp"
#include "desktop/pairing/pairing_payloads.hpp"

namespace kst::desktop::pairing {

// The verdict's code word, its sentence, and false exactly for a burned or expired code.
PairingFailure pair_outcome_to_error(const commands::PairCategory& outcome);

}  // namespace kst::desktop::pairing
