#pragma once
// What the pairing pages read: the approver's view of joining devices, codes and outcomes, and the
// joiner's view of approvers, sessions and its own addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"

namespace kst::desktop::pairing {

enum class JoinerSource { kFound, kAsked, kVia, kTyped };
json::EnumSpec kst_enum(const JoinerSource*);

// A vault another device holds: from a join bundle, or announced on the LAN.
struct JoinBundleInfo {
  std::string vault_id;
  std::string display_hint;  // the first eight characters of the id, upper-cased
  std::string device_name;   // trimmed; empty for a join bundle
  friend bool operator==(const JoinBundleInfo&, const JoinBundleInfo&) = default;
};
json::RecordSpec kst_record(const JoinBundleInfo*);

// A device that wants to join, as the approving device sees it.
struct NearbyJoiner {
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
  std::string name;  // as announced, unauthenticated
  std::optional<std::uint32_t> pv;
  JoinerSource source = JoinerSource::kFound;
  std::optional<std::string> request_id;  // present for "asked"
  std::optional<std::string> fingerprint;
  std::optional<std::string> via;  // present for "via"
  // The name of this device's member whose key has that fingerprint: the device is in already.
  std::optional<std::string> member;
  friend bool operator==(const NearbyJoiner&, const NearbyJoiner&) = default;
};
json::RecordSpec kst_record(const NearbyJoiner*);

struct PairCodeInfo {
  std::string id;
  std::string code;  // eight decimal digits
  std::optional<std::string> fingerprint;
  friend bool operator==(const PairCodeInfo&, const PairCodeInfo&) = default;
};
json::RecordSpec kst_record(const PairCodeInfo*);

struct PairCodeStatus {
  std::uint32_t attempts_left = 0;
  std::uint64_t seconds_left = 0;
  friend bool operator==(const PairCodeStatus&, const PairCodeStatus&) = default;
};
json::RecordSpec kst_record(const PairCodeStatus*);

struct PairAcceptOutcome {
  bool ok = false;
  std::string name;
  std::string error;
  std::string code;  // a "pair_" failure code when ok is false
  bool retryable = false;
  friend bool operator==(const PairAcceptOutcome&, const PairAcceptOutcome&) = default;
};
json::RecordSpec kst_record(const PairAcceptOutcome*);

struct JoinRequestNotice {
  std::string id;
  std::string name;
  // As NearbyJoiner::member: a request that names a device already in (an old request played
  // back, most likely) says so on its card.
  std::optional<std::string> member;
  friend bool operator==(const JoinRequestNotice&, const JoinRequestNotice&) = default;
};
json::RecordSpec kst_record(const JoinRequestNotice*);

// An approving device found by the joiner.
struct FoundDevice {
  std::string name;
  std::string id;
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
  friend bool operator==(const FoundDevice&, const FoundDevice&) = default;
};
json::RecordSpec kst_record(const FoundDevice*);

struct PendingJoinSession {
  std::string id;
  std::string approver_name;  // empty when the approver gave none
  friend bool operator==(const PendingJoinSession&, const PendingJoinSession&) = default;
};
json::RecordSpec kst_record(const PendingJoinSession*);

struct JoinAddressInfo {
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
  bool no_discovery = false;  // no discovery packets within 15 seconds
  std::string fingerprint;
  // Why nothing can be discovered, when no multicast DNS responder runs here (its own sentence).
  std::string discovery_off;
  friend bool operator==(const JoinAddressInfo&, const JoinAddressInfo&) = default;
};
json::RecordSpec kst_record(const JoinAddressInfo*);

// The error payload of a failed `lan_join_confirm_cmd`, in place of the front-end error record.
// Codes: the seven "pair_" codes, "setup_failed", "save_failed_after_pairing".
struct PairingFailure {
  std::string code;
  std::string message;
  bool retryable = false;
  friend bool operator==(const PairingFailure&, const PairingFailure&) = default;
};
json::RecordSpec kst_record(const PairingFailure*);

}  // namespace kst::desktop::pairing
