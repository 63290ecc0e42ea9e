#pragma once
// The pairing exchange on an open, blocking stream, two steps a side: each side waits in the
// middle (the joiner for its user to type the code, the approver for the joiner's reply). Every
// step logs one line per outcome under the attempt id, naming a failure only by its category.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pair_stream.hpp"

namespace kst::pairing {

// The longest the approver waits for the adoption acknowledgement.
inline constexpr std::chrono::seconds kPairAckWaitMax{3};

struct JoinerResult {
  std::string vault_id;
  crypto::Key32 vault_key;
  crypto::Bytes32 id_a{};
  std::string name_a;
  std::optional<std::string> mesh_a;  // from version 4
  std::uint16_t lan_port_a = 0;       // where the approver's LAN mesh listens (0: not told)
  std::string peer_ip;                // the approver's end of the connection (its holder fills it in)
};

struct ApproverResult {
  std::string name_b;
  crypto::Bytes32 id_b{};
  std::optional<std::string> mesh_b;  // from version 4
  std::uint16_t lan_port_b = 0;       // where the joiner's LAN mesh listens (0: not told)
  std::string peer_ip;                // the joiner's end of the connection (its holder fills it in)
};

// Asked once the joiner's tag has verified and before the key leaves: the time left on the code,
// or the failure that stops the delivery.
using DeliveryGate = std::function<Result<std::chrono::nanoseconds>()>;

Result<HelloChecked> pair_joiner_receive_hello(PairStream& stream, std::string_view attempt,
                                               std::uint32_t offered_version);
Result<ApproverPending> pair_approver_send_hello(PairStream& stream, std::string_view attempt, std::uint32_t version,
                                                 std::string_view code, const PairSelf& self);
// Answers the hello, opens the delivery and, from version 6, acknowledges it. A failed
// acknowledgement is logged only: the joiner holds the key either way.
Result<JoinerResult> pair_joiner_finish(PairStream& stream, std::string_view attempt, const HelloChecked& hello,
                                        std::string_view code, const PairSelf& self);
// Reads the reply, delivers the sealed key and, from version 6, waits for the acknowledgement for
// the code's time left capped at 3 s; any failure of that wait but arming it is PairingUnconfirmed.
Result<ApproverResult> pair_approver_finish(PairStream& stream, std::string_view attempt, ApproverPending pending,
                                            crypto::KeyView vault_key, std::string_view vault_id,
                                            const DeliveryGate& delivery_gate);

}  // namespace kst::pairing
