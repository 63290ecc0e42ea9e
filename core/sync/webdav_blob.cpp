/*
 * Seals the WebDAV settings into a text blob and opens such a blob again. The nonce travels in
 * front of the sealed bytes, and opening undoes the steps in reverse order with an error text for
 * each stage. The buffers holding the plain JSON are wiped as soon as they have been used.
 */
#include "core/sync/webdav_blob.hpp"

#include "core/base/encoding.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error_of.hpp"

namespace kst::sync {

Result<std::string> webdav_seal_secrets(crypto::KeyView vault_key, const storage::WebdavSecrets& secrets) {
  std::string json = storage::webdav_secrets_serialize(secrets);
  // Each blob needs a fresh nonce, since reusing one under the same key breaks the cipher. Without
  // randomness nothing is sealed.
  auto nonce = crypto::random_nonce24();
  if (!nonce) {
    secure_wipe(json);
    return Error(core_error_fmt(core_error_of(nonce.error())));
  }
  Bytes sealed = crypto::crypto_aead_seal(vault_key, nonce.value(), as_bytes(kWebdavBlobLabel), as_bytes(json));
  secure_wipe(json);
  Bytes out(nonce.value().begin(), nonce.value().end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return base64_encode(out);
}

Result<storage::WebdavSecrets> webdav_secrets_open(crypto::KeyView vault_key, std::string_view blob) {
  auto raw = base64_decode(blob);
  if (!raw) return Error("invalid webdav blob encoding");
  const Bytes& bytes = raw.value();
  // Must come before the nonce view and the `subspan` below, which both rely on that many bytes
  // being there.
  if (bytes.size() < crypto::kAeadNonceSize) return Error("webdav blob too short");
  crypto::NonceView nonce(bytes.data(), crypto::kAeadNonceSize);
  auto plain = crypto::crypto_aead_open(vault_key, nonce, as_bytes(kWebdavBlobLabel),
                                        ByteView(bytes).subspan(crypto::kAeadNonceSize));
  if (!plain) return Error("webdav blob decrypt failed");
  std::string text(plain.value().begin(), plain.value().end());
  secure_wipe(plain.value());
  auto secrets = storage::webdav_secrets_deserialize(text);
  // Wiped before the result is looked at, so a malformed payload leaves no plain text behind
  // either.
  secure_wipe(text);
  if (!secrets) return Error("webdav blob payload malformed");
  return std::move(secrets).value();
}

}  // namespace kst::sync
