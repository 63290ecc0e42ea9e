/*
 * Secrets are sealed into a base64 blob under a vault key and opened again, then damaged blobs are
 * opened to pin the text of each refusal. The second test builds its blobs by hand, so each one
 * reaches a chosen stage of webdav_secrets_open.
 */
#include "core/sync/webdav_blob.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/crypto/aead.hpp"

namespace kst::sync {
namespace {

// Different fill values give different keys, which is how the tests get a wrong key.
crypto::Key32 blob_test_key(std::uint8_t fill) {
  crypto::Key32 k;
  std::fill(std::begin(k.bytes), std::end(k.bytes), fill);
  return k;
}

TEST(WebdavBlob, SealsAndOpensUnderTheVaultKey) {
  const auto key = blob_test_key(7);
  // The quotes in the password have to survive JSON escaping on the way in and out.
  storage::WebdavSecrets in("https://dav.example.com/dav", "alice", "s3cret \"pw\"");
  auto blob = webdav_seal_secrets(crypto::key_view(key), in);
  ASSERT_TRUE(blob.ok());
  auto raw = base64_decode(blob.value());
  ASSERT_TRUE(raw.ok());
  // nonce, the JSON {"url":…,"user":…,"pass":…}, the tag
  EXPECT_EQ(raw.value().size(), 24 + storage::webdav_secrets_serialize(in).size() + 16);
  auto out = webdav_secrets_open(crypto::key_view(key), blob.value());
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out.value().url, in.url);
  EXPECT_EQ(out.value().user, in.user);
  EXPECT_EQ(out.value().pass, in.pass);
  EXPECT_EQ(webdav_secrets_open(crypto::key_view(blob_test_key(8)), blob.value()).error().message(),
            "webdav blob decrypt failed");
}

TEST(WebdavBlob, RefusalTexts) {
  const auto key = blob_test_key(1);
  const Bytes b23(23, 0xab), b24(24, 0xab);
  // Seals any payload with the right key and label, so decryption succeeds and only the JSON step
  // can fail. The nonce goes in front of the ciphertext, where the opener looks for it.
  auto plain_sealed = [&](std::string_view payload) {
    crypto::Nonce24 nonce{};
    Bytes out(nonce.begin(), nonce.end());
    Bytes ct = crypto::crypto_aead_seal(crypto::key_view(key), nonce, as_bytes(kWebdavBlobLabel), as_bytes(payload));
    out.insert(out.end(), ct.begin(), ct.end());
    return base64_encode(out);
  };
  std::string stripped = base64_encode(b23);  // 23 bytes end in one "="
  ASSERT_EQ(stripped.back(), '=');
  stripped.pop_back();
  struct Case {
    std::string blob;
    const char* message;
  };
  // The rows follow the order of the checks: encoding, length, decryption, payload. 23 bytes
  // cannot hold the nonce; 24 bytes can, but leave no ciphertext or tag, so they fail one step
  // later.
  const Case cases[] = {
      {stripped, "invalid webdav blob encoding"},
      {"not base64!", "invalid webdav blob encoding"},
      {base64_encode(b23), "webdav blob too short"},
      {base64_encode(b24), "webdav blob decrypt failed"},
      {plain_sealed("{\"url\":\"x\"}"), "webdav blob payload malformed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webdav_secrets_open(crypto::key_view(key), c.blob).error().message(), c.message) << c.blob;
}

}  // namespace
}  // namespace kst::sync
