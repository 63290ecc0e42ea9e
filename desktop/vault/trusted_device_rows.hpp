#pragma once
// The rows of the settings page's device list: one per device of the vault (in its order), with
// its fingerprint, whether it is this device, and the mesh id the settings pin to its key. This
// device's own row carries `own_name`, the name its settings give it now (the vault keeps the name
// it had when it joined), unless that is empty.

#include <string_view>
#include <vector>

#include "core/vault/vault_records.hpp"
#include "desktop/settings/settings_records.hpp"
#include "desktop/vault/vault_payloads.hpp"

namespace kst::desktop::vault {

std::vector<TrustedDeviceRow> trusted_device_rows_collect(const std::vector<kst::vault::TrustedDevice>& devices,
                                                          std::string_view own_device_pub,
                                                          const std::vector<settings::ConfigTrustedDevice>& known,
                                                          std::string_view own_name);

}  // namespace kst::desktop::vault
