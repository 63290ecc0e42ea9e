/*
 * Checks that a file manifest can be built from disk, sealed to a recipient's X25519 key and
 * opened again with its content key and sender intact. A blob has two formats: the authenticated
 * one carries the sender's public key and device id, while the anonymous one is put together by a
 * helper here. Opening and judging the sender are separate steps: open_sealed_blob yields
 * manifest, content key and an optional sender, and sealed_sender_check then compares that sender
 * with what the caller expects. A Go program embedded as text does the same HPKE work with another
 * library, which pins the byte layout from both sides.
 */
#include "core/filesend/sealed_manifest.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/crypto/blake3.hpp"
#include "core/crypto/hpke.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"
#include "core/error/core_error_of.hpp"
#include "core/json/record.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/go_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace kst::filesend {
namespace {

// Every instance draws its own key pair on construction, so the sender, recipient and other
// devices of one test hold different keys.
struct SealingDevice {
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
  crypto::KeyView secret() const { return crypto::key_view(keys.secret); }
};

// The fields agree with the three bytes "abc": size 3, SHA-256 over the whole content, and one
// BLAKE3 hash because three bytes fit in a single chunk. Change the text and the size and hashes
// must follow.
Manifest small_manifest() {
  Manifest m;
  m.filename = "notes.txt";
  m.mime = "text/plain";
  m.size = 3;
  m.plaintext_hash = crypto::core_sha256(to_bytes("abc"));
  m.nonce_prefix.fill(9);
  m.chunk_hashes = std::vector<Sha256Digest>{crypto::blake3(to_bytes("abc"))};
  return m;
}

// The older anonymous form (format 1), which this program reads and no longer writes, built as the
// peers that still send it write it: the version, the key's length, the key, the sealed record.
Bytes anonymous_blob(const crypto::Bytes32& recipient_public, const Manifest& m, ByteView content_key) {
  // The last field stays empty because an anonymous seal names no sending device.
  const SealedInner inner{base64_encode(content_key), m, std::nullopt};
  auto hpke =
      crypto::hpke_seal_base(recipient_public, as_bytes(kSealedManifestInfo), {}, as_bytes(json::record_encode(inner)));
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile in
  // a function that returns Bytes.
  EXPECT_TRUE(hpke.ok());
  // The key length takes two bytes, high byte first, so 32 is written as 0, 32. The encapsulated
  // key then fills bytes 3 to 34 and the ciphertext starts at 35.
  Bytes blob{kSealedBlobAnonymous, 0, 32};
  blob.insert(blob.end(), hpke->enc.begin(), hpke->enc.end());
  blob.insert(blob.end(), hpke->ciphertext.begin(), hpke->ciphertext.end());
  return blob;
}

// The sizes sit on the chunk boundary: 4'194'288 bytes still make one chunk and one byte more
// makes two. An empty file counts as one empty chunk, so it has one hash and not none.
TEST(ManifestFromFile, ChunkHashesFollowTheChunkSize) {
  test::TempDir dir;
  struct Case {
    std::size_t size;
    std::size_t hashes;
  };
  const Case cases[] = {{0, 1}, {4'194'288, 1}, {4'194'289, 2}};
  for (const Case& c : cases) {
    const auto path = dir / ("f" + std::to_string(c.size) + ".bin");
    const std::string content(c.size, 'q');
    test::write_file(path, content);
    auto m = manifest_from_file(path, ChunkNoncePrefix{});
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->size, c.size);
    // Fatal on a mismatch, because the at(0) and at(1) reads below rely on this count.
    ASSERT_EQ(m->chunk_hashes->size(), c.hashes) << c.size;
    EXPECT_EQ(m->plaintext_hash, crypto::core_sha256(to_bytes(content)));
    // The count worked out from the size alone must equal the number of hashes made by reading the
    // file, since manifest_check has to accept what manifest_from_file builds.
    EXPECT_EQ(manifest_chunk_count(c.size), c.hashes);
    EXPECT_TRUE(manifest_check(*m).ok());
    if (c.size == 0) {
      // BLAKE3 of the empty input.
      EXPECT_EQ(hex_encode(m->chunk_hashes->at(0)), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    }
    // 4'194'289 is one byte past a full chunk, so the second hash covers a single "q".
    if (c.hashes == 2) {
      EXPECT_EQ(m->chunk_hashes->at(1), crypto::blake3(to_bytes("q")));
    }
  }
  // Uses the empty file the loop left in the folder, so it has to run after the loop.
  auto m = manifest_from_file(dir / "f0.bin", ChunkNoncePrefix{});
  EXPECT_EQ(m->mime, "application/octet-stream");
  EXPECT_FALSE(manifest_from_file(dir / "missing", ChunkNoncePrefix{}).ok());
  // Size 0 calls for exactly one hash; with a second one the manifest contradicts its own size and
  // the check refuses it.
  m->chunk_hashes->push_back({});
  EXPECT_FALSE(manifest_check(*m).ok());
}

TEST(SealedManifest, AuthenticatedFormatNamesAndProvesTheSender) {
  const SealingDevice sender, recipient, other;
  const Manifest m = small_manifest();
  auto sealed = seal_manifest_with_new_key(recipient.keys.public_key, sender.secret(), "dev-sender", m);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->blob[0], kSealedBlobAuthenticated);
  auto opened = open_sealed_blob(recipient.secret(), sealed->blob);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->manifest, m);
  // The content key is drawn while sealing and handed back beside the blob, so the sender can
  // encrypt with the same key the recipient gets by opening it.
  EXPECT_EQ(opened->content_key, sealed->content_key);
  ASSERT_TRUE(opened->sender);
  EXPECT_EQ(opened->sender->device_id, "dev-sender");
  EXPECT_EQ(opened->sender->public_key, sender.keys.public_key);

  // The sender must match by device id and, when a key is already known for that device, by key
  // too. With no known key the id alone decides, as in the second call.
  EXPECT_TRUE(sealed_sender_check(*opened, "dev-sender", sender.keys.public_key, false).ok());
  EXPECT_TRUE(sealed_sender_check(*opened, "dev-sender", std::nullopt, false).ok());
  // A right id with a different key has its own code, kPeerKeyChanged, so a caller can tell it
  // from a wrong id, which gives kAuthFailed.
  EXPECT_EQ(core_error_of(sealed_sender_check(*opened, "dev-sender", other.keys.public_key, false).error()).code,
            CoreErrorCode::kPeerKeyChanged);
  EXPECT_EQ(core_error_of(sealed_sender_check(*opened, "dev-else", std::nullopt, false).error()).code,
            CoreErrorCode::kAuthFailed);

  // Someone without the sender's secret swaps in their own key: the seal no longer opens.
  Bytes forged = sealed->blob;
  // Offset 35 is the 3-byte header plus the 32-byte encapsulated key; the sender's public key lies
  // there, in bytes 35 to 66.
  std::copy(other.keys.public_key.begin(), other.keys.public_key.end(), forged.begin() + 35);
  EXPECT_EQ(core_error_of(open_sealed_blob(recipient.secret(), forged).error()).code, CoreErrorCode::kDecrypt);
  EXPECT_EQ(core_error_of(open_sealed_blob(other.secret(), sealed->blob).error()).code, CoreErrorCode::kDecrypt);
  // Two seals of the same manifest and key differ and both open.
  auto again =
      seal_manifest(recipient.keys.public_key, sender.secret(), "dev-sender", m, crypto::key_view(sealed->content_key));
  // HPKE draws a fresh ephemeral key for each seal, so equal input still gives different bytes.
  // Sealed blobs therefore can't be compared to find out whether their contents are equal.
  EXPECT_NE(*again, sealed->blob);
  EXPECT_TRUE(open_sealed_blob(recipient.secret(), *again).ok());
}

TEST(SealedManifest, AnonymousFormatStillOpensWithoutASender) {
  const SealingDevice recipient;
  const crypto::Key32 key{Bytes(32, 5)};
  const Bytes blob = anonymous_blob(recipient.keys.public_key, small_manifest(), ByteView{crypto::key_view(key)});
  auto opened = open_sealed_blob(recipient.secret(), blob);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_FALSE(opened->sender);
  EXPECT_EQ(opened->content_key, key);
  // The last argument says whether a blob without a sender is acceptable. With true it passes
  // under any expected id; with false the same blob fails with kAuthFailed.
  EXPECT_TRUE(sealed_sender_check(*opened, "any", std::nullopt, true).ok());
  EXPECT_EQ(core_error_of(sealed_sender_check(*opened, "any", std::nullopt, false).error()).code,
            CoreErrorCode::kAuthFailed);
  EXPECT_EQ(opened->manifest.filename, "notes.txt");
}

// Separates two kinds of failure. A header that can't be parsed gives kMalformedSealedBlob with an
// exact message; a well-formed header whose seal does not open gives kDecrypt. The cut at 34 bytes
// is one short of 3 + 32 and so malformed, while 35 bytes hold a complete header with an empty
// ciphertext and fail only at decryption.
TEST(SealedManifest, BlobErrorTable) {
  const SealingDevice recipient;
  const Bytes good = anonymous_blob(recipient.keys.public_key, small_manifest(), Bytes(32, 1));
  Bytes v2 = good, l31 = good, flipped_ct = good, flipped_enc = good;
  // Read as format 2, the first 32 ciphertext bytes are taken for the sender's key and only the
  // rest for the ciphertext, so decryption fails.
  v2[0] = 2;  // the authenticated format with no sender key: the header reads short of it or fails to open
  l31[2] = 31;
  flipped_ct.back() ^= 1;
  // Byte 5 lies inside the encapsulated key, bytes 3 to 34, so the header still parses and the
  // failure comes from decryption.
  flipped_enc[5] ^= 1;
  Bytes v3 = good;
  v3[0] = 3;
  struct Case {
    const char* what;
    Bytes blob;
    CoreErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"empty",
       {},
       CoreErrorCode::kMalformedSealedBlob,
       "malformed sealed blob: blob is shorter than the format header"},
      {"one byte",
       {1},
       CoreErrorCode::kMalformedSealedBlob,
       "malformed sealed blob: blob is shorter than the format header"},
      {"two bytes",
       {1, 0},
       CoreErrorCode::kMalformedSealedBlob,
       "malformed sealed blob: blob is shorter than the format header"},
      {"version 3", v3, CoreErrorCode::kMalformedSealedBlob,
       "malformed sealed blob: unsupported sealed blob format version"},
      {"L 32 in 34 bytes", Bytes(good.begin(), good.begin() + 34), CoreErrorCode::kMalformedSealedBlob,
       "malformed sealed blob: blob is shorter than its declared encapsulated key length"},
      {"L 31", l31, CoreErrorCode::kMalformedSealedBlob,
       "malformed sealed blob: encapsulated key is not a valid X25519 point"},
      {"exactly 3 + L", Bytes(good.begin(), good.begin() + 35), CoreErrorCode::kDecrypt, ""},
      {"ciphertext byte", flipped_ct, CoreErrorCode::kDecrypt, ""},
      {"encapsulated key byte", flipped_enc, CoreErrorCode::kDecrypt, ""},
      {"format 1 read as format 2", v2, CoreErrorCode::kDecrypt, ""},
  };
  for (const Case& c : cases) {
    auto r = open_sealed_blob(recipient.secret(), c.blob);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(core_error_of(r.error()).code, c.code) << c.what << ": " << r.error().message();
    // An empty message in the table means that only the code is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
  }
}

TEST(SealedManifest, ContentKeyOfTheWrongLengthIsRefused) {
  // A peer that seals a 16-byte key.
  const SealingDevice recipient;
  // The seal itself is sound and opens; the key's length is checked after decryption, so the error
  // is a malformed blob and not kDecrypt.
  auto r =
      open_sealed_blob(recipient.secret(), anonymous_blob(recipient.keys.public_key, small_manifest(), Bytes(16, 3)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "malformed sealed blob: content key must be 32 bytes");
}

// circl's HPKE opens a blob sealed here in auth mode, and seals one in the same format that opens here.
constexpr char kGoHpkePeer[] = R"(package main

import (
	"crypto/rand"
	"encoding/hex"
	"fmt"
	"os"

	"github.com/cloudflare/circl/hpke"
)

func must(err error) {
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}

func main() {
	skRb, _ := hex.DecodeString(os.Args[1])
	skSb, _ := hex.DecodeString(os.Args[2])
	blob, _ := hex.DecodeString(os.Args[3])
	info := []byte("kestralon/filesend/v1")
	kem := hpke.KEM_X25519_HKDF_SHA256
	suite := hpke.NewSuite(kem, hpke.KDF_HKDF_SHA256, hpke.AEAD_AES256GCM)
	skR, err := kem.Scheme().UnmarshalBinaryPrivateKey(skRb)
	must(err)
	if blob[0] != 2 || blob[1] != 0 || blob[2] != 32 {
		must(fmt.Errorf("not an authenticated blob"))
	}
	enc, pkSb, ct := blob[3:35], blob[35:67], blob[67:]
	pkS, err := kem.Scheme().UnmarshalBinaryPublicKey(pkSb)
	must(err)
	r, err := suite.NewReceiver(skR, info)
	must(err)
	op, err := r.SetupAuth(enc, pkS)
	must(err)
	pt, err := op.Open(ct, nil)
	must(err)

	skS, err := kem.Scheme().UnmarshalBinaryPrivateKey(skSb)
	must(err)
	s, err := suite.NewSender(skR.Public(), info)
	must(err)
	enc2, sealer, err := s.SetupAuth(rand.Reader, skS)
	must(err)
	ct2, err := sealer.Seal(pt, nil)
	must(err)
	pkS2, _ := skS.Public().MarshalBinary()
	out := append([]byte{2, 0, 32}, enc2...)
	out = append(append(out, pkS2...), ct2...)
	fmt.Println(string(pt))
	fmt.Println(hex.EncodeToString(out))
}
)";

TEST(SealedManifest, AgreesWithCirclHpke) {
  test::TempDir dir;
  std::string why;
  const auto peer = test::go_peer_build(dir.path(), "hpke_peer", kGoHpkePeer, why);
  // Without a built Go peer the test is skipped, not failed, and the reason is shown.
  if (!peer) GTEST_SKIP() << why;
  const SealingDevice sender, recipient, go_sender;
  const Manifest m = small_manifest();
  auto sealed = seal_manifest_with_new_key(recipient.keys.public_key, sender.secret(), "dev-sender", m);
  ASSERT_TRUE(sealed.ok());
  // The arguments follow the order the Go program reads them in: recipient secret, Go sender's
  // secret, then the blob, all in hex.
  const auto r = test::run_program({peer->string(), hex_encode(recipient.keys.secret.view()),
                                    hex_encode(go_sender.keys.secret.view()), hex_encode(sealed->blob)},
                                   test::environment_with({}), std::chrono::seconds(30));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The peer prints two lines, the decrypted record and its own blob in hex. The record is JSON,
  // where a line break inside a string is escaped, so the first newline ends it.
  const auto newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  auto inner = json::record_decode<SealedInner>(r.out.substr(0, newline));
  ASSERT_TRUE(inner.ok()) << inner.error().message();
  EXPECT_EQ(inner->manifest, m);
  EXPECT_EQ(inner->sender_device_id, "dev-sender");
  EXPECT_EQ(inner->content_key_b64, base64_encode(sealed->content_key.view()));

  // The length leaves out the first line, its newline and the newline that ends the output.
  auto theirs =
      open_sealed_blob(recipient.secret(), test::unhex(r.out.substr(newline + 1, r.out.size() - newline - 2)));
  ASSERT_TRUE(theirs.ok()) << theirs.error().message();
  EXPECT_EQ(theirs->manifest, m);
  // The Go side seals the same plaintext again, so the record inside still says dev-sender; the
  // key is what shows who made this seal.
  EXPECT_EQ(theirs->sender->public_key, go_sender.keys.public_key);
}

}  // namespace
}  // namespace kst::filesend
