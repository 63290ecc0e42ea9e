/*
 * Checks the built-in pages from path to response: which asset a request path resolves to, which
 * bytes, type and security policy are served for it, and how that policy is put together. Expected
 * values are computed from the page sources on disk, with the version filled in, so the embedded
 * copies must match the source tree the test reads. The last two tests use small hand-made asset
 * sets to reach cases the real pages do not.
 */
#include "desktop/shell/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "kst/version.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shell {
namespace {

// Builds a hash as a policy writes it: the base64 of the raw digest bytes, not of their hex text,
// inside single quotes.
std::string sha256_source(std::string_view text) {
  const auto d = crypto::core_sha256(as_bytes(text));
  return "'sha256-" + base64_encode(ByteView(d.data(), d.size())) + "'";
}

// A page as the program embeds it: the source with the build's version in its markup.
std::string page_file(std::string_view name) {
  std::string text = test::read_file(test::source_dir() / "desktop/ui/pages" / std::string(name));
  constexpr std::string_view kToken = "@KST_VERSION@";
  // The search resumes where the version was just inserted, so the loop ends only because the
  // version does not itself contain the token.
  for (auto at = text.find(kToken); at != std::string::npos; at = text.find(kToken, at))
    text.replace(at, kToken.size(), KST_VERSION);
  return text;
}

// The result leaves out the closing semicolon. If the directive comes last, find gives npos and
// substr stops at the end of the text; if it is absent, substr throws and the test fails.
std::string script_src_of(const std::string& policy) {
  const auto at = policy.find("script-src");
  return policy.substr(at, policy.find(';', at) - at);
}

TEST(EmbeddedAssets, PathsResolveWithTheirFallbacks) {
  const EmbeddedAssetSet set = embedded_pages();
  // A path may lack its leading slash, carry a trailing one, leave out .html or be percent-encoded
  // (%70 is "p"). Whatever still matches no key gets the index page, so /style.css yields HTML and
  // not a null.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/picker", "/picker.html"},
      {"/picker/", "/picker.html"},
      {"/picker.js", "/picker.js"},
      {"/%70icker.js", "/picker.js"},
      {"/style.css", "/index.html"},
      {"/../etc/passwd", "/index.html"},
      {"dedupe.html", "/dedupe.html"},
  };
  for (const auto& [path, key] : cases) {
    const EmbeddedAsset* a = embedded_asset_resolve(set, path);
    ASSERT_NE(a, nullptr) << path;
    EXPECT_EQ(a->key, key) << path;
  }
  // With no index page to fall back on, the result is null.
  EXPECT_EQ(embedded_asset_resolve(EmbeddedAssetSet{}, "/"), nullptr);
}

TEST(EmbeddedAssets, ServesTheSourceBytesWithTheCompletedPolicy) {
  const EmbeddedAssetSet set = embedded_pages();
  auto index = embedded_asset_serve(set, "/");
  ASSERT_TRUE(index.ok()) << index.error().to_string();
  const std::string source = page_file("index.html");
  EXPECT_EQ(index->body, source);
  // The version stands in the markup, readable where no script runs.
  EXPECT_NE(source.find("<span id=\"about-ver\">v" KST_VERSION "</span>"), std::string::npos);
  EXPECT_EQ(index->mime, "text/html");
  ASSERT_TRUE(index->security_policy);
  const std::string& csp = *index->security_policy;
  EXPECT_TRUE(csp.starts_with("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; ")) << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("base-uri 'none'"), std::string::npos);
  EXPECT_NE(csp.find("form-action 'none'"), std::string::npos);

  // The pages load their scripts as files (no inline script), so every page's policy names the
  // hash of each script file, in key order.
  EXPECT_EQ(source.find("<script>"), std::string::npos);
  std::vector<std::string> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(test::source_dir() / "desktop/ui/pages")) {
    if (entry.path().extension() == ".js") scripts.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, while the policy lists the hashes in key order.
  std::sort(scripts.begin(), scripts.end());
  std::string file_hashes;
  for (const auto& name : scripts) file_hashes += " " + sha256_source(page_file(name));
  // Comparing the whole directive also catches a hash too many, such as one of a script no longer
  // in the sources.
  EXPECT_EQ(script_src_of(csp), "script-src 'self'" + file_hashes);

  auto picker = embedded_asset_serve(set, "/picker");
  ASSERT_TRUE(picker.ok());
  EXPECT_EQ(script_src_of(*picker->security_policy), "script-src 'self'" + file_hashes);
  EXPECT_NE(picker->security_policy->find("style-src 'self' 'unsafe-inline';"), std::string::npos);

  auto js = embedded_asset_serve(set, "/picker.js");
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(js->mime, "text/javascript");
  EXPECT_FALSE(js->security_policy);
  EXPECT_EQ(js->body, page_file("picker.js"));
}

TEST(EmbeddedAssets, PolicyCompletionKeepsStyleAndAddsAMissingScriptDirective) {
  const std::string_view hashes[] = {"sha256-AAAA"};
  const std::string_view files[] = {"sha256-BBBB"};
  EmbeddedAsset page{"/p.html", {}, 0, hashes};
  EmbeddedAssetSet set{{}, files};
  // The page's own hashes come before those of the set's script files. Without a script-src, one
  // starting with 'self' is added after the existing directives.
  EXPECT_EQ(page_security_policy("default-src 'self'; style-src 'self' 'unsafe-inline'", page, set),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "object-src 'none'; base-uri 'none'; form-action 'none'");
  // An existing script-src is extended in place, and the policy's own object-src 'self' is kept;
  // only the directives it lacks are appended.
  EXPECT_EQ(page_security_policy("script-src 'self' ; object-src 'self'", page, set),
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; object-src 'self'; base-uri 'none'; form-action 'none'");
}

TEST(EmbeddedAssets, ACorruptAssetFailsInsteadOfServingGarbage) {
  const unsigned char junk[] = {1, 2, 3, 4};
  // The key is the one "/" resolves to, so the failure must come from the contents and not from a
  // missing page.
  const EmbeddedAsset assets[] = {{"/index.html", junk, 100, {}}};
  auto served = embedded_asset_serve(EmbeddedAssetSet{assets, {}}, "/");
  EXPECT_FALSE(served.ok());
}

}  // namespace
}  // namespace kst::desktop::shell
