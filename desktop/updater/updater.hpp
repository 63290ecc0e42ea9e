#pragma once
// The updater: reads the release document over HTTPS from the configured endpoints in order,
// compares its version with this build's, downloads the package for this platform, verifies it
// against the configured minisign key and installs it. On Linux the package is the program file
// itself and replaces it in one step; nothing unverified is ever written where it could run.
// Every failure is an error carrying an UpdaterFailure.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "core/storage/http_client.hpp"
#include "desktop/updater/update_signature.hpp"
#include "platform/program_file.hpp"

namespace kst::desktop::updater {

inline constexpr std::string_view kUpdateTargetPlaceholder = "{{target}}";
inline constexpr std::uint64_t kUpdateManifestMaxBytes = 1'048'576;
inline constexpr std::uint64_t kUpdatePackageMaxBytes = 512ull * 1024 * 1024;

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order; "{{target}}" becomes `target`
  std::string public_key;              // minisign public key (see update_signature.hpp)
  std::string target;                  // "linux-x86_64"
  std::string current_version;
  storage::HttpOptions http;
};

// The update server's two endpoints and the release key as the build names them (CMake's
// KST_UPDATE_SERVER and KST_UPDATE_PUBKEY, both empty by default): what the application context's
// plug-in configuration carries.
struct UpdateServerValues {
  std::vector<std::string> endpoints;
  std::string public_key;
};
UpdateServerValues update_server_values_from_build();
// The updater's configuration read from the application context: the "updater" member of its
// plug-in configuration ("endpoints", "pubkey"; a member missing or of another type reads as
// none), this platform's target and the context's version.
UpdaterConfig updater_config_from_context(const json::Value& plugins, std::string_view version);
// Whether the build names an update server: without one no check can succeed, and the pages say so.
bool update_server_configured();
// "<os>-<arch>" of this build, as "linux-x86_64".
std::string updater_target_name();
// The two endpoints of an update server: "/updates/{{target}}/latest.json", then
// "/updates/latest.json"; none for an empty address.
std::vector<std::string> update_server_endpoints(std::string_view server);

struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails without endpoints, with one that is not https, or with an unreadable key.
  static Result<std::unique_ptr<Updater>> build(UpdaterConfig config, platform::ProgramFile& program);

  // None when the newest release is not newer than this build.
  Result<std::optional<UpdateRelease>> check();
  // Downloads, verifies and installs `release`; the running program keeps running the old file.
  Status download_and_install(const UpdateRelease& release);

 private:
  Updater(UpdaterConfig config, MinisignPublicKey key, platform::ProgramFile& program);
  UpdaterConfig config_;
  MinisignPublicKey key_;
  platform::ProgramFile& program_;
  std::unique_ptr<storage::HttpAgent> http_;
};

}  // namespace kst::desktop::updater
