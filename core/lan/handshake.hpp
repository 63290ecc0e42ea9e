#pragma once
// The hello of every LAN connection: the dialling side sends Hello, the accepting side answers
// Challenge with its proof ("resp"), the dialling side answers AuthProof ("init"). Each proof is an
// HMAC-SHA256 over both nonces and the prover's identity under the key every vault member derives.
//
// Version 20 adds what the vault key alone cannot prove: possession of the announced device key.
// Both proofs are then keyed by HKDF(peer-auth key, X25519(own device secret, peer's device key)),
// which only the real owners of the two keys can compute, and the same value gives the session
// keys that seal every later frame (session.hpp). A version-19 peer gets the version-19 exchange
// byte for byte. A peer that once proved its key at 20 is pinned and refused below 20 afterwards.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/byte_stream.hpp"
#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/lan/lan_messages.hpp"
#include "core/lan/session.hpp"

namespace kst::lan {

// From this version on the peers prove their device keys and every frame is sealed.
inline constexpr std::uint32_t kLanProvedKeyVersion = 20;
// The highest version this device speaks: 22 with a device key (chunk frames bare inside the
// sealed session from 21, a chunked offer's closing digest from 22), else 19.
inline constexpr std::uint32_t kLanTopVersion = kLanOfferDigestVersion;
// From this version on the proofs carry the device key text.
inline constexpr std::uint32_t kDeviceKeyBoundVersion = 13;

inline constexpr std::string_view kMacLabel = "kestralon-lan-v1";
inline constexpr std::string_view kProofKeyLabel = "kestralon/v20/lan-proof-key";
inline constexpr std::string_view kSessionKeyLabel = "kestralon/v20/lan-session";

// Shared, read-only; built once per engine start.
struct HandshakeCredentials {
  crypto::Key32 peer_auth_key;                 // crypto::peer_auth_key_derive_into(vault key)
  std::optional<crypto::Bytes32> device_pub;   // this device's X25519 vault device key
  std::optional<crypto::Key32> device_secret;  // its secret: with it this device speaks 20 and above
  std::uint32_t max_version = kLanTopVersion;  // lowered only by tests and benchmarks
};

// The version this device announces with these credentials.
std::uint32_t announced_version(const HandshakeCredentials& c);

// Peers that have proved their device key at 20 or above (kept with the peer's record by the mesh).
class VersionPins {
 public:
  virtual ~VersionPins() = default;
  virtual bool pinned(std::string_view peer) const = 0;
  virtual void pin(std::string_view peer) = 0;
};

// Where nonces come from; the system's random source unless a test injects its own.
using RandomFill = std::function<Status(std::span<std::uint8_t>)>;
RandomFill system_random_fill();

struct HandshakeContext {
  const HandshakeCredentials& credentials;
  std::string own_id;
  std::string own_name;
  RandomFill random = system_random_fill();
  VersionPins* pins = nullptr;  // none: nothing pinned, nothing refused for it
  // On the dialling side, for a dial that expected a device: whether the peer the responder proved
  // may be spoken to as that device (its proved key is the one on record). Checked before this side
  // sends its own proof; a failure ends the hello. Empty: nothing is checked.
  std::function<Status(const PeerHello&)> bind_expected = {};
};

// What a successful hello yields on either side.
struct Handshake {
  PeerHello peer;
  std::optional<SessionKeys> keys;  // at 20
};

enum class MacRole { kResp, kInit };

// "kestralon-lan-v1|<role>|<verifier's nonce>|<prover's nonce>|<prover's id>", then "|" and the
// prover's device_pub text when the device text is given (versions 13 and up).
std::string mesh_auth_mac_text(MacRole role, std::string_view peer_nonce, std::string_view prover_nonce,
                               std::string_view prover_id, std::optional<std::string_view> device_text);
crypto::Bytes32 mesh_auth_mac(crypto::KeyView key, MacRole role, std::string_view peer_nonce,
                              std::string_view prover_nonce, std::string_view prover_id,
                              std::optional<std::string_view> device_text);
// Base64 on a mac that is not base64; AuthFailed on a wrong length or value (constant time).
Status mesh_auth_verify(crypto::KeyView key, MacRole role, std::string_view own_nonce, std::string_view peer_nonce,
                        std::string_view peer_id, std::optional<std::string_view> device_text,
                        std::string_view mac_text);

// The proof key at 20: HKDF-SHA256(salt = peer-auth key, ikm = DH value, info = kProofKeyLabel).
crypto::Key32 proof_key_derive(crypto::KeyView peer_auth_key, crypto::KeyView dh);
// The session keys at 20 (initiator-to-responder first) from the DH value, both nonces and ids.
struct DirectionKeys {
  crypto::Key32 initiator_to_responder;
  crypto::Key32 responder_to_initiator;
};
DirectionKeys session_keys_derive(crypto::KeyView peer_auth_key, crypto::KeyView dh, std::string_view init_nonce,
                                  std::string_view resp_nonce, std::string_view init_id, std::string_view resp_id);

// The dialling side. `expected`: the device that was dialled (PeerIdMismatch, checked after the
// responder's proof and before this side sends its own).
Result<Handshake> lan_hello_client(ByteStream& s, const HandshakeContext& ctx,
                                   std::optional<std::string_view> expected = std::nullopt);

// A first frame that is not a hello, recognised by the feature that handles it (the pairing request).
struct PreAuthKind {
  std::string kind;
  // Whether the payload is this kind: none when it does not parse as it, else pass or the refusal.
  std::function<std::optional<Status>(ByteView payload)> recognise;
};
struct PreAuthRequest {
  std::string kind;
  Bytes payload;
};
using FirstFrame = std::variant<PreAuthRequest, Handshake>;

// The accepting side, from the first frame on. The first frame is at most 4,096 bytes; it is a
// vault-metadata probe (always refused), one of `kinds` in their order, or a Hello.
Result<FirstFrame> lan_accept_first_frame(ByteStream& s, const HandshakeContext& ctx,
                                          std::span<const PreAuthKind> kinds = {});
// The responder's steps after a decoded Hello (the fuzz target and the first-frame reader).
Result<Handshake> lan_hello_respond(ByteStream& s, const HandshakeContext& ctx, const Hello& hello);
// Classifies a first frame's payload without answering: the pre-auth request or the Hello.
Result<std::variant<PreAuthRequest, Hello>> first_frame_classify(ByteView payload, std::span<const PreAuthKind> kinds);

}  // namespace kst::lan
