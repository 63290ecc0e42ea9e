#pragma once
// The pages the windows show, compiled into the program Brotli-compressed, and how a request of
// the pages' scheme is answered: the path is resolved to a page (with the fallbacks a page set
// needs), the bytes are decompressed, and an HTML page gets its completed security policy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::desktop::shell {

struct EmbeddedAsset {
  std::string_view key;                             // "/index.html"
  std::span<const unsigned char> brotli;            // the compressed bytes
  std::size_t size = 0;                             // the decompressed size
  std::span<const std::string_view> inline_hashes;  // "sha256-..." of the page's inline scripts
};

struct EmbeddedAssetSet {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_file_hashes;  // of every script file, in key order
};

// The set the build step generated from desktop/ui/pages.
EmbeddedAssetSet embedded_pages();

// The configured policy of every page; the shell completes `script-src` per page.
inline constexpr std::string_view kPageSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

struct ServedAsset {
  std::string key;
  std::string mime;
  std::string body;
  std::optional<std::string> security_policy;  // HTML pages only
};

// The asset a request path names: one trailing "/" dropped, percent escapes decoded, the leading
// "/" dropped, "" meaning index.html; then the path, the path + ".html", the path + "/index.html",
// and finally index.html. None when even index.html is missing.
const EmbeddedAsset* embedded_asset_resolve(const EmbeddedAssetSet& set, std::string_view path);

// The policy of one HTML page: `script-src` gets 'self', the page's inline hashes and every
// script file's hash; plugins, a base URL and form submission are switched off.
std::string page_security_policy(std::string_view configured, const EmbeddedAsset& page, const EmbeddedAssetSet& set);

// The response for a request path: decompressed bytes, media type, policy.
Result<ServedAsset> embedded_asset_serve(const EmbeddedAssetSet& set, std::string_view path);

}  // namespace kst::desktop::shell
