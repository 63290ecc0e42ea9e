/*
 * Covers the manifest of a share link: the rules it must meet, its sealing, the keys derived from
 * the link's secret, and the link's URL. The secret yields one key for the manifest and another
 * for the chunks, and travels in the URL's fragment. The last test goes the whole way, from
 * sealing a file to opening it again with the secret read back from the URL, which supplies the
 * manifest key, whose manifest in turn supplies the nonce prefix for the chunks.
 */
#include "core/shared_files/share_link_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/json/record.hpp"
#include "tests/support/record_check.hpp"

namespace kst::shared_files {
namespace {

using test::error_text;

// Gives a manifest that fits its size and chunk size, as share_chunk_count works out the count, so
// a case can then break a single rule. The prefix is 12 bytes and the hash 32, before encoding.
ShareManifest manifest_of(std::uint64_t size, std::uint32_t chunk_size = kShareUploadChunkSize) {
  ShareManifest m;
  m.filename = "Ünïcode name?.pdf";
  m.mime = "application/pdf";
  m.size = size;
  m.chunk_size = chunk_size;
  m.chunk_count = share_chunk_count(size, chunk_size);
  m.nonce_prefix = base64url_encode(Bytes(12, 1));
  m.plaintext_hash = base64url_encode(Bytes(32, 2));
  m.created_ms = 1'700'000'000'000;
  return m;
}

TEST(ShareLinkManifest, ValidationRules) {
  struct Case {
    const char* what;
    void (*edit)(ShareManifest&);
    std::string error;  // empty: accepted
  };
  const std::string count = "share manifest chunk_count does not match size and chunk_size";
  // Limits are tested on both sides. An empty file still has one chunk, so a count of 0 is
  // refused. 10,000,000 bytes need 3 chunks of the default size, so 2 and 4 are both refused.
  // Sizes and times stop at 2^53 - 1, because a double cannot hold all integers beyond 2^53: 2^53
  // + 1 would read back as 2^53.
  const Case cases[] = {
      {"empty file, one chunk", [](ShareManifest& m) { m = manifest_of(0); }, ""},
      {"empty file, no chunk", [](ShareManifest& m) { m = manifest_of(0), m.chunk_count = 0; }, count},
      {"three chunks", [](ShareManifest& m) { m = manifest_of(10'000'000), m.chunk_count = 3; }, ""},
      {"two chunks", [](ShareManifest& m) { m = manifest_of(10'000'000), m.chunk_count = 2; }, count},
      {"four chunks", [](ShareManifest& m) { m = manifest_of(10'000'000), m.chunk_count = 4; }, count},
      {"chunk 1023", [](ShareManifest& m) { m = manifest_of(10, 1023); }, "share manifest chunk_size is out of range"},
      {"chunk 1024", [](ShareManifest& m) { m = manifest_of(10, 1024); }, ""},
      {"chunk max", [](ShareManifest& m) { m = manifest_of(10, kShareChunkSizeMax); }, ""},
      {"chunk max + 1", [](ShareManifest& m) { m = manifest_of(10, kShareChunkSizeMax + 1); },
       "share manifest chunk_size is out of range"},
      {"size 2^53", [](ShareManifest& m) { m = manifest_of(kExactDoubleLimit); },
       "share manifest size is too large to represent exactly"},
      {"size 2^53 - 1", [](ShareManifest& m) { m = manifest_of(kExactDoubleLimit - 1); }, ""},
      {"created 2^53", [](ShareManifest& m) { m.created_ms = kExactDoubleLimit; },
       "share manifest created_ms is too large to represent exactly"},
      {"mime tab", [](ShareManifest& m) { m.mime = "text/\tplain"; }, "share manifest mime is not printable ASCII"},
      {"mime DEL", [](ShareManifest& m) { m.mime = "text/\x7f"; }, "share manifest mime is not printable ASCII"},
      {"mime non-ASCII", [](ShareManifest& m) { m.mime = "tëxt/plain"; }, "share manifest mime is not printable ASCII"},
      {"mime empty", [](ShareManifest& m) { m.mime.clear(); }, "share manifest mime is not printable ASCII"},
  };
  for (const Case& c : cases) {
    // Starts from a valid manifest; cases that need another size replace it whole.
    ShareManifest m = manifest_of(5);
    c.edit(m);
    const std::string got = error_text(share_manifest_validate(m));
    if (c.error.empty()) {
      EXPECT_EQ(got, "") << c.what;
    } else {
      // Looks for the rule's text inside the message, so wording around it does not matter. An
      // accepted case must give no text at all.
      EXPECT_NE(got.find(c.error), std::string::npos) << c.what << ": " << got;
    }
  }
  ShareManifest v2 = manifest_of(5);
  v2.v = 2;
  EXPECT_NE(error_text(share_manifest_validate(v2)), "");
}

TEST(ShareLinkManifest, SealedSizeKeysAndUrl) {
  crypto::Key32 secret;
  for (std::size_t i = 0; i < 32; ++i) secret.bytes[i] = static_cast<std::uint8_t>(i);
  // The uploader and the link's page derive their keys separately, so the same secret has to give
  // the same pair. The two keys of a pair must differ.
  const ShareKeys a = share_keys_derive(crypto::key_view(secret));
  const ShareKeys b = share_keys_derive(crypto::key_view(secret));
  EXPECT_EQ(a.manifest_key, b.manifest_key);
  EXPECT_EQ(a.chunk_key, b.chunk_key);
  EXPECT_FALSE(a.manifest_key == a.chunk_key);

  const ShareManifest m = manifest_of(5);
  auto sealed = share_manifest_seal(crypto::key_view(a.manifest_key), m, {});
  ASSERT_TRUE(sealed.ok());
  // Sealing adds 29 bytes to the manifest's JSON.
  EXPECT_EQ(sealed->size(), json::record_encode(m).size() + 16 + 13);
  ShareManifest huge = m;
  // A name of 70,000 bytes alone exceeds the 65536 allowed, so the sealing call refuses and no
  // oversized manifest is produced.
  huge.filename.assign(70'000, 'n');
  EXPECT_NE(error_text(share_manifest_seal(crypto::key_view(a.manifest_key), huge, {}))
                .find("sealed share manifest exceeds 65536 bytes"),
            std::string::npos);

  const std::string url = share_link_url("https://links.example.org", "L1", crypto::key_view(secret));
  // Trailing slashes on the base address are dropped, however many, so the path does not get a
  // double slash.
  EXPECT_EQ(share_link_url("https://links.example.org/", "L1", crypto::key_view(secret)), url);
  EXPECT_EQ(share_link_url("https://links.example.org//", "L1", crypto::key_view(secret)), url);
  EXPECT_EQ(url.substr(0, url.find('#')), "https://links.example.org/s/?i=L1");
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  // Browsers do not send the fragment to the server.
  EXPECT_EQ(url.size() - url.find('#') - 1, 43u);
}

// What the link's page does: the secret from the fragment, the same keys, the manifest, the chunks.
TEST(ShareLinkManifest, TheFragmentAloneDecryptsTheUploadedFile) {
  // 2148 bytes in chunks of 1024 make three chunks, the last holding 100 bytes, so a short final
  // chunk is covered.
  std::string content(2 * 1024 + 100, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  constexpr std::uint32_t kChunk = 1024;

  auto secret = share_secret_new();
  ASSERT_TRUE(secret.ok());
  const ShareKeys keys = share_keys_derive(crypto::key_view(*secret));
  auto uploader = filesend::chunk_cipher_new_random(crypto::key_view(keys.chunk_key));
  ASSERT_TRUE(uploader.ok());
  ShareManifest m = manifest_of(content.size(), kChunk);
  // Replaces the filler from manifest_of with the prefix this cipher really uses; a reader with
  // another prefix would build other nonces and open nothing.
  m.nonce_prefix = base64url_encode(uploader->nonce_prefix());
  m.plaintext_hash = base64url_encode(crypto::core_sha256(as_bytes(content)));
  auto sealed_manifest = share_manifest_seal_with_random_nonce(crypto::key_view(keys.manifest_key), m);
  ASSERT_TRUE(sealed_manifest.ok());
  std::vector<Bytes> relayed;
  for (std::uint64_t seq = 0; seq < m.chunk_count; ++seq) {
    const std::string_view part = std::string_view(content).substr(seq * kChunk, kChunk);
    // The last-chunk flag is given when sealing and has to be given alike when opening.
    relayed.push_back(*uploader->seal(seq, seq + 1 == m.chunk_count, as_bytes(part)));
  }
  const std::string url = share_link_url("https://links.example.org", "L9", crypto::key_view(*secret));

  // From here the keys come from the URL alone; content and m are used just to compare the
  // results.
  auto from_fragment = share_link_secret_from_url(url);
  ASSERT_TRUE(from_fragment.ok());
  const ShareKeys page = share_keys_derive(crypto::key_view(*from_fragment));
  auto opened = share_manifest_open(crypto::key_view(page.manifest_key), *sealed_manifest);
  ASSERT_TRUE(opened.ok()) << error_text(opened);
  EXPECT_EQ(*opened, m);
  const Bytes prefix = *base64url_decode(opened->nonce_prefix);
  filesend::NoncePrefix np{};
  std::copy(prefix.begin(), prefix.end(), np.begin());
  filesend::ChunkCipher reader(crypto::key_view(page.chunk_key), np);
  std::string got;
  for (std::uint64_t seq = 0; seq < relayed.size(); ++seq) {
    auto plain = reader.open(seq, seq + 1 == relayed.size(), relayed[seq]);
    ASSERT_TRUE(plain.ok()) << seq;
    got.append(as_text(*plain));
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(base64url_encode(crypto::core_sha256(as_bytes(got))), opened->plaintext_hash);
}

}  // namespace
}  // namespace kst::shared_files
