/*
 * Keeps the approver's pairing codes in a locked table and moves each from live to burned, expired
 * or spent, never back. An attempt claims a code, may check its expiry, and then either counts a
 * wrong code or marks the code spent; the claim itself is released separately. There is no timer:
 * entries age when a call that creates, claims, checks or reports on a code sweeps the table.
 * Results are prepared under the lock and logged after it is released.
 */
#include "core/pairing/pairing_registry.hpp"

#include <array>
#include <vector>

#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/pairing/pair_log.hpp"

namespace kst::pairing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Used for unknown and spent codes alike, so a caller cannot tell the two apart.
Error code_not_found() { return core_error(CoreError::not_found("pairing code")); }
Error code_failure(CoreErrorCode code) { return core_error(CoreError::plain(code)); }

// Every move out of kLive goes through here, so that a state other than kLive implies an empty
// code. Call it with the table lock held.
void leave_live(PairingCode& entry, PairingCodeState state) {
  entry.state = state;
  entry.code.clear();
}

// Under the lock: live codes past their lifetime expire, entries past retention go.
void pairing_registry_expire(PairingRegistry::Table& table, SteadyClock::time_point now) {
  for (auto it = table.begin(); it != table.end();) {
    const auto age = now - it->second.created;
    // At exactly 180 s this leaves the entry live, but live_time_left below uses >= and expires
    // it, so no claim is granted with zero time left.
    if (it->second.state == PairingCodeState::kLive && age > kPairCodeLifetime) {
      leave_live(it->second, PairingCodeState::kExpired);
    }
    if (age > kPairCodeRetention) {
      // erase returns the next entry, which is why the loop advances only in the other branch.
      it = table.erase(it);  // the entry's code wipes itself
    } else {
      ++it;
    }
  }
}

// The checks a claim and an expiry check share: the time left, or why the code does not serve.
Result<std::chrono::nanoseconds> live_time_left(PairingCode& entry, SteadyClock::time_point now) {
  switch (entry.state) {
    case PairingCodeState::kBurned:
      return code_failure(CoreErrorCode::kPairingBurned);
    case PairingCodeState::kExpired:
      return code_failure(CoreErrorCode::kPairingExpired);
    case PairingCodeState::kSpent:
      return code_not_found();
    case PairingCodeState::kLive:
      break;
  }
  const auto age = now - entry.created;
  if (age >= kPairCodeLifetime) {
    leave_live(entry, PairingCodeState::kExpired);
    return code_failure(CoreErrorCode::kPairingExpired);
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(kPairCodeLifetime - age);
}

}  // namespace

// Rejected bytes can leave fewer than eight digits from a batch of 16, so batches are drawn until
// the code is full. A failure of the random source ends the function with no code.
Result<SecretBytes> pair_code_generate() {
  SecretArray<8> digits;
  std::size_t have = 0;
  while (have < digits.size()) {
    SecretArray<16> raw;
    KST_TRY_STATUS(to_core(Result<void>(crypto::random_fill(raw.span()))));
    for (std::uint8_t b : raw.bytes) {
      // 250 is 25 times 10, so each digit comes from 25 byte values: 137 gives '7', while 252 is
      // dropped. The second test stops writing past the eighth digit when a batch has bytes to
      // spare.
      if (b >= 250 || have == digits.size()) continue;  // 250..255 would favour the digits 0..5
      digits.bytes[have++] = static_cast<std::uint8_t>('0' + b % 10);
    }
  }
  SecretBytes code(9);
  std::copy(digits.bytes, digits.bytes + 4, code.data());
  code[4] = '-';
  std::copy(digits.bytes + 4, digits.bytes + 8, code.data() + 5);
  return code;
}

Result<PairCodeCreated> lan_pair_code_create(PairingRegistry& registry) {
  KST_TRY(SecretBytes code, pair_code_generate());
  KST_TRY(const crypto::Uuid uuid, to_core(crypto::uuid_v4()));
  // The caller gets a clone because the original is moved into the table below. Both random draws
  // come before the lock, so their failure leaves the table untouched.
  PairCodeCreated out{crypto::uuid_text(uuid), code.clone()};
  {
    auto table = registry.codes().lock();
    const auto now = registry.clock().monotonic();
    pairing_registry_expire(*table, now);
    PairingCode entry;
    entry.id = out.id;
    entry.code = std::move(code);
    entry.created = now;
    (*table)[out.id] = std::move(entry);
  }
  pair_log("pair[{}] approver code created ttl_s={} attempts_max={}", text_first6(out.id), kPairCodeLifetime.count(),
           kPairCodeAttempts);
  return out;
}

Result<PairCodeClaim> pair_attempt_start(PairingRegistry& registry, std::string_view id, std::string_view label) {
  Result<PairCodeClaim> out = code_not_found();
  {
    auto table = registry.codes().lock();
    const auto now = registry.clock().monotonic();
    pairing_registry_expire(*table, now);
    if (auto it = table->find(std::string(id)); it != table->end()) {
      PairingCode& entry = it->second;
      // Tested for live codes only: a code that was burned, expired or spent while its attempt
      // still runs reports that reason instead of a running attempt.
      if (entry.state == PairingCodeState::kLive && entry.attempt_running) {
        out = core_error(CoreError::lan_protocol("a pairing attempt is already running for this code"));
      } else if (auto left = live_time_left(entry, now); !left.ok()) {
        out = std::move(left).error();
      } else {
        entry.attempt_running = true;
        // The claim holds its own copy, so wiping the table's code later does not take it away
        // from the running attempt.
        out = PairCodeClaim{entry.code.clone(), *left};
      }
    }
  }
  if (!out.ok()) pair_log("pair[{}] approver claim refused category={}", label, pair_error_category(out.error()));
  return out;
}

// Ignores the state and accepts a missing id, because the sweep may have erased the entry while
// the attempt was running.
void pair_attempt_release(PairingRegistry& registry, std::string_view id) {
  auto table = registry.codes().lock();
  if (auto it = table->find(std::string(id)); it != table->end()) it->second.attempt_running = false;
}

void pair_attempt_finish(PairingRegistry& registry, std::string_view id, std::string_view label) {
  bool found = false;
  {
    auto table = registry.codes().lock();
    if (auto it = table->find(std::string(id)); it != table->end()) {
      found = true;
      // Only a live code becomes spent; a burned or expired one keeps its state, and so its own
      // error for later claims. attempt_running is left for pair_attempt_release to clear.
      if (it->second.state == PairingCodeState::kLive) leave_live(it->second, PairingCodeState::kSpent);
    }
  }
  pair_log("pair[{}] approver code spent found={}", label, found);
}

void pair_code_retire(PairingRegistry& registry, std::string_view id) {
  bool found = false;
  {
    auto table = registry.codes().lock();
    if (auto it = table->find(std::string(id)); it != table->end()) {
      found = true;
      // Works even while an attempt holds the claim: that attempt's next pair_code_check_expiry
      // then gets the not-found error.
      if (it->second.state == PairingCodeState::kLive) leave_live(it->second, PairingCodeState::kSpent);
    }
  }
  if (found) pair_log("pair[{}] approver code retired by=user", text_first6(id));
}

// Ignores attempt_running, so an attempt can call it for the code it has itself claimed.
Result<std::chrono::nanoseconds> pair_code_check_expiry(PairingRegistry& registry, std::string_view id,
                                                        std::string_view label) {
  Result<std::chrono::nanoseconds> out = code_not_found();
  {
    auto table = registry.codes().lock();
    const auto now = registry.clock().monotonic();
    pairing_registry_expire(*table, now);
    if (auto it = table->find(std::string(id)); it != table->end()) out = live_time_left(it->second, now);
  }
  if (!out.ok()) pair_log("pair[{}] approver code no longer live category={}", label, pair_error_category(out.error()));
  return out;
}

// Goes by the stored state and reads no clock. An unknown or spent code keeps the not-found error
// set at the start.
Error pair_wrong_code(PairingRegistry& registry, std::string_view id, std::string_view label) {
  Error out = code_not_found();
  {
    auto table = registry.codes().lock();
    if (auto it = table->find(std::string(id)); it != table->end()) {
      PairingCode& entry = it->second;
      switch (entry.state) {
        case PairingCodeState::kLive:
          if (entry.failures < UINT32_MAX) ++entry.failures;
          // The first wrong try makes failures 1 and reports 5 - 1 = 4 left; the fifth makes it 5,
          // fails this test and burns the code.
          if (entry.failures < kPairCodeAttempts) {
            out = core_error(CoreError::pairing_code_mismatch(kPairCodeAttempts - entry.failures));
          } else {
            leave_live(entry, PairingCodeState::kBurned);
            out = code_failure(CoreErrorCode::kPairingBurned);
          }
          break;
        case PairingCodeState::kBurned:
          out = code_failure(CoreErrorCode::kPairingBurned);
          break;
        case PairingCodeState::kExpired:
          out = code_failure(CoreErrorCode::kPairingExpired);
          break;
        case PairingCodeState::kSpent:
          break;
      }
    }
  }
  pair_log("pair[{}] approver wrong code category={}", label, pair_error_category(out));
  return out;
}

std::optional<PairCodeStatus> pair_code_status(PairingRegistry& registry, std::string_view id) {
  auto table = registry.codes().lock();
  const auto now = registry.clock().monotonic();
  pairing_registry_expire(*table, now);
  auto it = table->find(std::string(id));
  if (it == table->end() || it->second.state != PairingCodeState::kLive) return std::nullopt;
  const auto age = now - it->second.created;
  PairCodeStatus s;
  if (age < kPairCodeLifetime) {
    // Whole seconds, rounded down: at an age of 10.7 s the 169.3 s left become 169, and in its
    // last second a live code reports 0.
    s.seconds_left =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(kPairCodeLifetime - age).count());
  }
  // Both operands are unsigned, so the comparison keeps the subtraction from wrapping round to a
  // huge count.
  s.attempts_left = it->second.failures >= kPairCodeAttempts ? 0 : kPairCodeAttempts - it->second.failures;
  return s;
}

Result<std::string> pairing_attempt_id_new() {
  KST_TRY(const crypto::Uuid uuid, to_core(crypto::uuid_v4()));
  // The first hyphen of a UUID's text comes after eight digits, so the first six characters are
  // all hexadecimal.
  return crypto::uuid_text(uuid).substr(0, 6);
}

// Drops everything else, including each byte of a non-ASCII character: "3f2a-9c41" with n = 6
// gives "3f2a9c". The result is shorter than n when the text runs out.
std::string keep_ascii_alnum(std::string_view text, std::size_t n) {
  std::string out;
  for (char c : text) {
    if (out.size() >= n) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  }
  return out;
}

}  // namespace kst::pairing
