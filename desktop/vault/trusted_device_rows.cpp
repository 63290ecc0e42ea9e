/*
 * Joins the vault's device list with the settings' list by public key, one row per vault device.
 */
#include "desktop/vault/trusted_device_rows.hpp"

namespace kst::desktop::vault {

std::vector<TrustedDeviceRow> trusted_device_rows_collect(const std::vector<kst::vault::TrustedDevice>& devices,
                                                          std::string_view own_device_pub,
                                                          const std::vector<settings::ConfigTrustedDevice>& known,
                                                          std::string_view own_name) {
  std::vector<TrustedDeviceRow> rows;
  for (const auto& d : devices) {
    std::string mesh_id;
    for (const auto& k : known) {
      // A settings entry without a key never matches. The first match wins, and no match leaves
      // the mesh id empty.
      if (k.device_pub && *k.device_pub == d.device_pub) {
        mesh_id = k.id;
        break;
      }
    }
    // With own_name "Desk", a vault entry "Laptop" holding this device's key shows as "Desk".
    const bool own = d.device_pub == own_device_pub && !own_name.empty();
    rows.push_back(
        trusted_device_row(d.device_pub, own ? std::string(own_name) : d.name, own_device_pub, std::move(mesh_id)));
  }
  return rows;
}

}  // namespace kst::desktop::vault
