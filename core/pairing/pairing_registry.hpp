#pragma once
// The approver's pairing codes and what bounds their use: a code lives 180 s, survives four wrong
// tries (the fifth burns it), serves one attempt at a time, and is forgotten after 780 s. Codes
// are secret: each is wiped the moment its entry leaves the live state. One lock guards the table;
// nothing holds it across network work, and log lines are written after it is released.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"

namespace kst::pairing {

inline constexpr std::chrono::seconds kPairCodeLifetime{180};
inline constexpr std::uint32_t kPairCodeAttempts = 5;
inline constexpr std::chrono::seconds kPairCodeRetention{780};

enum class PairingCodeState : std::uint8_t { kLive, kBurned, kExpired, kSpent };

struct PairingCode {
  std::string id;    // a random version-4 UUID, lowercase hyphenated
  SecretBytes code;  // "dddd-dddd" while live, empty (wiped) afterwards
  std::chrono::steady_clock::time_point created;
  std::uint32_t failures = 0;
  bool attempt_running = false;
  PairingCodeState state = PairingCodeState::kLive;
};

class PairingRegistry {
 public:
  using Table = std::unordered_map<std::string, PairingCode>;
  explicit PairingRegistry(const Clock& clock) : clock_(clock) {}
  PairingRegistry(const PairingRegistry&) = delete;
  PairingRegistry& operator=(const PairingRegistry&) = delete;

  const Clock& clock() const { return clock_; }
  Guarded<Table>& codes() { return codes_; }

 private:
  const Clock& clock_;
  Guarded<Table> codes_;
};

struct PairCodeCreated {
  std::string id;
  SecretBytes code;
};

// One attempt's claim of a code: its own copy of the code and the time left on it.
struct PairCodeClaim {
  SecretBytes code;
  std::chrono::nanoseconds time_left{0};
};

struct PairCodeStatus {
  std::uint64_t seconds_left = 0;
  std::uint32_t attempts_left = 0;
  friend bool operator==(const PairCodeStatus&, const PairCodeStatus&) = default;
};

// A fresh code "dddd-dddd" from the system's random source; bytes of 250 and above are skipped so
// every digit is equally likely. Random on failure.
Result<SecretBytes> pair_code_generate();

Result<PairCodeCreated> lan_pair_code_create(PairingRegistry& registry);
// Claims a live code for one attempt: NotFound "pairing code" (unknown or spent), PairingBurned,
// PairingExpired, or LanProtocol "a pairing attempt is already running for this code".
Result<PairCodeClaim> pair_attempt_start(PairingRegistry& registry, std::string_view id, std::string_view label);
// Ends the claim, whatever became of the code.
void pair_attempt_release(PairingRegistry& registry, std::string_view id);
// The device is paired: the code is spent.
void pair_attempt_finish(PairingRegistry& registry, std::string_view id, std::string_view label);
// The user cancelled the code.
void pair_code_retire(PairingRegistry& registry, std::string_view id);
// The claim's checks without claiming: the time left, or why the code no longer serves.
Result<std::chrono::nanoseconds> pair_code_check_expiry(PairingRegistry& registry, std::string_view id,
                                                        std::string_view label);
// Counts one wrong code: PairingCodeMismatch with 4, 3, 2, 1 tries left, then PairingBurned.
Error pair_wrong_code(PairingRegistry& registry, std::string_view id, std::string_view label);
// Seconds and tries left of a live code; nothing for any other.
std::optional<PairCodeStatus> pair_code_status(PairingRegistry& registry, std::string_view id);

// Releases its claim when it goes, so an attempt frees its code on every way out.
class PairAttemptClaim {
 public:
  PairAttemptClaim(PairingRegistry& registry, std::string id) : registry_(&registry), id_(std::move(id)) {}
  PairAttemptClaim(PairAttemptClaim&& o) noexcept : registry_(std::exchange(o.registry_, nullptr)), id_(o.id_) {}
  PairAttemptClaim(const PairAttemptClaim&) = delete;
  PairAttemptClaim& operator=(const PairAttemptClaim&) = delete;
  PairAttemptClaim& operator=(PairAttemptClaim&&) = delete;
  ~PairAttemptClaim() {
    if (registry_) pair_attempt_release(*registry_, id_);
  }

 private:
  PairingRegistry* registry_;
  std::string id_;
};

// Six lowercase hexadecimal digits labelling one attempt in log lines.
Result<std::string> pairing_attempt_id_new();
// The first n ASCII letters or digits of the text, in order.
std::string keep_ascii_alnum(std::string_view text, std::size_t n);
// The log label of a code or session id.
inline std::string text_first6(std::string_view text) { return keep_ascii_alnum(text, 6); }

}  // namespace kst::pairing
