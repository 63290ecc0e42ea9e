/*
 * Decides whether a package's bytes carry a good signature from one minisign key. Keys and
 * signatures are first brought to plain text lines, then to raw bytes with fixed offsets: two
 * algorithm bytes, eight of key id, and the key or signature itself. Verification goes from the
 * shape of the text to the key id, then the package signature, then the comment's signature, and
 * the first failure ends it. Nothing is kept between calls.
 */
#include "desktop/updater/update_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/ed25519.hpp"
#include "desktop/updater/update_failure.hpp"

namespace kst::desktop::updater {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::size_t kMinisignSignatureBytes = 74;  // algorithm, key id, Ed25519 signature
constexpr std::size_t kMinisignKeyBytes = 42;        // "Ed", key id, Ed25519 key

// The lines are views into `text`, so its buffer must outlive them. A final newline adds no empty
// line: "a\r\nb\n" gives "a" and "b", while a blank line in the middle stays as an empty entry and
// keeps the later indexes right.
std::vector<std::string_view> signature_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Error minisign_invalid(std::string message) {
  return updater_error(UpdaterFailureKind::kSignatureInvalid, std::move(message));
}

std::optional<MinisignPublicKey> public_key_from_line(std::string_view line) {
  auto raw = base64_decode(line);
  // The length is tested before the bytes are read, so the copies below stay in range: 2 + 8 + 32
  // = 42.
  if (!raw || raw->size() != kMinisignKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<MinisignPublicKey> public_key_from_file_text(std::string_view text) {
  auto lines = signature_text_lines(text);
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) return std::nullopt;
  return public_key_from_line(lines[1]);
}

}  // namespace

Result<MinisignPublicKey> minisign_public_key_parse(std::string_view configured) {
  while (!configured.empty() && (configured.back() == '\n' || configured.back() == ' ')) configured.remove_suffix(1);
  // The accepted forms are told apart by trying each in turn; a form that does not fit gives
  // nullopt, not an error.
  if (auto key = public_key_from_line(configured)) return *key;
  if (auto key = public_key_from_file_text(configured)) return *key;
  if (auto decoded = base64_decode(configured)) {
    if (auto key = public_key_from_file_text(as_text(*decoded))) return *key;
  }
  return minisign_invalid("the configured update key is not a minisign public key");
}

Status minisign_verify(const MinisignPublicKey& key, std::string_view signature, ByteView data) {
  std::string text;
  // A space and a colon are not base64 characters, so an encoded signature cannot start with this
  // prefix.
  if (signature.rfind("untrusted comment:", 0) == 0) {
    text = std::string(signature);
  } else {
    auto decoded = base64_decode(signature);
    if (!decoded) return updater_error(UpdaterFailureKind::kSignatureBase64, "the signature is not valid base64");
    if (!utf8::valid(as_text(*decoded)))
      return updater_error(UpdaterFailureKind::kSignatureUtf8, "the signature is not valid UTF-8 text");
    text.assign(as_text(*decoded));
  }
  const auto lines = signature_text_lines(text);
  // The four lines are comment, signature, trusted comment and global signature; further lines are
  // ignored.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrustedCommentPrefix, 0) != 0)
    return minisign_invalid("the signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != kMinisignSignatureBytes || !global || global->size() != 64)
    return minisign_invalid("the signature is not a minisign signature");
  // The key id is just a label. Comparing it first gives a wrong key its own message; the proof is
  // the Ed25519 check below.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return minisign_invalid("the signature was made with another key");

  const ByteView ed_sig(sig->data() + 10, 64);
  const ByteView pk(key.key.data(), key.key.size());
  bool ok = false;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    ok = crypto::ed25519_verify(pk, data, ed_sig);
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    // The largest digest size is 64 bytes, which makes this BLAKE2b-512; the null key of length 0
    // selects the unkeyed hash.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    ok = crypto::ed25519_verify(pk, ByteView(digest.data(), digest.size()), ed_sig);
  } else {
    return minisign_invalid("the signature uses an unknown algorithm");
  }
  if (!ok) return minisign_invalid("the signature does not match the package");

  const std::string_view comment = lines[2].substr(kTrustedCommentPrefix.size());
  // The signed bytes are the 64 of the package signature followed by the comment without its
  // prefix, so a comment cannot be moved to another signature.
  Bytes signed_comment(ed_sig.begin(), ed_sig.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!crypto::ed25519_verify(pk, signed_comment, ByteView(global->data(), global->size())))
    return minisign_invalid("the signature's trusted comment does not verify");
  return ok_status();
}

}  // namespace kst::desktop::updater
