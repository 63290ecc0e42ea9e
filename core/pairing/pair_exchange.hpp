#pragma once
// The four operations of one pairing exchange on values in memory, in the order they run:
// approver start (HelloA) -> joiner hello check and response (ReplyB) -> approver confirmation
// (DeliverA) -> joiner opening of the delivery (and, from version 6, the adoption tag). Each
// pending value is used once; every key it holds wipes itself when it is dropped.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/spake2.hpp"
#include "core/pairing/approver_messages.hpp"
#include "core/pairing/pair_key_schedule.hpp"
#include "core/pairing/pairing_messages.hpp"

namespace kst::pairing {

inline constexpr std::string_view kSpake2IdApprover = "kestralon-approver";
inline constexpr std::string_view kSpake2IdJoiner = "kestralon-joiner";

using PairNonce = std::array<std::uint8_t, kPairNonceSize>;

// What one side tells the other about itself.
struct PairSelf {
  crypto::Bytes32 device_key{};  // the public vault device key
  std::string name;
  std::string mesh_id;  // empty when this device has none
  // The approver's, bound into its nonce: the highest version it speaks in this attempt (0: the
  // newest this build speaks), and the joiner's offer as it learnt it (none: the user typed the
  // joiner's address). The joiner's own offer is the one its hello check was given.
  std::uint32_t offered = 0;
  std::optional<std::uint32_t> joiner_offer;
  // Where this device's LAN mesh listens (0: not told), bound into its nonce, so the other side can
  // reach it once the pair is made.
  std::uint16_t lan_port = 0;
  // The digest of the join request this attempt answers, as this side wrote it (the joiner) or read
  // it (the approver); none when there was no request (the approver dialled the joiner). Bound from
  // version 9.
  std::optional<crypto::Bytes32> request;
};

struct ApproverPending {
  std::uint32_t version = 0;
  std::uint32_t offered = 0;
  std::optional<std::uint32_t> joiner_offer;
  std::optional<crypto::Spake2> spake;
  crypto::Spake2Message msg_a{};
  PairNonce nonce_a{};
  crypto::Bytes32 device_key{};
  std::string name;
  std::string mesh_id;
  std::optional<crypto::Bytes32> request;  // as it read it; from version 9
};

struct HelloChecked {
  std::uint32_t version = 0;
  std::uint32_t offered = 0;  // the joiner's own offer, as its check was given it
  // The hello speaks below what both sides offered: the joiner still replies (so the approver sees
  // its true offer and stops too) and then ends the attempt with the downgrade refusal.
  bool downgraded = false;
  crypto::Bytes32 id_a{};
  PairNonce nonce_a{};
  Bytes msg_a;
  std::string name_a;
  std::optional<std::string> mesh_a;  // from version 4
  std::uint16_t lan_port_a = 0;       // read from the nonce; trusted once the delivery opens
  std::optional<std::string> req_a;   // from version 9: the request as the approver read it
};

struct JoinerPending {
  std::uint32_t version = 0;
  Bytes transcript;
  crypto::Key32 confirm_a;
  crypto::Key32 vaultkey;
  std::optional<crypto::Key32> adopt_ack;  // from version 6
  crypto::Bytes32 id_a{};
  std::string name_a;
  std::optional<std::string> mesh_a;
  std::uint16_t lan_port_a = 0;
};

struct ApproverConfirmed {
  std::uint32_t version = 0;
  DeliverA deliver;
  std::string name_b;
  crypto::Bytes32 id_b{};
  std::optional<std::string> mesh_b;
  std::uint16_t lan_port_b = 0;  // where the joiner's LAN mesh listens (0: not told)
  Bytes transcript;
  std::optional<crypto::Key32> adopt_ack;  // from version 6
};

struct JoinerDelivered {
  std::string vault_id;
  crypto::Key32 vault_key;
  crypto::Bytes32 id_a{};
  std::string name_a;
  std::optional<std::string> mesh_a;
  std::uint16_t lan_port_a = 0;          // where the approver's LAN mesh listens (0: not told)
  std::optional<std::string> mac_adopt;  // base64, from version 6
};

struct ApproverStarted {
  ApproverPending pending;
  HelloA hello;
};
struct JoinerResponded {
  JoinerPending pending;
  ReplyB reply;
  // The approver answers another request than the one this joiner sent (from version 9): the reply
  // still goes out, carrying this joiner's own, so the approver stops too; then the attempt ends
  // with the downgrade refusal.
  bool request_rewritten = false;
};

// The password of a typed or shown code: the short-code normal form as bytes ("1234-5678" and
// "1234 5678" both give the 8 digits).
SecretBytes pair_code_password(std::string_view code);

// One base64 field; MalformedKey carrying `what` when it does not decode canonically.
Result<Bytes> pair_decode_b64_field(std::string_view text, std::string_view what);
// A peer's mesh id: LanProtocol "pairing peer sent no mesh device id" or "... a malformed mesh
// device id".
Result<std::string> pair_mesh_id_check(const std::optional<std::string>& mesh_id);

// A version below what both sides offered, or a joiner's offer that reached the approver other than
// the joiner made it (each side's offer is read from the other's nonce), is a downgrade: LanProtocol
// with kPairDowngradeText (the joiner's check marks the hello, see HelloChecked). From version 8 the
// offers must be there. From version 9 each side also tells the other the join request as it saw
// it (HelloA req_a, ReplyB req_b); a difference ends both with the same refusal (the joiner's
// response marks it, see JoinerResponded). From version 10 the reply names the approver's nonce it
// answers; one that names another (or none) was recorded from another exchange and is refused
// with the same sentence before its tag is checked (`pair_reply_answers`), so it costs no try.
Result<ApproverStarted> pair_approver_start(std::uint32_t version, std::string_view code, const PairSelf& self);
Result<HelloChecked> pair_hello_validate(const HelloA& hello, std::uint32_t offered_version);
Result<JoinerResponded> pair_joiner_respond(const HelloChecked& hello, std::string_view code, const PairSelf& self);
Result<ApproverConfirmed> pair_approver_confirm(ApproverPending pending, const ReplyB& reply, crypto::KeyView vault_key,
                                                std::string_view vault_id);
Result<JoinerDelivered> pair_joiner_open_delivery(JoinerPending pending, const DeliverA& deliver);

// Whether `reply` answers the hello of `pending`: always below version 10, which does not say.
bool pair_reply_answers(const ApproverPending& pending, const ReplyB& reply);

// Tag checks in constant time; a tag that is not 32 bytes never verifies.
Status pair_verify_reply_tag(crypto::KeyView confirm_b, ByteView transcript, ByteView tag);  // PairingConfirmFailed
Status pair_verify_adopt_tag(crypto::KeyView adopt_ack, ByteView transcript, ByteView tag);  // PairingUnconfirmed

// Whether `err` is the downgrade refusal above.
bool pair_error_is_downgrade(const Error& err);

}  // namespace kst::pairing
