/*
 * Turns clips into sealed files and back, and builds and parses their names. Sealing encodes the
 * header once, uses those bytes as associated data and writes them ahead of the sealed body. The
 * file openers parse the header first, pick a key and hand the untouched header bytes to
 * decryption. Keys come in two forms, vault keys and the subkeys derived from them. Each opener
 * takes one form only, because a key derived twice, or not at all, fails like a wrong key.
 */
#include "core/format/clip_file.hpp"

#include <charconv>

#include "core/base/encoding.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::format {

// The strings are the JSON names inside files already stored or sent by other devices, so changing
// one breaks reading them.
json::RecordSpec kst_record(const ClipHeader*) {
  using namespace json;
  return record("ClipHeader", field("v", &ClipHeader::v), field("clip_id", &ClipHeader::clip_id),
                field("device_id", &ClipHeader::device_id), field("created_at", &ClipHeader::created_at),
                field("seq", &ClipHeader::seq), field("content_type", &ClipHeader::content_type),
                field("nonce", &ClipHeader::nonce),
                field("key_epoch", &ClipHeader::key_epoch, kDefaulted | kSkipIfDefault),
                field("sensitive", &ClipHeader::sensitive, kDefaulted | kSkipIfDefault));
}

namespace {

// An empty text passes, so callers must check the length themselves.
bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Error err(CoreError e) { return core_error(std::move(e)); }

}  // namespace

// Two random bytes give four hex digits, 65536 suffixes for clips of one device and time. The
// device id is taken unchecked; unless it is 8 lower-case hex digits, clip_file_name_parse will
// not accept the built name.
Result<ClipFileName> clip_capture_new(std::uint64_t created_at, std::string_view device_id) {
  std::uint8_t r[2];
  if (auto st = crypto::random_fill(r); !st.ok()) return to_core_error(std::move(st).error());
  return ClipFileName{created_at, std::string(device_id), hex_encode(ByteView(r, 2))};
}

// Writes the number in plain decimal, so parsing a name that starts "+007-" and building it again
// gives one that starts "7-".
std::string clip_file_name_build(const ClipFileName& n) {
  return std::to_string(n.created_at) + "-" + n.device_id + "-" + n.suffix + ".kst";
}

// A clip file name: "<number>-<8 lower hex>-<4 lower hex>.kst", the number one or more decimal
// digits (an optional leading "+", leading zeros allowed) that fit in 64 bits.
std::optional<ClipFileName> clip_file_name_parse(std::string_view name) {
  constexpr std::string_view kExt = ".kst";
  // Leading zeros leave the number's length open, so only this check bounds the name.
  if (name.size() > kClipFileNameMaxBytes) return std::nullopt;
  if (name.size() < kExt.size() || name.substr(name.size() - kExt.size()) != kExt) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kExt.size());
  const std::size_t dash1 = stem.find('-');
  // A dash at position 0 means an empty number; refusing it here also keeps number.front() below
  // valid.
  if (dash1 == std::string_view::npos || dash1 == 0) return std::nullopt;
  std::string_view number = stem.substr(0, dash1);
  // std::from_chars does not accept a leading "+", so one is removed; a second one fails the digit
  // loop.
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  for (char c : number)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t created_at = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), created_at);
  // 18446744073709551615 is the largest number accepted; one more sets ec to out of range.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  const std::string_view rest = stem.substr(dash1 + 1);
  // The device id takes positions 0 to 7, the dash 8 and the suffix 9 to 12. The exact length
  // rules out further parts.
  if (rest.size() != 8 + 1 + 4 || rest[8] != '-') return std::nullopt;
  const std::string_view device = rest.substr(0, 8), suffix = rest.substr(9);
  if (!is_lower_hex(device) || !is_lower_hex(suffix)) return std::nullopt;
  return ClipFileName{created_at, std::string(device), std::string(suffix)};
}

// The result is fixed by the arguments, so the caller must never use a nonce twice under one vault
// key: with XChaCha20-Poly1305 a repeat exposes relations between the payloads and allows
// forgeries.
Bytes clip_file_seal(crypto::KeyView vault_key, const ClipSealParams& p, std::string_view clip_id, ByteView payload,
                     crypto::NonceView nonce) {
  ClipHeader h;
  h.clip_id = std::string(clip_id);
  h.device_id = std::string(p.device_id);
  h.created_at = p.created_at;
  h.seq = p.seq;
  h.content_type = std::string(p.content_type);
  h.nonce = base64_encode(ByteView(nonce.data(), nonce.size()));
  h.key_epoch = p.key_epoch;
  h.sensitive = p.sensitive;
  // Encoded once and used both as associated data and as the written line. The two must match byte
  // for byte, or the file will not open.
  const std::string line = json::record_encode(h);
  const crypto::Key32 clip_key = crypto::crypto_derive_key(vault_key, crypto::kLabelClipEncryption);
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(clip_key), nonce, as_bytes(line), payload);
  Bytes out;
  // A 200-byte header line and a 50-byte payload give 200 + 1 + (50 + 16) = 267 bytes, the 16
  // being the tag.
  out.reserve(line.size() + 1 + sealed.size());
  out.insert(out.end(), line.begin(), line.end());
  out.push_back(0x0A);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

// Both random draws come before the sealing, so a failure of either returns without any output.
Result<Bytes> clip_file_seal_new(crypto::KeyView vault_key, const ClipSealParams& p, ByteView payload,
                                 const Clock& clock) {
  KST_TRY(const crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  KST_TRY(const crypto::Uuid id, to_core(crypto::uuid_v7(clock.wall_ms())));
  return clip_file_seal(vault_key, p, crypto::uuid_text(id), payload, nonce);
}

Result<ParsedClipHeader> clip_file_parse_header_line(ByteView head) {
  const std::size_t lf = find_byte(head, 0x0A);
  // A result equal to the size means no line feed was found.
  if (lf == head.size()) return err(CoreError::truncated(kClipMinBody, head.size()));
  auto header = json::record_decode<ClipHeader>(head.first(lf));
  if (!header.ok()) return to_core_error(std::move(header).error());
  // Checked after decoding, so a file of another version gets this error only if its header still
  // decodes as a ClipHeader.
  if (header->v != kClipFileVersion) return err(CoreError::unsupported_version(header->v));
  return ParsedClipHeader{std::move(header).value(), lf + 1};
}

Result<ParsedClipHeader> clip_file_parse_header(ByteView file) {
  KST_TRY(ParsedClipHeader parsed, clip_file_parse_header_line(file));
  // Cannot underflow: the line feed was found inside the file, so body_offset is at most
  // file.size(). An empty payload still leaves a 16-byte body and is accepted.
  const std::size_t body = file.size() - parsed.body_offset;
  if (body < kClipMinBody) return err(CoreError::truncated(kClipMinBody, body));
  return parsed;
}

namespace {

Result<Bytes> open_body_with_subkey(crypto::KeyView clip_key, ByteView header_line, std::string_view nonce_text,
                                    ByteView body) {
  auto nonce = base64_decode(nonce_text);
  if (!nonce.ok()) return err(CoreError::base64(nonce.error().message()));
  // The view built below spans kAeadNonceSize bytes whatever the decoded length, so a shorter
  // nonce would be read past its end.
  if (nonce->size() != crypto::kAeadNonceSize)
    return err(CoreError::malformed_clip("nonce is not the expected length"));
  auto opened =
      crypto::crypto_aead_open(clip_key, crypto::NonceView(nonce->data(), crypto::kAeadNonceSize), header_line, body);
  // A wrong key, a changed header and a damaged body all end in this one error.
  if (!opened.ok()) return err(CoreError::plain(CoreErrorCode::kDecrypt));
  return opened;
}

Result<OpenedClip> open_parsed_with_subkey(crypto::KeyView clip_key, ByteView file, ParsedClipHeader parsed) {
  // With the line feed at index 200, body_offset is 201: the associated data is bytes 0 to 199 and
  // the body starts at 201.
  const ByteView line = file.first(parsed.body_offset - 1);
  KST_TRY(Bytes payload, open_body_with_subkey(clip_key, line, parsed.header.nonce, file.subspan(parsed.body_offset)));
  return OpenedClip{std::move(parsed.header), std::move(payload)};
}

// The keyring's key for the header's epoch.
Result<const crypto::Key32*> key_for_header(const crypto::VaultKeyring& keyring, const ClipHeader& header) {
  const std::uint64_t epoch = header.key_epoch;
  // Must come before the cast: 4294967296 would become 0 and select the key of epoch 0 instead of
  // being reported as unknown.
  if (epoch > UINT32_MAX) return err(CoreError::unknown_key_epoch(epoch));
  const crypto::Key32* key = keyring.key_for_epoch(static_cast<std::uint32_t>(epoch));
  if (!key) return err(CoreError::unknown_key_epoch(epoch));
  return key;
}

}  // namespace

// Derives the subkey again on each call, the cost that clip_file_subkeys spares a reader of many
// clips.
Result<Bytes> clip_file_open_body(crypto::KeyView vault_key, ByteView header_line, std::string_view nonce_text,
                                  ByteView body) {
  const crypto::Key32 clip_key = crypto::crypto_derive_key(vault_key, crypto::kLabelClipEncryption);
  return open_body_with_subkey(crypto::key_view(clip_key), header_line, nonce_text, body);
}

namespace {

// The header line without its line feed is the body's associated data.
Result<OpenedClip> open_parsed(crypto::KeyView vault_key, ByteView file, ParsedClipHeader parsed) {
  const ByteView line = file.first(parsed.body_offset - 1);
  KST_TRY(Bytes payload, clip_file_open_body(vault_key, line, parsed.header.nonce, file.subspan(parsed.body_offset)));
  return OpenedClip{std::move(parsed.header), std::move(payload)};
}

}  // namespace

Result<OpenedClip> clip_file_open(const crypto::VaultKeyring& keyring, ByteView file) {
  KST_TRY(ParsedClipHeader parsed, clip_file_parse_header(file));
  KST_TRY(const crypto::Key32* key, key_for_header(keyring, parsed.header));
  return open_parsed(crypto::key_view(*key), file, std::move(parsed));
}

// Keeps the keyring's shape and epoch numbers, so key_for_header works on either kind. The result
// must go to clip_file_open_derived; clip_file_open would derive from it a second time and fail to
// decrypt.
crypto::VaultKeyring clip_file_subkeys(const crypto::VaultKeyring& keyring) {
  crypto::VaultKeyring out;
  out.current = crypto::crypto_derive_key(crypto::key_view(keyring.current), crypto::kLabelClipEncryption);
  out.current_epoch = keyring.current_epoch;
  for (const auto& e : keyring.history)
    out.history.push_back({e.epoch, crypto::crypto_derive_key(crypto::key_view(e.key), crypto::kLabelClipEncryption)});
  return out;
}

Result<OpenedClip> clip_file_open_derived(const crypto::VaultKeyring& subkeys, ByteView file) {
  KST_TRY(ParsedClipHeader parsed, clip_file_parse_header(file));
  KST_TRY(const crypto::Key32* key, key_for_header(subkeys, parsed.header));
  return open_parsed_with_subkey(crypto::key_view(*key), file, std::move(parsed));
}

// Ignores the header's key_epoch, so a key of the wrong epoch shows up as a decryption failure,
// not as an unknown epoch.
Result<OpenedClip> clip_file_open_with_key(crypto::KeyView vault_key, ByteView file) {
  KST_TRY(ParsedClipHeader parsed, clip_file_parse_header(file));
  return open_parsed(vault_key, file, std::move(parsed));
}

Result<std::optional<Bytes>> clip_file_reseal(const crypto::VaultKeyring& keyring, ByteView file) {
  KST_TRY(ParsedClipHeader parsed, clip_file_parse_header(file));
  // Decided from the header alone; the body of a file already at the current epoch is not
  // decrypted or verified here.
  if (parsed.header.key_epoch == keyring.current_epoch) return std::optional<Bytes>();
  KST_TRY(OpenedClip opened, clip_file_open(keyring, file));
  auto nonce = to_core(crypto::random_nonce24());
  if (!nonce.ok()) {
    // The payload is in clear text from here on, so it is wiped on this error return as well as
    // after sealing.
    secure_wipe(opened.payload);
    return std::move(nonce).error();
  }
  const ClipHeader& h = opened.header;
  // Clip id, device, time, sequence, type and sensitivity carry over, so the file's name still
  // matches its header; only the epoch and nonce change. The views in p point into opened.header,
  // which must outlive the sealing.
  const ClipSealParams p{h.device_id, h.created_at, h.seq, h.content_type, h.sensitive, keyring.current_epoch};
  Bytes out = clip_file_seal(crypto::key_view(keyring.current), p, h.clip_id, opened.payload, *nonce);
  secure_wipe(opened.payload);
  return std::optional<Bytes>(std::move(out));
}

// Compares time and device id only, since the header does not hold the suffix. Times compare as
// numbers, so "007" in a name matches 7. Nothing is decrypted: kBound says that name and header
// agree, not that the header is authentic.
NameBinding clip_name_binding_check(std::string_view name, ByteView file) {
  const auto parsed_name = clip_file_name_parse(name);
  if (!parsed_name) return NameBinding::kUndecidable;
  const auto header = clip_file_parse_header(file);
  if (!header.ok()) return NameBinding::kUndecidable;
  const bool bound =
      parsed_name->created_at == header->header.created_at && parsed_name->device_id == header->header.device_id;
  return bound ? NameBinding::kBound : NameBinding::kMismatch;
}

}  // namespace kst::format
