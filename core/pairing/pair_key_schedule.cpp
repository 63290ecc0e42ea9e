/*
 * Builds the byte string both devices must agree on, derives the exchange's keys from it, computes
 * tags and packs the vault secret. The transcript comes first, since pair_key_schedule uses it as
 * the salt: one differing byte gives the two sides unrelated keys, and their tags then do not
 * match. The functions share no state, so the caller carries the transcript and keys from step to
 * step. Any change to a label, the piece order or the payload layout breaks pairing with devices
 * that keep the old form.
 */
#include "core/pairing/pair_key_schedule.hpp"

#include <limits>

#include "core/base/utf8.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/error/core_error.hpp"
#include "core/pairing/pairing_version.hpp"

namespace kst::pairing {
namespace {

// Tested from newest to oldest because a later version also meets the earlier conditions: version
// 9 binds names too, and would get the v7 label if that test came first. Versions without a label
// of their own use the one below, so 5 and 6 take v4.
std::string_view transcript_label(std::uint32_t version) {
  if (pair_version_binds_request(version)) return "kestralon/pair/v9/spake2";
  if (pair_version_binds_offers(version)) return "kestralon/pair/v8/spake2";
  if (pair_version_binds_names(version)) return "kestralon/pair/v7/spake2";
  if (pair_version_has_mesh_ids(version)) return "kestralon/pair/v4/spake2";
  return "kestralon/pair/v3/spake2";
}

void put_u32(Bytes& out, std::uint32_t n) {
  // The shift must be signed: it reaches -8 to end the loop.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// The length prefix fixes where each piece ends. Without it the names "ab", "c" and "a", "bc"
// would both give "abc". An empty piece still writes four zero bytes.
void put_piece(Bytes& out, ByteView piece) {
  const std::size_t n = piece.size();
  put_u32(out, n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(n));
  out.insert(out.end(), piece.begin(), piece.end());
}

// Same order as the slots in pair_key_schedule, which pairs them by index. The infos do not vary
// with the version; the transcript's label separates versions.
constexpr std::string_view kInfos[] = {"kst-pair-v3-confirm-a", "kst-pair-v3-confirm-b", "kst-pair-v3-vaultkey",
                                       "kst-pair-v6-adopt-ack"};

}  // namespace

Bytes pair_transcript(const TranscriptParts& p) {
  Bytes out;
  out.reserve(256 + p.name_a.size() + p.name_b.size() + p.request.size());
  put_piece(out, as_bytes(transcript_label(p.version)));
  // The approver's value precedes the joiner's in each pair, on both devices, whichever one is
  // building the transcript.
  for (ByteView piece : {p.id_a, p.id_b, p.nonce_a, p.nonce_b, p.msg_a, p.msg_b}) put_piece(out, piece);
  if (pair_version_has_mesh_ids(p.version)) {
    put_piece(out, as_bytes(p.mesh_a));
    put_piece(out, as_bytes(p.mesh_b));
  }
  if (pair_version_binds_names(p.version)) {
    put_piece(out, as_bytes(p.name_a));
    put_piece(out, as_bytes(p.name_b));
  }
  if (pair_version_binds_request(p.version)) put_piece(out, p.request);
  return out;
}

Result<PairKeys> pair_key_schedule(const crypto::Key32& shared_key, ByteView transcript) {
  const crypto::Key32 prk = crypto::hkdf_sha256_extract(transcript, shared_key.view());
  PairKeys keys;
  crypto::Key32* const slots[] = {&keys.confirm_a, &keys.confirm_b, &keys.vaultkey, &keys.adopt_ack};
  // All four keys are derived at every version, including adopt_ack, which the exchange uses only
  // from version 6.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!crypto::hkdf_sha256_expand(prk.view(), as_bytes(kInfos[i]), slots[i]->span()).ok()) {
      return core_error(CoreError::lan_protocol("pairing key derivation failed"));
    }
  }
  return keys;
}

crypto::Bytes32 pair_hmac_tag(crypto::KeyView key, ByteView message) { return crypto::hmac_sha256(key, message); }

SecretBytes pair_sealed_payload(std::string_view vault_id, crypto::KeyView vault_key) {
  SecretBytes out(4 + vault_id.size() + vault_key.size());
  const auto n = static_cast<std::uint32_t>(vault_id.size());
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  std::copy(vault_id.begin(), vault_id.end(), out.data() + 4);
  std::copy(vault_key.begin(), vault_key.end(), out.data() + 4 + vault_id.size());
  return out;
}

Result<PairVaultSecret> pair_sealed_payload_parse(ByteView payload) {
  const auto malformed = [] { return core_error(CoreError::malformed_key("malformed sealed pairing payload")); };
  if (payload.size() < 4) return malformed();
  const std::uint32_t n = (std::uint32_t{payload[0]} << 24) | (std::uint32_t{payload[1]} << 16) |
                          (std::uint32_t{payload[2]} << 8) | std::uint32_t{payload[3]};
  // 36 is the 4-byte length plus the 32-byte key, so an 8-byte id needs exactly 44 bytes.
  // Demanding equality rejects trailing bytes and keeps both subspan calls below in range. An
  // empty id passes.
  if (n > kPairVaultIdMax || payload.size() != std::size_t{n} + 36) return malformed();
  const std::string_view id = as_text(payload.subspan(4, n));
  if (!utf8::valid(id)) return malformed();
  PairVaultSecret out;
  out.vault_id = std::string(id);
  out.vault_key = crypto::Key32(payload.subspan(4 + n, 32));
  return out;
}

}  // namespace kst::pairing
