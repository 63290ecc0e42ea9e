#pragma once
// The Noise handshake pattern IK with X25519, AES-256-GCM and SHA-256
// ("Noise_IK_25519_AESGCM_SHA256", Noise Protocol Framework revision 34), as a proof of two static
// keys and nothing more: the handshake's transport keys are never derived. The initiator knows the
// responder's static public key beforehand; the responder learns the initiator's from message 1.
//
//   initiator -> responder   e, es, s, ss   (32 + 48 + payload + 16 bytes)
//   responder -> initiator   e, ee, se      (32 + payload + 16 bytes)
//
// Ephemeral keys come from the operating system. The state holds secrets and wipes them when it
// is released.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/x25519.hpp"

namespace kst::crypto {

inline constexpr std::string_view kNoiseIkProtocol = "Noise_IK_25519_AESGCM_SHA256";
// The largest handshake message either side writes or reads.
inline constexpr std::size_t kNoiseMessageMax = 512;

enum class NoiseRole { kInitiator, kResponder };

class NoiseIk {
 public:
  // `remote_static` is required of an initiator and ignored for a responder.
  NoiseIk(NoiseRole role, ByteView prologue, KeyView local_static_secret, const Bytes32* remote_static);

  // The next message of this side with `payload` inside. Encrypt when the message would exceed
  // kNoiseMessageMax or it is not this side's turn; Random when no ephemeral key can be drawn.
  Result<Bytes> write_message(ByteView payload);
  // The payload of the other side's next message. Decrypt for every message that does not verify,
  // is cut short, is longer than kNoiseMessageMax or comes out of turn. A failed read leaves the
  // handshake unusable.
  Result<Bytes> read_message(ByteView message);

  bool complete() const { return step_ == 2; }
  // The other side's static key: known to the initiator from the start, to the responder after
  // message 1.
  const std::optional<Bytes32>& remote_static() const { return remote_static_; }

 private:
  struct Symmetric {
    Key32 ck;
    Bytes32 h{};
    Key32 k;
    std::uint64_t n = 0;
    bool has_key = false;
  };
  void mix_hash(ByteView data);
  void mix_key(ByteView ikm);
  Bytes encrypt_and_hash(ByteView plaintext);
  Result<Bytes> decrypt_and_hash(ByteView ciphertext);
  Status mix_dh(KeyView secret, const Bytes32& peer);

  NoiseRole role_;
  Symmetric sym_;
  Key32 s_;
  Bytes32 s_public_{};
  X25519KeyPair e_;
  std::optional<Bytes32> remote_static_;
  std::optional<Bytes32> remote_ephemeral_;
  int step_ = 0;  // messages exchanged so far
  bool failed_ = false;
};

}  // namespace kst::crypto
