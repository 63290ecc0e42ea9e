#pragma once
// The WebDAV address and credentials one device hands to the others, sealed, when the clip-sync
// method becomes WebDAV. The record lives only in memory and inside the sealed blob: it has no
// printer of any kind, and its buffers are wiped when it is destroyed or moved from.

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::storage {

struct WebdavSecrets {
  std::string url;
  std::string user;
  std::string pass;  // never logged, printed or stored outside the sealed blob

  WebdavSecrets() = default;
  WebdavSecrets(std::string url_, std::string user_, std::string pass_);
  WebdavSecrets(const WebdavSecrets& other) = default;
  WebdavSecrets(WebdavSecrets&& other) noexcept;
  // Copied and moved by construction only, so no value is ever overwritten unwiped.
  WebdavSecrets& operator=(const WebdavSecrets&) = delete;
  WebdavSecrets& operator=(WebdavSecrets&&) = delete;
  ~WebdavSecrets();
};

json::RecordSpec kst_record(const WebdavSecrets*);

// The opened blob. Every field is text, so no decode error quotes a string value: a failure text
// cannot carry the password.
Result<WebdavSecrets> webdav_secrets_deserialize(std::string_view text);
// The text to seal: url, user, pass in this order. The caller wipes it once sealed.
std::string webdav_secrets_serialize(const WebdavSecrets& secrets);

}  // namespace kst::storage
