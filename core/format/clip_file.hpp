#pragma once
// The sealed clip file: the one form in which a clip travels and rests (sync location, clip store,
// history, LAN). A one-line compact JSON header in clear text, a line feed, then the
// XChaCha20-Poly1305 sealing of the payload with the header line as associated data, so no header
// byte can change without the file failing to open. The file name repeats the header's creation
// time and device id, plus a random suffix:  <created_at>-<device id>-<4 hex>.kst
//
// Every failure is a CoreError (core_error.hpp) carried in the returned kst::Error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::format {

inline constexpr std::uint32_t kClipFileVersion = 2;
inline constexpr std::size_t kClipMinBody = 16;  // the Poly1305 tag

// The parsed form of a clip file name.
struct ClipFileName {
  std::uint64_t created_at = 0;
  std::string device_id;  // 8 lower-case hex digits
  std::string suffix;     // 4 lower-case hex digits
  friend bool operator==(const ClipFileName&, const ClipFileName&) = default;
};

struct ClipHeader {
  std::uint32_t v = kClipFileVersion;
  std::string clip_id;  // UUID v7, lower-case hyphenated
  std::string device_id;
  std::uint64_t created_at = 0;
  std::uint64_t seq = 0;
  std::string content_type;
  std::string nonce;            // 24 bytes, standard base64
  std::uint64_t key_epoch = 0;  // written only when not 0
  bool sensitive = false;       // written only when true
  friend bool operator==(const ClipHeader&, const ClipHeader&) = default;
};
json::RecordSpec kst_record(const ClipHeader*);

enum class NameBinding : std::uint8_t { kBound = 0, kMismatch = 1, kUndecidable = 2 };

struct ParsedClipHeader {
  ClipHeader header;
  std::size_t body_offset = 0;  // just after the line feed
};

struct OpenedClip {
  ClipHeader header;
  Bytes payload;
};

// Name parts of a new clip: a fresh random suffix beside the given device and time (Random).
Result<ClipFileName> clip_capture_new(std::uint64_t created_at, std::string_view device_id);
std::string clip_file_name_build(const ClipFileName& name);
// A clip file name must fit a file system's name limit: leading zeros and a "+" before the time are
// accepted, but never past this length.
inline constexpr std::size_t kClipFileNameMaxBytes = 251;  // room for ".del" or ".pin" in a 255-byte name
// Nothing when the text is not a clip file name (strict; see the .cpp for the rules).
std::optional<ClipFileName> clip_file_name_parse(std::string_view name);
inline bool is_clip_file_name(std::string_view name) { return clip_file_name_parse(name).has_value(); }

// Everything a clip header states about a new sealing.
struct ClipSealParams {
  std::string_view device_id;
  std::uint64_t created_at = 0;
  std::uint64_t seq = 0;
  std::string_view content_type;
  bool sensitive = false;
  std::uint64_t key_epoch = 0;
};

// A new clip: fresh nonce and UUID v7 clip id from the clock's time (Random on failure).
Result<Bytes> clip_file_seal_new(crypto::KeyView vault_key, const ClipSealParams& p, ByteView payload,
                                 const Clock& clock);
// Seals with the given clip id and nonce.
Bytes clip_file_seal(crypto::KeyView vault_key, const ClipSealParams& p, std::string_view clip_id, ByteView payload,
                     crypto::NonceView nonce);

Result<ParsedClipHeader> clip_file_parse_header(ByteView file);
// The header line alone, from the first bytes of a file: a clip can be judged before its body is
// read. Without a line feed in `head` it is `Truncated`.
Result<ParsedClipHeader> clip_file_parse_header_line(ByteView head);
Result<Bytes> clip_file_open_body(crypto::KeyView vault_key, ByteView header_line, std::string_view nonce_text,
                                  ByteView body);
Result<OpenedClip> clip_file_open(const crypto::VaultKeyring& keyring, ByteView file);
Result<OpenedClip> clip_file_open_with_key(crypto::KeyView vault_key, ByteView file);
// A keyring's clip-encryption subkeys, epoch for epoch: a reader of many clips derives them once
// and opens each clip with `clip_file_open_derived`, as `clip_file_open` would with the keyring.
crypto::VaultKeyring clip_file_subkeys(const crypto::VaultKeyring& keyring);
Result<OpenedClip> clip_file_open_derived(const crypto::VaultKeyring& subkeys, ByteView file);
// New bytes under the keyring's current epoch, or nothing when the file is already current.
Result<std::optional<Bytes>> clip_file_reseal(const crypto::VaultKeyring& keyring, ByteView file);
NameBinding clip_name_binding_check(std::string_view name, ByteView file);

}  // namespace kst::format
