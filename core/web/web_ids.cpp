#include "core/web/web_ids.hpp"

#include "core/base/encoding.hpp"
#include "core/base/os_random.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/crypto/random.hpp"

namespace kst::web {
namespace {

constexpr std::string_view kIdLabel = "kestralon-web-id";
constexpr std::string_view kCursorLabel = "kestralon/web/v1/cursor";
constexpr std::string_view kCursorAd = "kestralon-web-cursor";

}  // namespace

Result<WebIdRegistry> web_id_registry_new() {
  WebIdRegistry r;
  KST_TRY_STATUS(os_random(r.id_key.span()));
  r.cursor_key = crypto::crypto_derive_key(crypto::key_view(r.id_key), kCursorLabel);
  return r;
}

std::string web_clip_id(WebIdRegistry& r, std::string_view clip_id) {
  Bytes message(kIdLabel.begin(), kIdLabel.end());
  message.push_back(0);
  message.insert(message.end(), clip_id.begin(), clip_id.end());
  const auto mac = crypto::hmac_sha256(r.id_key.view(), message);
  std::string id = base64url_encode(ByteView(mac.data(), 16));
  auto [it, inserted] = r.map.insert_or_assign(id, std::string(clip_id));
  if (inserted) r.order.push_back(id);
  while (r.order.size() > kWebIdsHeld) {
    r.map.erase(r.order.front());
    r.order.pop_front();
  }
  return id;
}

std::optional<std::string> web_clip_id_lookup(const WebIdRegistry& r, std::string_view web_id) {
  auto it = r.map.find(std::string(web_id));
  if (it == r.map.end()) return std::nullopt;
  return it->second;
}

Result<std::string> web_cursor_make(const WebIdRegistry& r, const WebListPosition& at) {
  KST_TRY(crypto::Nonce24 nonce, crypto::random_nonce24());
  Bytes plain(8);
  for (int i = 0; i < 8; ++i) plain[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(at.ts >> (56 - 8 * i));
  plain.insert(plain.end(), at.name.begin(), at.name.end());
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(r.cursor_key), nonce, as_bytes(kCursorAd), plain);
  Bytes out(nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return base64url_encode(out);
}

std::optional<WebListPosition> web_cursor_token(const WebIdRegistry& r, std::string_view cursor) {
  if (cursor.size() > kWebCursorMaxChars) return std::nullopt;
  Result<Bytes> raw = base64url_decode(cursor);
  if (!raw || raw->size() < crypto::kAeadNonceSize + crypto::kAeadTagSize + 8) return std::nullopt;
  const crypto::NonceView nonce(raw->data(), crypto::kAeadNonceSize);
  Result<Bytes> plain = crypto::crypto_aead_open(crypto::key_view(r.cursor_key), nonce, as_bytes(kCursorAd),
                                                 ByteView(*raw).subspan(crypto::kAeadNonceSize));
  if (!plain) return std::nullopt;
  WebListPosition at;
  for (std::size_t i = 0; i < 8; ++i) at.ts = (at.ts << 8) | (*plain)[i];
  at.name.assign(plain->begin() + 8, plain->end());
  if (!utf8::valid(at.name)) return std::nullopt;
  return at;
}

}  // namespace kst::web
