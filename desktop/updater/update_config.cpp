// The update server and key come from the build (CMake cache values KST_UPDATE_SERVER and
// KST_UPDATE_PUBKEY, empty by default), so only this file sees them; the application context
// carries them, and the updater reads its configuration back from the context.

#include "desktop/updater/updater.hpp"

#ifndef KST_UPDATE_SERVER
#define KST_UPDATE_SERVER ""
#endif
#ifndef KST_UPDATE_PUBKEY
#define KST_UPDATE_PUBKEY ""
#endif

namespace kst::desktop::updater {

UpdateServerValues update_server_values_from_build() {
  return {update_server_endpoints(KST_UPDATE_SERVER), KST_UPDATE_PUBKEY};
}

UpdaterConfig updater_config_from_context(const json::Value& plugins, std::string_view version) {
  UpdaterConfig config;
  const json::Value* updater = plugins.find("updater");
  const json::Value* endpoints = updater ? updater->find("endpoints") : nullptr;
  if (const auto* list = endpoints ? endpoints->if_array() : nullptr)
    for (const auto& e : *list)
      if (const auto* text = e.if_string()) config.endpoints.push_back(*text);
  const json::Value* key = updater ? updater->find("pubkey") : nullptr;
  if (const auto* text = key ? key->if_string() : nullptr) config.public_key = *text;
  config.target = updater_target_name();
  config.current_version = std::string(version);
  config.http.deadline = std::chrono::minutes(10);
  config.http.connect_deadline = std::chrono::seconds(30);
  return config;
}

bool update_server_configured() { return !update_server_endpoints(KST_UPDATE_SERVER).empty(); }

}  // namespace kst::desktop::updater
