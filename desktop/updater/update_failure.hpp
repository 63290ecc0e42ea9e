#pragma once
// How an update failed, as a typed kind, and the four words anonymous telemetry reduces every
// failure to. The updater's texts are what the page shows; callers branch on the kind only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/error/core_error.hpp"

namespace kst::desktop::updater {

enum class UpdaterFailureKind : std::uint8_t {
  kIo,                // a file-system or socket call failed; `io` says how
  kNoEndpoints,       // "Updater does not have any endpoints set."
  kInsecureEndpoint,  // an endpoint or package address that is not https
  kInvalidUrl,
  kNoValidManifest,  // no endpoint answered with a usable release document
  kTargetNotFound,   // the release has no package for this platform
  kManifestBody,     // an answer that is not readable text
  kVersionParse,
  kSignatureInvalid,  // the signature does not verify, or is not a signature
  kSignatureBase64,
  kSignatureUtf8,
  kTransport,       // the HTTP client got no answer (name lookup, connection, TLS, time-out)
  kDownloadStatus,  // the package download answered with a status that is not a success
  kExtractPath,
  kTempDirVolume,
  kTempDirCreate,
  kInvalidPackage,
  kInstallFailed,
  kShell,  // the desktop shell could not do its part (restart)
};

struct UpdaterFailure {
  UpdaterFailureKind kind = UpdaterFailureKind::kInstallFailed;
  std::optional<IoKind> io;  // for kIo
};

inline constexpr std::string_view kUpdaterNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kUpdaterInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kUpdaterNoValidManifest = "Could not fetch a valid release JSON from the remote";

Error updater_error(UpdaterFailureKind kind, std::string message);
Error updater_io_error(IoKind io, std::string message);
// The updater failure an error carries; an error from elsewhere counts as kInstallFailed.
UpdaterFailure updater_failure_of(const Error& e);

// "internal", "server", "network" or "storage".
std::string_view update_failure_kind(const UpdaterFailure& failure);

// "`Download request failed with status: 404 Not Found`".
std::string download_status_text(long status);

}  // namespace kst::desktop::updater
