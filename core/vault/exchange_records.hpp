#pragma once
// Small records read from peers' and the account server's answers, the vault-trust warning shown to
// the pages, and the kinds of a self-heal notice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec_fwd.hpp"
#include "core/vault/join_bundle.hpp"

namespace kst::vault {

// A device's answer to the LAN vault-metadata request.
struct VaultMetaResponse {
  JoinBundle bundle;
};

// A peer's answer to a request for one clip by name; the clip's `size` bytes follow when found.
struct GetByNameResponse {
  bool found = false;
  std::uint64_t size = 0;
};

// The account server's answer for a relayed chunk when it sends none.
struct DoneOrError {
  std::optional<bool> done;
  std::optional<std::string> error;
};

// The account server's answer to the report that a relayed transfer is complete.
struct OkResponse {
  bool ok = false;
};

// JSON forms; read them with record_decode<T>. Every field is required except the two of
// `DoneOrError`, which read a missing key or null as none but must stand in its array form. The
// clip-push answer `Ack` is lan::Ack (core/lan/lan_messages.hpp), the answer to a pairing request
// pairing::PairRequestReply (core/pairing/pairing_messages.hpp).
json::RecordSpec kst_record(const VaultMetaResponse*);
json::RecordSpec kst_record(const GetByNameResponse*);
json::RecordSpec kst_record(const DoneOrError*);
json::RecordSpec kst_record(const OkResponse*);

// The warning that this device is not (or no longer) trusted by the vault.
struct VaultTrustNotice {
  std::string kind;  // "no_proof" or "stale_key"
  std::string text;  // the sentence shown to the user

  friend bool operator==(const VaultTrustNotice&, const VaultTrustNotice&) = default;
};
inline constexpr std::string_view kTrustNoticeNoProof = "no_proof";
inline constexpr std::string_view kTrustNoticeStaleKey = "stale_key";
json::RecordSpec kst_record(const VaultTrustNotice*);

enum class SelfHealKind : std::uint8_t { kVaultEntry, kIdentity, kDeviceListBackup, kDedupe };
std::string_view selfheal_kind_text(SelfHealKind kind);
// Exactly one of the four words; anything else is none.
std::optional<SelfHealKind> selfheal_kind_parse(std::string_view text);

}  // namespace kst::vault
