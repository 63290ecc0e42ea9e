/*
 * Turns a failed WebDAV request into a core error and later maps that error's text back to a
 * sentence for the user. The status and transport paths both pick a fault from one constant table
 * and wrap its phrase around the request's details. The only link back to the sentence is the
 * phrase inside the text, so writer and reader must share that table.
 */
#include "core/storage/webdav_errors.hpp"

#include <fmt/format.h>

#include <array>

#include "core/base/ascii.hpp"
#include "core/storage/http_client.hpp"

namespace kst::storage {

namespace {

// The phrase each kind of failure starts its text with, after "webdav: ", and the user's sentence.
struct WebdavFault {
  // Must be lower case: the lookup lowers the error text but not the phrase.
  std::string_view phrase;
  std::string_view sentence;
};

constexpr WebdavFault kFull{"the server is out of storage", kWebdavFullSentence};
constexpr WebdavFault kAuth{"authentication failed", kWebdavAuthSentence};
constexpr WebdavFault kDenied{"the server denied access", kWebdavDeniedSentence};
constexpr WebdavFault kMissing{"the folder is not on the server", kWebdavMissingSentence};
constexpr WebdavFault kServer{"the server failed", kWebdavServerSentence};
constexpr WebdavFault kDropped{"the connection to the server broke off", kWebdavDroppedSentence};
constexpr WebdavFault kTimedOut{"the server did not answer in time", kWebdavTimedOutSentence};
constexpr WebdavFault kUnreachable{"the server cannot be reached", kWebdavUnreachableSentence};
constexpr WebdavFault kUntrusted{"the server's identity could not be verified", kWebdavUntrustedSentence};

// A fault left out of this array still produces errors, but its sentence is never found.
constexpr std::array kFaults{kFull, kAuth, kDenied, kMissing, kServer, kDropped, kTimedOut, kUnreachable, kUntrusted};

Error webdav_fault(IoKind kind, const WebdavFault& fault, std::string_view detail) {
  return webdav_error(kind, fmt::format("{} ({})", fault.phrase, detail));
}

}  // namespace

Error webdav_error(IoKind kind, std::string text) {
  return core_error(CoreError::from_io(io_failure(kind, "webdav: " + text)));
}

Error webdav_status_error(std::string_view method, std::string_view url, long status) {
  const std::string answered = fmt::format("{} {} answered HTTP {}", method, url, status);
  // 401 and 403 share a kind, so only the phrase tells a refused login from a denied folder.
  switch (status) {
    case 401:
      return webdav_fault(IoKind::kPermissionDenied, kAuth, answered);
    case 403:
      return webdav_fault(IoKind::kPermissionDenied, kDenied, answered);
    case 404:
    case 410:
      return webdav_fault(IoKind::kNotFound, kMissing, answered);
    case 507:
      return webdav_fault(IoKind::kStorageFull, kFull, answered);
    default:
      break;
  }
  // 507 has already returned above. A 503 to PUT reads "webdav: the server failed (PUT <url>
  // answered HTTP 503)".
  if (status >= 500) return webdav_fault(IoKind::kOther, kServer, answered);
  // Redirects and the remaining statuses, such as 409, carry no phrase, so the sentence lookup
  // yields nullopt for them.
  if (status >= 300 && status < 400) return webdav_error(IoKind::kOther, answered + " (redirects are not followed)");
  return webdav_error(IoKind::kOther, answered);
}

Error webdav_transport_error(const Error& failure) {
  const HttpFailure* f = failure.kind<HttpFailure>();
  const std::string& why = failure.message();
  // An error that holds no HttpFailure is handled as a plain transport failure, keeping its
  // message.
  switch (f != nullptr ? f->kind : HttpFailureKind::kTransport) {
    case HttpFailureKind::kTimedOut:
      return webdav_fault(IoKind::kTimedOut, kTimedOut, why);
    case HttpFailureKind::kDropped:
      return webdav_fault(IoKind::kConnectionReset, kDropped, why);
    case HttpFailureKind::kBodyRead:
      // Shares the phrase of a dropped connection, while the kind still tells a body cut short
      // from a reset.
      return webdav_fault(IoKind::kUnexpectedEof, kDropped, why);
    case HttpFailureKind::kUnreachable:
      return webdav_fault(IoKind::kHostUnreachable, kUnreachable, why);
    case HttpFailureKind::kTls:
      return webdav_fault(IoKind::kInvalidData, kUntrusted, why);
    case HttpFailureKind::kTransport:
      break;
  }
  return webdav_error(IoKind::kOther, why);
}

std::optional<std::string_view> webdav_error_sentence(std::string_view error_text) {
  const std::string lower = ascii_lower(error_text);
  for (const WebdavFault& f : kFaults) {
    // Searches anywhere in the text, so context added in front of the error does not hide the
    // phrase.
    if (lower.find(fmt::format("webdav: {}", f.phrase)) != std::string::npos) return f.sentence;
  }
  return std::nullopt;
}

}  // namespace kst::storage
