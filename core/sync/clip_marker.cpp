/*
 * Writes and checks marker files whose MAC is computed over the marker's own file name. Writing
 * uses the ring's current key and records its epoch; checking reads that epoch back to find the
 * right key. clip_marker_put joins the two: it creates the marker, and if one is already there,
 * keeps it only when it authenticates.
 */
#include "core/sync/clip_marker.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/crypto/derive_key.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/error/core_error.hpp"

namespace kst::sync {

namespace {

constexpr std::string_view kMarkerPrefix = "kst-marker 1 ";

// Since the name includes the suffix, a ".pin" marker's content does not authenticate the ".del"
// marker of the same clip, nor a marker of another clip.
crypto::Bytes32 marker_mac(const crypto::Key32& key, std::string_view marker_name) {
  const crypto::Key32 sub = crypto::crypto_derive_key(crypto::key_view(key), kLabelClipMarker);
  return crypto::hmac_sha256(ByteView(crypto::key_view(sub)), as_bytes(marker_name));
}

// Upper-case digits are refused; clip_marker_content writes lower case.
int marker_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Bytes clip_marker_content(const crypto::VaultKeyring& keys, std::string_view marker_name) {
  const crypto::Bytes32 mac = marker_mac(keys.current, marker_name);
  std::string text = fmt::format("{}{} ", kMarkerPrefix, keys.current_epoch);
  for (std::uint8_t b : mac) text += fmt::format("{:02x}", b);
  text += '\n';
  return to_bytes(text);
}

bool clip_marker_authentic(const crypto::VaultKeyring& keys, std::string_view marker_name, ByteView content) {
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (!text.starts_with(kMarkerPrefix)) return false;
  text.remove_prefix(kMarkerPrefix.size());
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return false;
  std::uint32_t epoch = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + space, epoch);
  // The number must fill the whole field: for "3x" parsing stops at the "x" and the marker is
  // refused.
  if (ec != std::errc{} || end != text.data() + space) return false;
  const std::string_view hex = text.substr(space + 1);
  if (hex.size() != 64) return false;
  Bytes tag(32);
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = marker_hex_digit(hex[2 * i]), lo = marker_hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    tag[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  // Looked up by the recorded epoch, so a marker written under an earlier key still counts while
  // the ring holds that key.
  const crypto::Key32* key = keys.key_for_epoch(epoch);
  if (!key) return false;
  const crypto::Key32 sub = crypto::crypto_derive_key(crypto::key_view(*key), kLabelClipMarker);
  return crypto::hmac_sha256_verify(ByteView(crypto::key_view(sub)), as_bytes(marker_name), tag);
}

Status clip_marker_put(storage::SyncBackend& backend, const crypto::VaultKeyring& keys, std::string_view marker_name) {
  const Bytes content = clip_marker_content(keys, marker_name);
  Status st = storage::sync_backend_put_clip(backend, marker_name, content);
  const CoreError* ce = st ? nullptr : as_core_error(st.error());
  // Success and failures other than AlreadyExists go straight back to the caller.
  if (!ce || ce->code != CoreErrorCode::kAlreadyExists) return st;
  auto there = storage::sync_backend_read(backend, marker_name);
  if (there && there.value().size() <= kMarkerMaxBytes && clip_marker_authentic(keys, marker_name, there.value()))
    return st;  // AlreadyExists, as before: an authentic one stands
  // Only clip files can be replaced in place: the marker goes and comes back with our content.
  KST_TRY_STATUS(storage::sync_backend_delete_clip(backend, marker_name));
  // Between the delete and this put another member may create the marker, which is why
  // AlreadyExists is accepted below.
  Status again = storage::sync_backend_put_clip(backend, marker_name, content);
  const CoreError* raced = again ? nullptr : as_core_error(again.error());
  if (raced && raced->code == CoreErrorCode::kAlreadyExists) return st;  // a member wrote it meanwhile
  if (!again) return again;
  // `st` still holds AlreadyExists from the first put, even though the marker has been replaced.
  // Callers must take that code as "the marker stands", as sync_delete_marker_write does.
  return st;
}

}  // namespace kst::sync
