#pragma once
// The pure cryptography of one pairing exchange: the transcript that binds every exchanged value,
// the four keys derived from the shared key and the transcript, the confirmation tags, and the
// sealed payload that carries the vault id and vault key to the joiner.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/key.hpp"

namespace kst::pairing {

inline constexpr std::size_t kPairNonceSize = 16;
inline constexpr std::size_t kPairVaultIdMax = 128;
inline constexpr std::size_t kPairNameMax = 128;

// Every value bound into the transcript, raw. The mesh ids count from version 4, the names from 7,
// the join request's digest (empty when there was none) from 9.
struct TranscriptParts {
  std::uint32_t version = 0;
  ByteView id_a, id_b;
  ByteView nonce_a, nonce_b;
  ByteView msg_a, msg_b;
  std::string_view mesh_a, mesh_b;
  std::string_view name_a, name_b;
  ByteView request;
};

// Each piece as a 4-byte big-endian length and its bytes, after the version's label: 214 bytes at
// version 3, 238 at 4 to 6, at 7 and 8 a further 8 bytes plus the two names, and at 9 a further 4
// plus the request's digest.
Bytes pair_transcript(const TranscriptParts& parts);

// The four keys of one exchange, each 32 bytes; all wipe themselves.
struct PairKeys {
  crypto::Key32 confirm_a;  // the approver's tag
  crypto::Key32 confirm_b;  // the joiner's tag
  crypto::Key32 vaultkey;   // seals the vault-key payload
  crypto::Key32 adopt_ack;  // the joiner's adoption tag
};

// HKDF-SHA256 with the transcript as salt and the shared key as input; one expansion per key.
// Fails with LanProtocol "pairing key derivation failed".
Result<PairKeys> pair_key_schedule(const crypto::Key32& shared_key, ByteView transcript);

crypto::Bytes32 pair_hmac_tag(crypto::KeyView key, ByteView message);

// The plaintext of the sealed delivery: the vault id's length (4 bytes, big-endian), the id, the
// 32-byte vault key. The caller keeps the vault id within kPairVaultIdMax.
SecretBytes pair_sealed_payload(std::string_view vault_id, crypto::KeyView vault_key);

struct PairVaultSecret {
  std::string vault_id;
  crypto::Key32 vault_key;
};
// Reads a payload back; any other layout, or a vault id that is not UTF-8, is MalformedKey
// "malformed sealed pairing payload".
Result<PairVaultSecret> pair_sealed_payload_parse(ByteView payload);

}  // namespace kst::pairing
