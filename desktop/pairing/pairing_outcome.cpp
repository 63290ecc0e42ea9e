/*
 * Builds the confirm's failure payload: the verdict's code decides word, sentence and retry flag,
 * while attempts_left feeds the sentence alone.
 */
#include "desktop/pairing/pairing_outcome.hpp"

namespace kst::desktop::pairing {

PairingFailure pair_outcome_to_error(const commands::PairCategory& outcome) {
  return PairingFailure{std::string(commands::pair_code_word(outcome.code)),
                        commands::pair_code_user_text(outcome.code, outcome.attempts_left),
                        commands::pair_code_retryable(outcome.code)};
}

}  // namespace kst::desktop::pairing
