/*
 * Finds a newer release and puts its package in place of the program file. Instances come from
 * `build`, which turns away unusable endpoints and keys, so `check` starts with at least one https
 * endpoint. `check` takes the first manifest that decodes and returns a release, which the caller
 * passes to `download_and_install`. The package stays in memory until its signature and leading
 * bytes have passed, and only then reaches the program file.
 */
#include "desktop/updater/updater.hpp"

#include <algorithm>

#include "core/base/ascii.hpp"
#include "core/base/build_target.hpp"
#include "core/base/utf8.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "desktop/updater/update_failure.hpp"
#include "desktop/updater/update_manifest.hpp"

namespace kst::desktop::updater {
namespace {

bool updater_url_is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  return ascii_istarts_with(url, kScheme);
}

std::string updater_endpoint_for(std::string endpoint, std::string_view target) {
  for (auto p = endpoint.find(kUpdateTargetPlaceholder); p != std::string::npos;
       p = endpoint.find(kUpdateTargetPlaceholder, p + target.size()))
    endpoint.replace(p, kUpdateTargetPlaceholder.size(), target);
  return endpoint;
}

Error updater_transport_error(const Error& e) { return updater_error(UpdaterFailureKind::kTransport, e.to_string()); }

// A package that is neither an executable nor a script cannot stand in for the program file.
bool updater_package_is_program(ByteView data) {
  static constexpr std::uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
  if (data.size() >= 4 && std::equal(std::begin(kElf), std::end(kElf), data.begin())) return true;
  return data.size() >= 2 && data[0] == '#' && data[1] == '!';
}

}  // namespace

std::string updater_target_name() { return "linux-" + std::string(kBuildArch); }

std::vector<std::string> update_server_endpoints(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  // An address made only of slashes is empty by now and gives no endpoints either.
  if (server.empty()) return {};
  return {std::string(server) + "/updates/{{target}}/latest.json", std::string(server) + "/updates/latest.json"};
}

// The agent is built from `config_`, because `config` has been moved from by then; this relies on
// `config_` being declared before `http_`. `program` is held by reference and must outlive the
// updater.
Updater::Updater(UpdaterConfig config, MinisignPublicKey key, platform::ProgramFile& program)
    : config_(std::move(config)),
      key_(key),
      program_(program),
      http_(std::make_unique<storage::HttpAgent>(config_.http)) {}

Result<std::unique_ptr<Updater>> Updater::build(UpdaterConfig config, platform::ProgramFile& program) {
  if (config.endpoints.empty())
    return updater_error(UpdaterFailureKind::kNoEndpoints, std::string(kUpdaterNoEndpoints));
  // One endpoint that is not https rejects the whole configuration, even if the others would do.
  for (const auto& e : config.endpoints)
    if (!updater_url_is_https(e))
      return updater_error(UpdaterFailureKind::kInsecureEndpoint, std::string(kUpdaterInsecureEndpoint));
  KST_TRY(auto key, minisign_public_key_parse(config.public_key));
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<Updater>(new Updater(std::move(config), key, program));
}

Result<std::optional<UpdateRelease>> Updater::check() {
  const auto current = release_version_parse(config_.current_version);
  if (!current)
    return updater_error(UpdaterFailureKind::kVersionParse,
                         "this build's version " + config_.current_version + " is not a version");
  // Holds a transport failure only while no later endpoint has answered. If the first is
  // unreachable and the second answers 404, the result is kNoValidManifest; the other way round it
  // is kTransport.
  std::optional<Error> last_transport;
  std::optional<UpdateManifest> manifest;
  for (const auto& endpoint : config_.endpoints) {
    storage::HttpRequest req;
    req.method = "GET";
    req.url = updater_endpoint_for(endpoint, config_.target);
    req.headers = {"Accept: application/json"};
    req.answer_cap = kUpdateManifestMaxBytes;
    auto answer = http_->send(req);
    if (!answer) {
      last_transport = answer.error();
      continue;
    }
    last_transport.reset();
    // An answer with another status or a cut body counts as no manifest, and the next endpoint is
    // tried.
    if (answer->status < 200 || answer->status >= 300 || answer->body_cut) continue;
    auto parsed = json::record_decode<UpdateManifest>(ByteView(answer->body));
    if (!parsed) continue;
    // The first manifest that decodes settles the check: later endpoints are not asked, even if
    // its version turns out to be unreadable or old.
    manifest = std::move(parsed).value();
    break;
  }
  if (!manifest) {
    if (last_transport) return updater_transport_error(*last_transport);
    return updater_error(UpdaterFailureKind::kNoValidManifest, std::string(kUpdaterNoValidManifest));
  }
  const auto offered = release_version_parse(manifest->version);
  if (!offered)
    return updater_error(UpdaterFailureKind::kVersionParse,
                         "the release's version " + manifest->version + " is not a version");
  // An equal or older version is no release, so a downgrade is never offered. This comes before
  // the platform lookup, so a missing package is an error only for a newer release.
  if (release_version_compare(*offered, *current) <= 0) return std::optional<UpdateRelease>();
  auto entry = update_manifest_entry(*manifest, config_.target);
  if (!entry)
    return updater_error(UpdaterFailureKind::kTargetNotFound,
                         "the release has no package for the platform `" + config_.target + "`");
  UpdateRelease release;
  release.version = manifest->version;
  // "v1.2.3" is handed out as "1.2.3".
  if (!release.version.empty() && (release.version[0] == 'v' || release.version[0] == 'V')) release.version.erase(0, 1);
  release.notes = manifest->notes.value_or("");
  release.pub_date = manifest->pub_date.value_or("");
  release.url = entry->url;
  release.signature = entry->signature;
  return std::optional<UpdateRelease>(std::move(release));
}

Status Updater::download_and_install(const UpdateRelease& release) {
  // This address comes from the manifest, not from the configuration `build` checked, so it needs
  // its own test.
  if (!updater_url_is_https(release.url))
    return updater_error(UpdaterFailureKind::kInsecureEndpoint, std::string(kUpdaterInsecureEndpoint));
  storage::HttpRequest req;
  req.method = "GET";
  req.url = release.url;
  req.headers = {"Accept: application/octet-stream"};
  req.answer_cap = kUpdatePackageMaxBytes;
  auto answer = http_->send(req);
  if (!answer) return updater_transport_error(answer.error());
  if (answer->status < 200 || answer->status >= 300)
    return updater_error(UpdaterFailureKind::kDownloadStatus, download_status_text(answer->status));
  // Tested before the signature, so that a truncated download is reported as a bad package and not
  // as a bad signature.
  if (answer->body_cut) return updater_error(UpdaterFailureKind::kInvalidPackage, "invalid updater binary format");
  // Must stay ahead of `replace`: from here on the bytes are known to be the ones signed with the
  // configured key.
  KST_TRY_STATUS(minisign_verify(key_, release.signature, answer->body));
  if (!updater_package_is_program(answer->body))
    return updater_error(UpdaterFailureKind::kInvalidPackage, "invalid updater binary format");
  if (auto st = program_.replace(answer->body); !st) {
    // An I/O failure keeps its kind for the caller; any other error is reported as kOther with its
    // text.
    const auto* core = as_core_error(st.error());
    const IoKind io = core && core->code == CoreErrorCode::kIo ? core->io.kind : IoKind::kOther;
    return updater_io_error(io, st.error().to_string());
  }
  return ok_status();
}

}  // namespace kst::desktop::updater
