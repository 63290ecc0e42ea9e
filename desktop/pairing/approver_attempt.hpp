#pragma once
// The approver's side of one pairing attempt on a claimed code, in its two forms: delivery to a
// listening joiner (this device connects) and the accept session on the connection of a join
// request (the joiner connected and asked). Both hold the code's claim for the whole attempt,
// release it on every way out, count a wrong code against the code, and let the key leave only
// while the code is still live.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pair_steps.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/pairing/pairing_registry.hpp"
#include "desktop/pairing/pair_connect.hpp"
#include "desktop/pairing/pair_tcp_stream.hpp"

namespace kst::desktop::pairing {

// What the approver hands over: who it is, and the vault the joiner is let into.
struct ApproverVault {
  kst::pairing::PairSelf self;
  std::string vault_id;
  crypto::Key32 vault_key;
};

struct DeliverTarget {
  std::string code_id;
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> joiner_pv;  // as the joiner advertised it
};

// Connects to a listening joiner and runs the exchange with the code `code_id`.
Result<kst::pairing::ApproverResult> lan_pair_deliver(const PairConnectEnv& env,
                                                      kst::pairing::PairingRegistry& registry,
                                                      const DeliverTarget& target, const ApproverVault& vault);

// Called once the joiner holds the hello: only then may the code be shown. It fails when the joiner
// has gone.
using ShowCodeHook = std::function<Status()>;

// Answers an accepted join request on its own connection with the code `code_id`.
Result<kst::pairing::ApproverResult> lan_pair_accept_session(PairTcpStream& stream,
                                                             kst::pairing::PairingRegistry& registry,
                                                             const kst::pairing::PairRequest& request,
                                                             std::string_view code_id, const ApproverVault& vault,
                                                             const ShowCodeHook& show_code);

}  // namespace kst::desktop::pairing
