#include "desktop/updater/update_failure.hpp"

#include "core/error/io_error_kind.hpp"

namespace kst::desktop::updater {
namespace {

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The telemetry's four words have none for permission: a permission failure counts as internal.
std::string_view io_failure_word(IoKind io) {
  switch (io_error_kind(io)) {
    case ErrorKind::kNetwork:
      return "network";
    case ErrorKind::kStorage:
      return "storage";
    default:
      return "internal";
  }
}

}  // namespace

Error updater_error(UpdaterFailureKind kind, std::string message) {
  return Error::of(UpdaterFailure{kind, std::nullopt}, std::move(message));
}

Error updater_io_error(IoKind io, std::string message) {
  return Error::of(UpdaterFailure{UpdaterFailureKind::kIo, io}, std::move(message));
}

UpdaterFailure updater_failure_of(const Error& e) {
  if (const auto* f = e.kind<UpdaterFailure>()) return *f;
  return UpdaterFailure{};
}

std::string_view update_failure_kind(const UpdaterFailure& failure) {
  using K = UpdaterFailureKind;
  switch (failure.kind) {
    case K::kIo:
      return io_failure_word(failure.io.value_or(IoKind::kOther));
    case K::kNoValidManifest:
    case K::kTargetNotFound:
    case K::kSignatureInvalid:
    case K::kSignatureBase64:
    case K::kSignatureUtf8:
      return "server";
    case K::kTransport:
    case K::kDownloadStatus:
      return "network";
    case K::kExtractPath:
    case K::kTempDirVolume:
    case K::kTempDirCreate:
      return "storage";
    case K::kNoEndpoints:
    case K::kInsecureEndpoint:
    case K::kInvalidUrl:
    case K::kManifestBody:
    case K::kVersionParse:
    case K::kInvalidPackage:
    case K::kInstallFailed:
    case K::kShell:
      return "internal";
  }
  return "internal";
}

std::string download_status_text(long status) {
  std::string text = "`Download request failed with status: " + std::to_string(status);
  if (auto reason = http_reason_phrase(status); !reason.empty()) text += " " + std::string(reason);
  return text + "`";
}

}  // namespace kst::desktop::updater
