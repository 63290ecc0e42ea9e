#pragma once
// The records of `vault.json` and of the local backup copy: the passphrase vault (version 2), the
// wrapped-key vault (version 3) with its roster, recovery wraps and sealed key history, and the
// one-member probe every reader decodes first. Field order is declaration order: the order the
// writers emit and the order of values in the array shape the readers also accept.
//
// The records carry their texts unexamined: base64, UUID form and lengths are checked where a
// field is used (key wrapping, key history, recovery), never when a file is read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::vault {

// The shared 32-byte vault key; wipes itself.
using VaultKey = crypto::Key32;
// The X25519 secret of a device or of the recovery key pair, and its public key.
using DeviceSecret = crypto::Key32;
using PublicKey = crypto::Bytes32;

using Salt = std::array<std::uint8_t, 16>;
using CheckValue = std::array<std::uint8_t, 32>;

inline constexpr std::uint32_t kVaultVersionV2 = 2;
inline constexpr std::uint32_t kVaultVersionV3 = 3;

// One roster entry: the vault key sealed to one device. Identified by the exact `device_pub` text.
struct TrustedDevice {
  std::string device_pub;  // standard base64 of the 32-byte X25519 public key
  std::string name;        // display name, any text
  std::string wrap;        // standard base64 of the 80-byte wrap

  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

// The legacy recovery wrap: the vault key sealed directly under the passphrase-derived key. Read,
// never written.
struct RecoveryWrap {
  Salt salt{};
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t parallelism = 0;
  std::string wrap;  // base64 of nonce(24) || sealed key(48)

  friend bool operator==(const RecoveryWrap&, const RecoveryWrap&) = default;
};

// The recovery wrap: a recovery key pair whose secret is sealed under the passphrase-derived key
// and to whose public key the vault key is wrapped like a device's; `pub_mac` binds that public key
// to the vault key so a rotation can re-wrap without the passphrase.
struct RecoveryWrapV2 {
  Salt salt{};
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t parallelism = 0;
  std::string secret_wrap;   // base64 of nonce(24) || sealed recovery secret(48)
  std::string recovery_pub;  // base64 of the 32-byte recovery public key
  std::string key_wrap;      // base64 of the 80-byte wrap of the vault key to recovery_pub
  std::string pub_mac;       // base64 of the 32-byte MAC over vault_id || recovery_pub

  friend bool operator==(const RecoveryWrapV2&, const RecoveryWrapV2&) = default;
};

// `vault.json` version 3.
struct VaultFileV3 {
  std::uint32_t v = kVaultVersionV3;
  std::string vault_id;
  std::uint32_t key_epoch = 0;
  std::vector<TrustedDevice> trusted_devices;
  std::optional<RecoveryWrap> recovery;        // written as null when absent
  std::optional<RecoveryWrapV2> recovery_v2;   // left out when absent
  std::optional<std::string> key_history;      // left out when absent
  std::optional<std::uint64_t> rotated_at_ms;  // left out when absent

  friend bool operator==(const VaultFileV3&, const VaultFileV3&) = default;
};

// `vault.json` version 2: a passphrase vault.
struct VaultFile {
  std::uint32_t v = kVaultVersionV2;
  std::string vault_id;
  Salt salt{};
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t parallelism = 0;
  CheckValue check_value{};

  friend bool operator==(const VaultFile&, const VaultFile&) = default;
};

// Read first from every `vault.json`, to choose the record decoder. Never written.
struct VersionProbe {
  std::uint32_t v = 0;
};

// JSON forms. `recovery` is always written (null when absent) and needed in the array form; the
// three later members of a version 3 vault are left out when absent and may end the array early.
json::RecordSpec kst_record(const TrustedDevice*);

json::RecordSpec kst_record(const RecoveryWrap*);

json::RecordSpec kst_record(const RecoveryWrapV2*);

json::RecordSpec kst_record(const VaultFileV3*);

json::RecordSpec kst_record(const VaultFile*);

json::RecordSpec kst_record(const VersionProbe*);

}  // namespace kst::vault
