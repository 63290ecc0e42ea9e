#include "desktop/lan/paired_key_confirm.hpp"

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "desktop/lan/trusted_device_pin.hpp"

namespace kst::desktop::lan {

void mesh_confirm_paired_key(settings::SettingsStore& settings, std::string_view id, const kst::mesh::DeviceKey& key) {
  const std::string text = base64_encode(ByteView(key.data(), key.size()));
  PinResult pinned = PinResult::kNotFound;
  const Status saved = settings.change_if([&](settings::AppConfig& c) {
    pinned = app_config_pin_trusted_device_key(c, id, text);
    return pinned == PinResult::kPinned;
  });
  if (pinned == PinResult::kDifferent)
    log_line(
        "warn: lan: an authenticated peer's device key differs from the key already bound to its mesh id; leaving the "
        "stored key untouched");
  if (pinned != PinResult::kPinned) return;
  if (!saved.ok()) {
    log_line("warn: could not save the confirmed device key: " + saved.error().to_string());
    return;
  }
  log_line("lan: confirmed a paired device's key over the mesh handshake");
}

}  // namespace kst::desktop::lan
