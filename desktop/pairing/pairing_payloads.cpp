/*
 * Maps the pairing payloads to the JSON the pages read. Each function is picked by its pointer
 * type and ties key names to members, so a key is a contract with the page and a member left out
 * of its record does not travel.
 */
#include "desktop/pairing/pairing_payloads.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::pairing {

json::RecordSpec kst_record(const JoinBundleInfo*) {
  using namespace kst::json;
  using J = JoinBundleInfo;
  return record("JoinBundleInfo", field("vaultId", &J::vault_id), field("displayHint", &J::display_hint),
                field("deviceName", &J::device_name));
}

// The optional fields depend on how the joiner was learned of: requestId comes with "asked" and
// via with "via". The service adds member only when the row has a fingerprint.
json::RecordSpec kst_record(const NearbyJoiner*) {
  using namespace kst::json;
  using N = NearbyJoiner;
  return record("NearbyJoiner", field("hosts", &N::hosts), field("port", &N::port), field("name", &N::name),
                field("pv", &N::pv), field("source", &N::source), field("requestId", &N::request_id),
                field("fingerprint", &N::fingerprint), field("via", &N::via), field("member", &N::member));
}

// The code is a string and not a number, so leading zeros survive: "00412345" keeps its eight
// digits.
json::RecordSpec kst_record(const PairCodeInfo*) {
  using namespace kst::json;
  return record("PairCodeInfo", field("id", &PairCodeInfo::id), field("code", &PairCodeInfo::code),
                field("fingerprint", &PairCodeInfo::fingerprint));
}

json::RecordSpec kst_record(const PairCodeStatus*) {
  using namespace kst::json;
  return record("PairCodeStatus", field("attemptsLeft", &PairCodeStatus::attempts_left),
                field("secondsLeft", &PairCodeStatus::seconds_left));
}

// Success fills name; failure fills error. The code and retryable are set only for a failure with
// a pairing verdict, and stay at their defaults for a downgrade.
json::RecordSpec kst_record(const PairAcceptOutcome*) {
  using namespace kst::json;
  using O = PairAcceptOutcome;
  return record("PairAcceptOutcome", field("ok", &O::ok), field("name", &O::name), field("error", &O::error),
                field("code", &O::code), field("retryable", &O::retryable));
}

json::RecordSpec kst_record(const JoinRequestNotice*) {
  using namespace kst::json;
  return record("JoinRequestNotice", field("id", &JoinRequestNotice::id), field("name", &JoinRequestNotice::name),
                field("member", &JoinRequestNotice::member));
}

// The id is the device's mesh id as announced, which also lets the joiner leave itself out of the
// list.
json::RecordSpec kst_record(const FoundDevice*) {
  using namespace kst::json;
  using F = FoundDevice;
  return record("FoundDevice", field("name", &F::name), field("id", &F::id), field("hosts", &F::hosts),
                field("port", &F::port));
}

json::RecordSpec kst_record(const PendingJoinSession*) {
  using namespace kst::json;
  return record("PendingJoinSession", field("id", &PendingJoinSession::id),
                field("approverName", &PendingJoinSession::approver_name));
}

// discoveryOff carries the reason when no responder runs, while noDiscovery reports silence; the
// page gets both.
json::RecordSpec kst_record(const JoinAddressInfo*) {
  using namespace kst::json;
  using J = JoinAddressInfo;
  return record("JoinAddressInfo", field("hosts", &J::hosts), field("port", &J::port),
                field("noDiscovery", &J::no_discovery), field("fingerprint", &J::fingerprint),
                field("discoveryOff", &J::discovery_off));
}

// Also encoded directly by the confirm command's wrapper as its rejection text.
json::RecordSpec kst_record(const PairingFailure*) {
  using namespace kst::json;
  return record("PairingFailure", field("code", &PairingFailure::code), field("message", &PairingFailure::message),
                field("retryable", &PairingFailure::retryable));
}

}  // namespace kst::desktop::pairing

namespace kst::desktop::pairing {

// The words match the enumerators by position, kFound to "found" through kTyped to "typed", so a
// reordered or inserted enumerator needs the same change here.
json::EnumSpec kst_enum(const JoinerSource*) {
  return json::enumeration("JoinerSource", "found", "asked", "via", "typed");
}

}  // namespace kst::desktop::pairing
