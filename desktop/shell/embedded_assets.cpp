/*
 * Answers a page request from the compiled-in set: the path is resolved to an asset, its bytes are
 * decompressed, and HTML also gets a policy built from the hashes stored with the set. Lookup
 * falls back to index.html, so an unknown path normally yields that page and not an error.
 */
#include "desktop/shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <vector>

namespace kst::desktop::shell {
namespace {

std::string asset_percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A malformed or cut-off escape is copied through as it stands: "%41" becomes "A", while "%4"
    // and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex(s[i + 1]);
      const int lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

const EmbeddedAsset* asset_find(const EmbeddedAssetSet& set, std::string_view key) {
  for (const auto& a : set.assets)
    if (a.key.size() == key.size() + 1 && a.key.substr(1) == key) return &a;
  return nullptr;
}

std::string_view asset_mime(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (key.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

std::string_view asset_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const EmbeddedAsset* embedded_asset_resolve(const EmbeddedAssetSet& set, std::string_view path) {
  // Dropped before decoding, so a trailing "%2F" is not trimmed here.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = asset_percent_decode(path);
  if (key.starts_with('/')) key.erase(0, 1);
  if (key.empty()) key = "index.html";
  // Order matters: "/settings/" tries "settings", "settings.html", "settings/index.html", then
  // "index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("index.html")})
    if (const auto* a = asset_find(set, candidate)) return a;
  return nullptr;
}

std::string page_security_policy(std::string_view configured, const EmbeddedAsset& page, const EmbeddedAssetSet& set) {
  std::vector<std::string> directives;
  std::size_t script_at = std::string::npos;
  std::string_view rest = configured;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string_view d = asset_trim(rest.substr(0, semi));
    if (!d.empty()) {
      // The name must stand alone or be followed by a space, so "script-src-elem" is not taken for
      // it.
      if (d == "script-src" || d.starts_with("script-src ")) script_at = directives.size();
      directives.emplace_back(d);
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  if (script_at == std::string::npos) {
    script_at = directives.size();
    directives.emplace_back("script-src");
  }
  // This reference points into `directives` and must not be used once the loop below appends,
  // since growth can move the strings.
  std::string& script = directives[script_at];
  // The added space lets 'self' match as the last source too.
  if ((script + " ").find(" 'self' ") == std::string::npos) script += " 'self'";
  for (auto h : page.inline_hashes) script += " '" + std::string(h) + "'";
  for (auto h : set.script_file_hashes) script += " '" + std::string(h) + "'";
  for (std::string_view extra : {"object-src 'none'", "base-uri 'none'", "form-action 'none'"}) {
    bool present = false;
    const std::string_view name = extra.substr(0, extra.find(' '));
    for (const auto& d : directives)
      if (d == name || d.starts_with(std::string(name) + " ")) present = true;
    // A directive the configured policy already names keeps its configured value.
    if (!present) directives.emplace_back(extra);
  }
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

Result<ServedAsset> embedded_asset_serve(const EmbeddedAssetSet& set, std::string_view path) {
  const EmbeddedAsset* a = embedded_asset_resolve(set, path);
  if (!a) return Error("no page for " + std::string(path));
  ServedAsset out;
  out.key = std::string(a->key);
  // The type follows the asset found, not the path asked for, so a fallback to index.html is
  // served as text/html.
  out.mime = std::string(asset_mime(a->key));
  out.body.resize(a->size);
  // Goes in as the buffer's capacity and comes back as the bytes written; a shorter result than
  // recorded is an error as well.
  std::size_t size = a->size;
  if (BrotliDecoderDecompress(a->brotli.size(), a->brotli.data(), &size,
                              reinterpret_cast<std::uint8_t*>(out.body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != a->size)
    return Error("embedded page " + out.key + " does not decompress");
  if (a->key.ends_with(".html")) out.security_policy = page_security_policy(kPageSecurityPolicy, *a, set);
  return out;
}

}  // namespace kst::desktop::shell
