#include "core/storage/webdav_secrets.hpp"

#include <utility>

#include "core/base/secret.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::storage {
namespace {

// Zeroes the whole buffer, the bytes past the end included: a short string keeps its characters in
// the object itself, and moving or shortening it leaves them behind.
void wipe_buffer(std::string& s) {
  s.resize(s.capacity());
  secure_wipe(s);
}

void wipe_all(WebdavSecrets& w) {
  wipe_buffer(w.url);
  wipe_buffer(w.user);
  wipe_buffer(w.pass);
}

}  // namespace

WebdavSecrets::WebdavSecrets(std::string url_, std::string user_, std::string pass_)
    : url(std::move(url_)), user(std::move(user_)), pass(std::move(pass_)) {
  wipe_buffer(pass_);
}

WebdavSecrets::WebdavSecrets(WebdavSecrets&& other) noexcept
    : url(std::move(other.url)), user(std::move(other.user)), pass(std::move(other.pass)) {
  wipe_all(other);
}

WebdavSecrets::~WebdavSecrets() { wipe_all(*this); }

Result<WebdavSecrets> webdav_secrets_deserialize(std::string_view text) {
  return json::record_decode<WebdavSecrets>(text);
}

std::string webdav_secrets_serialize(const WebdavSecrets& secrets) { return json::record_encode(secrets); }

}  // namespace kst::storage

namespace kst::storage {

json::RecordSpec kst_record(const WebdavSecrets*) {
  using namespace kst::json;
  using W = WebdavSecrets;
  return record("WebdavSecrets", field("url", &W::url), field("user", &W::user), field("pass", &W::pass));
}

}  // namespace kst::storage
