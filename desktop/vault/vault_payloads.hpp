#pragma once
// What the vault, device and set-up pages read: trusted devices, what is known of a vault before
// joining it, cloud folders, the passphrase reveal and the results of removing a device or
// resetting this one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "desktop/pairing/pairing_payloads.hpp"

namespace kst::desktop::vault {

// One trusted device of the vault.
struct TrustedDeviceRow {
  std::string device_pub;  // base64 of the 32-byte key, as the vault stores it
  std::string name;
  std::string fingerprint;  // empty when device_pub is not base64 of 32 bytes
  bool is_this_device = false;
  std::string mesh_id;  // the mesh id pinned to this key in the settings; empty when none
  friend bool operator==(const TrustedDeviceRow&, const TrustedDeviceRow&) = default;
};
json::RecordSpec kst_record(const TrustedDeviceRow*);

// A row for a vault entry: fingerprint filled in ("abcd ef01 2345 6789"; empty when the key text
// is not base64 of 32 bytes), this device recognised by its key text.
TrustedDeviceRow trusted_device_row(std::string device_pub, std::string name, std::string_view own_device_pub,
                                    std::string mesh_id);

// A join bundle's vault, as a device on the LAN announces one too (the pairing's record).
using pairing::JoinBundleInfo;

// The first 8 characters of the vault id with ASCII letters upper-cased (fewer for a shorter id).
std::string join_display_hint(std::string_view vault_id);
JoinBundleInfo join_bundle_info(std::string vault_id, std::string_view announced_name);

struct CloudFolder {
  std::string name;  // the label on the folder's button
  std::string path;
  friend bool operator==(const CloudFolder&, const CloudFolder&) = default;
};
json::RecordSpec kst_record(const CloudFolder*);

struct PassphraseReveal {
  std::optional<std::string> passphrase;  // null when none is saved
  std::optional<std::string> guidance;    // null when a passphrase is returned
  friend bool operator==(const PassphraseReveal&, const PassphraseReveal&) = default;
};
json::RecordSpec kst_record(const PassphraseReveal*);

struct DeviceRemovalResult {
  bool removed = false;
  bool rekeyed = false;
  std::uint32_t remaining_devices = 0;
  bool recovery_cleared = false;
  std::uint32_t clips_resealed = 0;
  std::uint32_t clips_not_resealed = 0;
  bool mesh_removed = false;
  // This device's own files that still hold the old key (vault_keyed_files).
  std::vector<std::string> files_not_resealed;
  friend bool operator==(const DeviceRemovalResult&, const DeviceRemovalResult&) = default;
};
json::RecordSpec kst_record(const DeviceRemovalResult*);

// The result of resetting this device (snake_case keys).
struct LeaveResult {
  std::optional<std::string> sync_root;
  bool left_vault = false;
  bool was_connected_to_mesh = false;
  bool managed_local_clips_deleted = false;
  bool local_wipe_complete = false;
  friend bool operator==(const LeaveResult&, const LeaveResult&) = default;
};
json::RecordSpec kst_record(const LeaveResult*);

}  // namespace kst::desktop::vault
