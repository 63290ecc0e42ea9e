// The update server and key come from the build (CMake cache values KST_UPDATE_SERVER and
// KST_UPDATE_PUBKEY, empty by default), so only this file sees them.

#include "desktop/updater/updater.hpp"
#include "kst/version.hpp"

#ifndef KST_UPDATE_SERVER
#define KST_UPDATE_SERVER ""
#endif
#ifndef KST_UPDATE_PUBKEY
#define KST_UPDATE_PUBKEY ""
#endif

namespace kst::desktop::updater {

UpdaterConfig updater_config_from_build() {
  UpdaterConfig config;
  config.endpoints = update_server_endpoints(KST_UPDATE_SERVER);
  config.public_key = KST_UPDATE_PUBKEY;
  config.target = updater_target_name();
  config.current_version = std::string(kAppVersion);
  config.http.deadline = std::chrono::minutes(10);
  config.http.connect_deadline = std::chrono::seconds(30);
  return config;
}

bool update_server_configured() { return !update_server_endpoints(KST_UPDATE_SERVER).empty(); }

}  // namespace kst::desktop::updater
