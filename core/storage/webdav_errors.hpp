#pragma once
// How a failed WebDAV request becomes a core error, and the sentence the user reads for it. Every
// WebDAV failure is an `Io` failure (a storage error; permission for a refused login), whose kind
// says what happened and whose text is "webdav: " with a phrase naming it, then the request and
// the server's status or the HTTP client's description. Callers decide on the kind; the sync
// status picks the sentence by the phrase.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/error/core_error.hpp"

namespace kst::storage {

inline constexpr std::string_view kWebdavFullSentence =
    "Your WebDAV server is out of storage. Free space on it; the clips waiting are published once it has room.";
inline constexpr std::string_view kWebdavAuthSentence =
    "Your WebDAV server refused the user name or password. Enter them again in Settings; syncing resumes once "
    "they are accepted.";
inline constexpr std::string_view kWebdavDeniedSentence =
    "Your WebDAV server denied access to the sync folder. Make sure this account may read and write it.";
inline constexpr std::string_view kWebdavMissingSentence =
    "The sync folder is not on your WebDAV server: it may have been moved or removed. Check the server address in "
    "Settings.";
inline constexpr std::string_view kWebdavServerSentence =
    "Your WebDAV server answered with an error. Kestralon tries again on its own; nothing is lost meanwhile.";
inline constexpr std::string_view kWebdavDroppedSentence =
    "The connection to your WebDAV server broke off. Kestralon tries again on its own; nothing is lost meanwhile.";
inline constexpr std::string_view kWebdavTimedOutSentence =
    "Your WebDAV server did not answer in time. Kestralon tries again on its own; nothing is lost meanwhile.";
inline constexpr std::string_view kWebdavUnreachableSentence =
    "Your WebDAV server cannot be reached. Check the network connection and the server address in Settings.";
inline constexpr std::string_view kWebdavUntrustedSentence =
    "Your WebDAV server's certificate is not trusted, so nothing was sent to it. Check the server address in "
    "Settings.";

// `Io` of `kind` with the text "webdav: " + text.
Error webdav_error(IoKind kind, std::string text);
// The failure of a request the server answered with `status` (400 and above, or a redirect).
Error webdav_status_error(std::string_view method, std::string_view url, long status);
// The failure of a request that got no usable answer (an error of `HttpAgent::send`).
Error webdav_transport_error(const Error& failure);

// The user's sentence for a failure text (any letter case) that holds one of the phrases above;
// nullopt for any other text.
std::optional<std::string_view> webdav_error_sentence(std::string_view error_text);

}  // namespace kst::storage
