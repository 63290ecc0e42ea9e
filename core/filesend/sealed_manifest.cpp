/*
 * Hashes a file into a manifest, seals that manifest with its content key into a byte blob for one
 * recipient, and opens such blobs on the other side. Sending runs from manifest_from_file to one
 * of the two seal functions, which encode the record as JSON and lay out the blob. Receiving runs
 * through open_sealed_blob, after which the caller still has to apply sealed_sender_check and
 * manifest_check. The JSON and base64 copies of the content key are wiped along the way.
 */
#include "core/filesend/sealed_manifest.hpp"

#include <algorithm>
#include <fstream>

#include "core/base/encoding.hpp"
#include "core/base/secret.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/blake3.hpp"
#include "core/crypto/hpke.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/clip_payload.hpp"
#include "core/json/record.hpp"

namespace kst::filesend {
namespace {

constexpr std::size_t kEncSize = 32;

Error blob_error(std::string text) { return core_error(CoreError::malformed_sealed_blob(std::move(text))); }

ByteView info() { return as_bytes(kSealedManifestInfo); }

// The inner record as compact JSON in wiped memory.
SecretBytes inner_json(const Manifest& manifest, crypto::KeyView content_key,
                       std::optional<std::string> sender_device_id) {
  SealedInner inner{base64_encode(content_key), manifest, std::move(sender_device_id)};
  std::string json = json::record_encode(inner);
  SecretBytes out(as_bytes(json));
  // Both the JSON text and the base64 field spell out the content key, so they are wiped once the
  // returned buffer holds its own copy.
  secure_wipe(json);
  secure_wipe(inner.content_key_b64);
  return out;
}

// The version and the pointer have to agree: open_sealed_blob expects 32 sender bytes exactly when
// the version is 2, so a mismatch would shift the start of the ciphertext. A format-2 blob with
// 100 bytes of ciphertext takes 3 + 32 + 32 + 100 = 167 bytes.
Bytes blob_of(std::uint8_t version, const crypto::HpkeSealed& sealed, const crypto::Bytes32* sender_public) {
  Bytes blob;
  blob.reserve(3 + sealed.enc.size() + (sender_public ? sender_public->size() : 0) + sealed.ciphertext.size());
  blob.push_back(version);
  blob.push_back(0);
  blob.push_back(static_cast<std::uint8_t>(kEncSize));
  blob.insert(blob.end(), sealed.enc.begin(), sealed.enc.end());
  if (sender_public) blob.insert(blob.end(), sender_public->begin(), sender_public->end());
  blob.insert(blob.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  return blob;
}

// Wipes the caller's base64 text even when decoding fails, which is why it takes a mutable
// reference.
Result<crypto::Key32> decode_content_key(std::string& text) {
  auto bytes = base64_decode(text);
  secure_wipe(text);
  if (!bytes.ok()) return blob_error("content key is not valid base64");
  if (bytes->size() != 32) {
    secure_wipe(*bytes);
    return blob_error("content key must be 32 bytes");
  }
  crypto::Key32 key(*bytes);
  secure_wipe(*bytes);
  return key;
}

}  // namespace

// Rounds up: 4,194,288 bytes make one chunk and 4,194,289 make two.
std::uint64_t manifest_chunk_count(std::uint64_t size) {
  return size == 0 ? 1 : (size + kManifestChunkSize - 1) / kManifestChunkSize;
}

Status manifest_check(const Manifest& manifest) {
  if (!manifest.chunk_hashes) return {};
  const std::uint64_t n = manifest.chunk_hashes->size();
  // An empty list fails for size 0, since even an empty file counts as one chunk. The cap of
  // 65,536 chunks allows at most 274,876,858,368 bytes.
  if (n > kManifestChunkCountMax || n != manifest_chunk_count(manifest.size))
    return core_error(CoreError::malformed_clip("manifest chunk hashes do not match its size"));
  return {};
}

Result<Manifest> manifest_from_file(const std::filesystem::path& path, const ChunkNoncePrefix& nonce_prefix) {
  Manifest m;
  const std::string last = path.filename().string();
  m.filename = last.empty() ? "file" : utf8::lossy(last);
  m.mime = std::string(format::mime_type_for_file_name(m.filename));
  m.nonce_prefix = nonce_prefix;
  std::ifstream in(path, std::ios::binary);
  if (!in) return core_error(CoreError::from_errno(errno));
  Bytes buf(kManifestChunkSize);
  crypto::Sha256 whole;
  std::vector<Sha256Digest> hashes;
  for (;;) {
    std::size_t have = 0;
    // One read may deliver less than asked, so the loop refills until the buffer is full or the
    // stream stops. Each hash then covers a full chunk except possibly the last, which the chunk
    // count relies on.
    while (have < buf.size() && in) {
      in.read(reinterpret_cast<char*>(buf.data() + have), static_cast<std::streamsize>(buf.size() - have));
      have += static_cast<std::size_t>(in.gcount());
    }
    // End of file sets the eof and fail bits but not the bad bit, so reaching the end does not
    // return here.
    if (in.bad()) return core_error(CoreError::from_io(io_failure(IoKind::kOther, "read " + path.string())));
    // A size that is an exact multiple of the chunk ends here: 8,388,576 bytes give two hashes and
    // an empty third pass.
    if (have == 0) break;
    const ByteView chunk(buf.data(), have);
    whole.update(chunk);
    hashes.push_back(crypto::blake3(chunk));
    m.size += have;
    if (have < buf.size()) break;
  }
  // manifest_chunk_count(0) is 1, so an empty file needs this entry to pass manifest_check.
  if (hashes.empty()) hashes.push_back(crypto::blake3({}));
  m.plaintext_hash = whole.finish();
  m.chunk_hashes = std::move(hashes);
  return m;
}

Result<Bytes> seal_manifest(const crypto::Bytes32& recipient_public, crypto::KeyView sender_secret,
                            const std::string& sender_device_id, const Manifest& manifest,
                            crypto::KeyView content_key) {
  const SecretBytes plain = inner_json(manifest, content_key, sender_device_id);
  auto sealed = crypto::hpke_seal_auth(recipient_public, sender_secret, info(), {}, plain.view());
  if (!sealed.ok()) return to_core_error(std::move(sealed).error());
  // Derived from the same secret that authenticated the seal, so the key carried in the blob is
  // the one the recipient's auth-mode open needs.
  const crypto::Bytes32 sender_public = crypto::x25519_public_key(sender_secret);
  return blob_of(kSealedBlobAuthenticated, *sealed, &sender_public);
}

Result<SealedWithKey> seal_manifest_with_new_key(const crypto::Bytes32& recipient_public, crypto::KeyView sender_secret,
                                                 const std::string& sender_device_id, const Manifest& manifest) {
  SealedWithKey out;
  if (auto r = crypto::random_fill(out.content_key.span()); !r.ok()) return to_core_error(std::move(r).error());
  KST_TRY(out.blob, seal_manifest(recipient_public, sender_secret, sender_device_id, manifest,
                                  crypto::key_view(out.content_key)));
  return out;
}

Result<OpenedManifest> open_sealed_blob(crypto::KeyView own_secret, ByteView blob) {
  if (blob.size() < 3) return blob_error("blob is shorter than the format header");
  const std::uint8_t version = blob[0];
  if (version != kSealedBlobAnonymous && version != kSealedBlobAuthenticated)
    return blob_error("unsupported sealed blob format version");
  // Bytes 0x00 0x20 give 32. Two bytes reach at most 65,535, so the sums below cannot overflow.
  const std::size_t enc_len = (std::size_t{blob[1]} << 8) | blob[2];
  const std::size_t sender_len = version == kSealedBlobAuthenticated ? 32 : 0;
  // Has to come before the subspan calls, which rely on it for their bounds. An empty ciphertext
  // passes here and is left for the HPKE open to reject.
  if (blob.size() < 3 + enc_len + sender_len)
    return blob_error("blob is shorter than its declared encapsulated key length");
  if (enc_len != kEncSize) return blob_error("encapsulated key is not a valid X25519 point");
  const ByteView enc = blob.subspan(3, enc_len);
  const ByteView sender_key = blob.subspan(3 + enc_len, sender_len);
  const ByteView ciphertext = blob.subspan(3 + enc_len + sender_len);

  const crypto::Key32 secret(ByteView{own_secret});
  auto opened = version == kSealedBlobAuthenticated
                    ? crypto::hpke_open_auth(enc, crypto::key_view(secret), sender_key, info(), {}, ciphertext)
                    : crypto::hpke_open_base(enc, crypto::key_view(secret), info(), {}, ciphertext);
  if (!opened.ok()) return to_core_error(std::move(opened).error());
  auto inner = to_core(json::record_decode<SealedInner>(as_text(*opened)));
  // The plaintext contains the content key, so it is wiped before the parse result is looked at,
  // on success and failure alike.
  secure_wipe(*opened);
  if (!inner.ok()) return std::move(inner).error();

  OpenedManifest out;
  KST_TRY(out.content_key, decode_content_key(inner->content_key_b64));
  out.manifest = std::move(inner->manifest);
  if (version == kSealedBlobAuthenticated) {
    // The id is optional in the record, but a format-2 blob must carry it. For format 1 an id
    // inside is ignored and the sender stays empty.
    if (!inner->sender_device_id) return blob_error("sealed manifest does not name its sender");
    SealedSender sender{std::move(*inner->sender_device_id), {}};
    std::copy(sender_key.begin(), sender_key.end(), sender.public_key.begin());
    out.sender = std::move(sender);
  }
  return out;
}

Status sealed_sender_check(const OpenedManifest& opened, std::string_view expected_device_id,
                           const std::optional<crypto::Bytes32>& pinned_key, bool allow_anonymous) {
  if (!opened.sender) {
    if (allow_anonymous) return {};
    return core_error(CoreError::plain(CoreErrorCode::kAuthFailed));
  }
  if (opened.sender->device_id != expected_device_id) return core_error(CoreError::plain(CoreErrorCode::kAuthFailed));
  if (pinned_key && !constant_time_equal(*pinned_key, opened.sender->public_key))
    return core_error(CoreError::plain(CoreErrorCode::kPeerKeyChanged));
  return {};
}

}  // namespace kst::filesend
