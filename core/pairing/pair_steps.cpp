/*
 * Drives both sides of the pairing exchange over a PairStream, leaving message contents and
 * cryptography to the functions it calls. The approver sends a hello and keeps a pending state;
 * the joiner checks that hello, and later answers it with a reply. The approver verifies the
 * reply, asks the delivery gate, and only then writes the sealed key, which the joiner opens and,
 * where the version has it, acknowledges. Each step returns at its first failure, except that a
 * lost acknowledgement does not fail the joiner. The reads and writes must keep this order, since
 * each side blocks on the other's next frame.
 */
#include "core/pairing/pair_steps.hpp"

#include "core/error/core_error.hpp"
#include "core/pairing/pair_frames.hpp"
#include "core/pairing/pair_log.hpp"
#include "core/pairing/pairing_version.hpp"

namespace kst::pairing {
namespace {

// The result points into the caller's string, so it must not outlive the optional; the callers
// here use it only as a log argument.
std::string_view mesh_or_none(const std::optional<std::string>& mesh) {
  return mesh ? std::string_view(*mesh) : std::string_view("none");
}

// The approver's error once the key has been written but no valid acknowledgement came back: the
// joiner may or may not hold the key.
Error ack_unconfirmed() { return core_error(CoreError::plain(CoreErrorCode::kPairingUnconfirmed)); }

}  // namespace

// Needs no pairing code, so it can finish before the user has typed one. The returned HelloChecked
// carries the version, the offered version and the downgrade flag that pair_joiner_finish acts on.
Result<HelloChecked> pair_joiner_receive_hello(PairStream& stream, std::string_view attempt,
                                               std::uint32_t offered_version) {
  auto hello = pair_read_hello_a_frame(stream);
  if (!hello.ok()) {
    pair_log("pair[{}] joiner hello not received category={}", attempt, pair_error_category(hello.error()));
    return std::move(hello).error();
  }
  auto checked = pair_hello_validate(*hello, offered_version);
  if (!checked.ok()) {
    pair_log("pair[{}] joiner hello refused category={}", attempt, pair_error_category(checked.error()));
    return checked;
  }
  pair_log("pair[{}] joiner hello accepted v={} offered={} peer_mesh={} peer_name_len={}", attempt, checked->version,
           offered_version, mesh_or_none(checked->mesh_a), checked->name_a.size());
  return checked;
}

// Splits what pair_approver_start builds: the hello goes to the peer, and the pending half is
// returned for pair_approver_finish, only once the hello has been written.
Result<ApproverPending> pair_approver_send_hello(PairStream& stream, std::string_view attempt, std::uint32_t version,
                                                 std::string_view code, const PairSelf& self) {
  auto started = pair_approver_start(version, code, self);
  if (!started.ok()) {
    pair_log("pair[{}] approver hello not built category={}", attempt, pair_error_category(started.error()));
    return std::move(started).error();
  }
  if (auto sent = pair_write_hello_a_frame(stream, started->hello); !sent.ok()) {
    pair_log("pair[{}] approver hello not sent category={}", attempt, pair_error_category(sent.error()));
    return std::move(sent).error();
  }
  pair_log("pair[{}] approver hello sent v={}", attempt, version);
  return std::move(started->pending);
}

Result<JoinerResult> pair_joiner_finish(PairStream& stream, std::string_view attempt, const HelloChecked& hello,
                                        std::string_view code, const PairSelf& self) {
  auto responded = pair_joiner_respond(hello, code, self);
  if (!responded.ok()) {
    pair_log("pair[{}] joiner reply not built category={}", attempt, pair_error_category(responded.error()));
    return std::move(responded).error();
  }
  if (auto sent = pair_write_reply_b_frame(stream, responded->reply); !sent.ok()) {
    pair_log("pair[{}] joiner reply not sent category={}", attempt, pair_error_category(sent.error()));
    return std::move(sent).error();
  }
  pair_log("pair[{}] joiner reply sent v={}", attempt, hello.version);
  // Both refusals below come after the reply has been written, so the approver may already be
  // acting on it. The joiner returns without reading a delivery and therefore adopts no key.
  if (hello.downgraded) {
    pair_log("pair[{}] joiner refused a downgrade v={} offered={}", attempt, hello.version, hello.offered);
    return core_error(CoreError::lan_protocol(std::string(kPairDowngradeText)));
  }
  if (responded->request_rewritten) {
    pair_log("pair[{}] joiner refused a rewritten request v={}", attempt, hello.version);
    return core_error(CoreError::lan_protocol(std::string(kPairDowngradeText)));
  }

  auto deliver = pair_read_deliver_a_frame(stream);
  if (!deliver.ok()) {
    pair_log("pair[{}] joiner delivery not received category={}", attempt, pair_error_category(deliver.error()));
    return std::move(deliver).error();
  }
  // The pending state is moved in, so one reply can open one delivery; a retry needs a new
  // exchange.
  auto delivered = pair_joiner_open_delivery(std::move(responded->pending), *deliver);
  if (!delivered.ok()) {
    pair_log("pair[{}] joiner delivery refused category={}", attempt, pair_error_category(delivered.error()));
    return std::move(delivered).error();
  }
  pair_log("pair[{}] joiner key adopted vault={} peer_mesh={}", attempt, delivered->vault_id,
           mesh_or_none(delivered->mesh_a));

  // If this write fails, the two sides end differently: the joiner still returns its result with
  // the key, while an approver expecting the acknowledgement ends with kPairingUnconfirmed.
  if (delivered->mac_adopt) {
    if (auto acked = pair_write_adopted_b_frame(stream, AdoptedB{*delivered->mac_adopt}); acked.ok()) {
      pair_log("pair[{}] joiner ack sent", attempt);
    } else {
      pair_log("pair[{}] joiner ack not sent category={}", attempt, pair_error_category(acked.error()));
    }
  }
  JoinerResult out;
  out.vault_id = std::move(delivered->vault_id);
  out.vault_key = delivered->vault_key;
  out.id_a = delivered->id_a;
  out.name_a = std::move(delivered->name_a);
  out.mesh_a = std::move(delivered->mesh_a);
  out.lan_port_a = delivered->lan_port_a;
  return out;
}

// Takes the pending state by value because it serves one reply. Failures up to and including the
// gate return before the key is written; later ones can leave the joiner holding it.
Result<ApproverResult> pair_approver_finish(PairStream& stream, std::string_view attempt, ApproverPending pending,
                                            crypto::KeyView vault_key, std::string_view vault_id,
                                            const DeliveryGate& delivery_gate) {
  auto reply = pair_read_reply_b_frame(stream);
  if (!reply.ok()) {
    pair_log("pair[{}] approver reply not received category={}", attempt, pair_error_category(reply.error()));
    return std::move(reply).error();
  }
  // Copied out now because pending is moved into pair_approver_confirm below, while the version is
  // still needed to decide on the acknowledgement.
  const std::uint32_t version = pending.version;
  if (!pair_reply_answers(pending, *reply))
    pair_log("pair[{}] approver refused a reply to another exchange v={}", attempt, version);
  auto confirmed = pair_approver_confirm(std::move(pending), *reply, vault_key, vault_id);
  if (!confirmed.ok()) {
    pair_log("pair[{}] approver reply refused category={}", attempt, pair_error_category(confirmed.error()));
    return std::move(confirmed).error();
  }
  pair_log("pair[{}] approver reply mac verified peer_mesh={} peer_name_len={}", attempt,
           mesh_or_none(confirmed->mesh_b), confirmed->name_b.size());

  // Asked here, after the tag check, because time has passed since the code was claimed. A failure
  // stops the delivery, and a success also supplies the time that bounds the acknowledgement wait.
  auto left = delivery_gate();
  if (!left.ok()) {
    pair_log("pair[{}] approver delivery stopped category={}", attempt, pair_error_category(left.error()));
    return std::move(left).error();
  }
  if (auto sent = pair_write_deliver_a_frame(stream, confirmed->deliver); !sent.ok()) {
    pair_log("pair[{}] approver key not delivered category={}", attempt, pair_error_category(sent.error()));
    return std::move(sent).error();
  }
  const bool ack_expected = pair_version_has_adopt_ack(version);
  pair_log("pair[{}] approver key delivered sealed_len={} ack_expected={} code_left_s={}", attempt,
           confirmed->deliver.sealed.size(), ack_expected,
           std::chrono::duration_cast<std::chrono::seconds>(*left).count());

  // Moves only the name and mesh out of confirmed; its adopt_ack and transcript stay in place for
  // the tag check below.
  ApproverResult out{std::move(confirmed->name_b), confirmed->id_b, std::move(confirmed->mesh_b),
                     confirmed->lan_port_b};
  if (!ack_expected) return out;

  // The shorter of the two limits wins: with 90 s left on the code the wait is 3 s, with 1.2 s
  // left it is 1.2 s, before clamping.
  const auto wait = stream_timeout_clamp(std::min<std::chrono::nanoseconds>(*left, kPairAckWaitMax));
  if (auto armed = stream.set_read_timeout(wait); !armed.ok()) {
    pair_log("pair[{}] approver ack wait not armed category={}", attempt, "Io");
    return std::move(armed).error();
  }
  auto adopted = pair_read_adopted_b_frame(stream);
  // A time-out, a closed stream and an undecodable frame all end here with the same error, because
  // none of them tells whether the joiner adopted the key.
  if (!adopted.ok()) {
    pair_log("pair[{}] approver ack not received category={} wait_ms={}", attempt, "PairingUnconfirmed", wait.count());
    return ack_unconfirmed();
  }
  auto tag = pair_decode_b64_field(adopted->mac_adopt, "pairing adoption tag");
  if (!tag.ok()) {
    pair_log("pair[{}] approver ack malformed category={}", attempt, "PairingUnconfirmed");
    return ack_unconfirmed();
  }
  // The presence test must come first, since the second operand dereferences adopt_ack. Without a
  // key to check against, the tag counts as refused.
  if (!confirmed->adopt_ack ||
      !pair_verify_adopt_tag(crypto::key_view(*confirmed->adopt_ack), confirmed->transcript, *tag).ok()) {
    pair_log("pair[{}] approver ack refused category={} wait_ms={}", attempt, "PairingUnconfirmed", wait.count());
    return ack_unconfirmed();
  }
  pair_log("pair[{}] approver ack verified", attempt);
  return out;
}

}  // namespace kst::pairing
