#include "desktop/pairing/approver_attempt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/error/core_error.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pair_log.hpp"
#include "core/pairing/pairing_version.hpp"

namespace kst::desktop::pairing {

using kst::pairing::pair_error_category;
using kst::pairing::pair_log;
using kst::pairing::text_first6;
using namespace std::chrono_literals;

namespace {

constexpr auto kApproverIoTimeout = 5s;

// Whether the joiner has written anything since its request. It writes nothing before it has read
// the hello, so bytes already waiting when the hello goes out were sent without it: an exchange
// recorded earlier and played back, whose reply can answer no hello of this session.
bool written_ahead(PairTcpStream& stream) {
  std::array<std::uint8_t, 1> byte{};
  auto peeked = stream.tcp()->peek_some(byte);
  return peeked.ok() && *peeked > 0;
}

std::string_view code_text(const SecretBytes& code) {
  return {reinterpret_cast<const char*>(code.data()), code.size()};
}

// The exchange after the hello went out: the joiner's reply, the gated delivery and the
// acknowledgement; a wrong code is counted against the code.
Result<kst::pairing::ApproverResult> approver_finish_claimed(PairTcpStream& stream,
                                                             kst::pairing::PairingRegistry& registry,
                                                             std::string_view code_id, std::string_view label,
                                                             kst::pairing::ApproverPending pending,
                                                             const ApproverVault& vault) {
  const kst::pairing::DeliveryGate gate = [&] {
    return kst::pairing::pair_code_check_expiry(registry, code_id, label);
  };
  auto done = kst::pairing::pair_approver_finish(stream, label, std::move(pending), crypto::key_view(vault.vault_key),
                                                 vault.vault_id, gate);
  if (!done.ok()) {
    const CoreError* c = as_core_error(done.error());
    if (c && c->code == CoreErrorCode::kPairingConfirmFailed)
      return kst::pairing::pair_wrong_code(registry, code_id, label);
    pair_log("pair[{}] approver attempt failed category={}", label, pair_error_category(done.error()));
    return done;
  }
  kst::pairing::pair_attempt_finish(registry, code_id, label);
  pair_log("pair[{}] approver paired peer_mesh={}", label, done->mesh_b.value_or("none"));
  return done;
}

}  // namespace

Result<kst::pairing::ApproverResult> lan_pair_deliver(const PairConnectEnv& env,
                                                      kst::pairing::PairingRegistry& registry,
                                                      const DeliverTarget& target, const ApproverVault& vault) {
  KST_TRY(const std::string label, kst::pairing::pairing_attempt_id_new());
  const std::uint32_t version = kst::pairing::pair_choose_version(vault.self.mesh_id, target.joiner_pv);
  pair_log("pair[{}] approver attempt start dir=outbound code={} v={} peer_pv={} hosts={} port={}", label,
           text_first6(target.code_id), version,
           target.joiner_pv ? fmt::to_string(*target.joiner_pv) : std::string("none"), target.hosts.size(),
           target.port);
  KST_TRY(kst::pairing::PairCodeClaim claim, kst::pairing::pair_attempt_start(registry, target.code_id, label));
  const kst::pairing::PairAttemptClaim held(registry, target.code_id);

  KST_TRY(auto tcp, lan_pair_connect(env, target.hosts, target.port, label));
  PairTcpStream stream(std::shared_ptr<platform::TcpStream>(std::move(tcp)));
  KST_TRY_STATUS(stream.set_timeouts(kApproverIoTimeout, kApproverIoTimeout));
  // What this attempt offers is bound into the hello: at a typed address the joiner told nothing,
  // so no more than the version spoken.
  kst::pairing::PairSelf self = vault.self;
  self.joiner_offer = target.joiner_pv;
  if (!target.joiner_pv) self.offered = version;
  auto pending = kst::pairing::pair_approver_send_hello(stream, label, version, code_text(claim.code), self);
  claim.code.clear();
  if (!pending.ok()) return std::move(pending).error();
  KST_TRY_STATUS(stream.set_timeouts(
      std::min<std::chrono::nanoseconds>(claim.time_left, kst::pairing::kPairCodeLifetime), kApproverIoTimeout));
  auto done = approver_finish_claimed(stream, registry, target.code_id, label, std::move(*pending), vault);
  if (done.ok()) done->peer_ip = pair_peer_ip(*stream.tcp());
  stream.shutdown();
  return done;
}

Result<kst::pairing::ApproverResult> lan_pair_accept_session(PairTcpStream& stream,
                                                             kst::pairing::PairingRegistry& registry,
                                                             const kst::pairing::PairRequest& request,
                                                             std::string_view code_id, const ApproverVault& vault,
                                                             const ShowCodeHook& show_code) {
  KST_TRY(const std::string label, kst::pairing::pairing_attempt_id_new());
  if (auto s = kst::pairing::pair_write_accepted(stream, true); !s.ok()) {
    pair_log("pair[{}] approver reply not sent category={}", label, pair_error_category(s.error()));
    return std::move(s).error();
  }
  // The request's version always counts as announced.
  const std::uint32_t version = kst::pairing::pair_choose_version(vault.self.mesh_id, request.pv);
  pair_log("pair[{}] approver attempt start dir=inbound code={} v={} peer_pv={}", label, text_first6(code_id), version,
           request.pv);
  KST_TRY(kst::pairing::PairCodeClaim claim, kst::pairing::pair_attempt_start(registry, code_id, label));
  const kst::pairing::PairAttemptClaim held(registry, std::string(code_id));
  kst::pairing::PairSelf self = vault.self;
  self.joiner_offer = request.pv;
  self.request = request.frame_digest;  // what this device read, and its user saw
  const bool ahead = written_ahead(stream);
  auto pending = kst::pairing::pair_approver_send_hello(stream, label, version, code_text(claim.code), self);
  claim.code.clear();
  if (!pending.ok()) return std::move(pending).error();
  if (auto s = show_code(); !s.ok()) {
    pair_log("pair[{}] approver code not shown category={}", label, pair_error_category(s.error()));
    return std::move(s).error();
  }
  // Said as something on the network, never as a wrong code: the code keeps its tries. From
  // version 10 a reply played back later is told apart by the nonce it names, too.
  if (ahead) {
    pair_log("pair[{}] approver refused a reply written before its hello v={}", label, version);
    return core_error(CoreError::lan_protocol(std::string(kst::pairing::kPairDowngradeText)));
  }
  auto done = approver_finish_claimed(stream, registry, code_id, label, std::move(*pending), vault);
  if (done.ok()) done->peer_ip = pair_peer_ip(*stream.tcp());
  return done;
}

}  // namespace kst::desktop::pairing
