#pragma once
// Small operations several features share: opening a link or a file with the user's default
// program, drawing a QR code for the pages, the Send files page's visibility notice, a liveness
// probe for a TCP connection, and the names of a store file's SQLite side files.

#include <string>
#include <string_view>

#include "desktop/commands/command_errors.hpp"
#include "platform/url_opener.hpp"

namespace kst::desktop::app {

// Opens `target` with the default handler without waiting for it. Only http(s) and mailto
// addresses and absolute local paths are opened; anything else (a relative path, another scheme,
// a text that starts with "-") is refused as a validation error with the context "open_url".
commands::CmdStatus open_url(platform::UrlOpener& opener, std::string_view target);

// `text` as a QR code (level M, smallest version) drawn as SVG: "#10192e" modules on "#ffffff",
// a quiet zone of 4 modules, whole-pixel modules making the image at least 180 pixels wide. The
// SVG holds only rect and path elements, never the text. Too much text is an internal error.
commands::CmdResult<std::string> render_qr(std::string_view text);

}  // namespace kst::desktop::app
