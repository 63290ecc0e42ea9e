#include "core/storage/webdav_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/storage/propfind_listing.hpp"
#include "core/storage/webdav_errors.hpp"

namespace kst::storage {

namespace {

// The parts of a URL the check looks at; nothing when it does not parse.
struct UrlParts {
  std::string scheme, host;
  bool has_user_info = false, has_query = false, has_fragment = false;
};

std::optional<UrlParts> webdav_url_parts(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    UrlParts p;
    auto get = [&](CURLUPart part, std::string* into) {
      char* s = nullptr;
      if (curl_url_get(u, part, &s, 0) != CURLUE_OK) return false;
      if (into != nullptr) *into = s;
      curl_free(s);
      return true;
    };
    get(CURLUPART_SCHEME, &p.scheme);
    get(CURLUPART_HOST, &p.host);
    p.has_user_info = get(CURLUPART_USER, nullptr) || get(CURLUPART_PASSWORD, nullptr);
    p.has_query = get(CURLUPART_QUERY, nullptr);
    p.has_fragment = get(CURLUPART_FRAGMENT, nullptr);
    out = std::move(p);
  }
  curl_url_cleanup(u);
  return out;
}

std::string trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// Names are percent-encoded into URLs: every byte outside the unreserved set.
std::string url_segment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string clip_url(const WebdavClient& c, std::string_view name) { return c.base + "/clips/" + url_segment(name); }
std::string vault_url(const WebdavClient& c) { return c.base + "/vault.json"; }

bool status_ok(long status) { return status >= 200 && status < 300; }

struct DavRequest {
  std::string_view method;
  std::string url;
  std::vector<std::string> headers = {};
  std::optional<ByteView> body = std::nullopt;
  std::uint64_t answer_cap = 0;
  std::function<bool(ByteView)> body_sink = {};
};

// Sends one request with the credentials; the one place transport failures become core errors
// (webdav_errors).
Result<HttpResponse> webdav_send(const WebdavClient& c, DavRequest r) {
  if (!c.refusal.empty()) return core_error(CoreError::from_io(io_failure(IoKind::kInvalidInput, c.refusal)));
  HttpRequest req{r.method, std::move(r.url), std::move(r.headers), r.body, r.answer_cap, std::move(r.body_sink)};
  std::string auth = "Authorization: ";
  auth += as_text(c.authorization->view());
  req.headers.push_back(std::move(auth));
  auto answer = c.agent->send(req);
  secure_wipe(req.headers.back());
  if (answer) return answer;
  return webdav_transport_error(answer.error());
}

// A request whose only success is 2xx (`also_ok` statuses count too).
Result<HttpResponse> webdav_expect_ok(const WebdavClient& c, DavRequest r, std::initializer_list<long> also_ok = {}) {
  std::string method(r.method), url = r.url;
  KST_TRY(auto answer, webdav_send(c, std::move(r)));
  if (status_ok(answer.status)) return answer;
  for (long s : also_ok) {
    if (answer.status == s) return answer;
  }
  return webdav_status_error(method, url, answer.status);
}

Status webdav_put(const WebdavClient& c, std::string url, ByteView bytes) {
  KST_TRY(auto answer, webdav_expect_ok(c, {"PUT", std::move(url), {}, bytes}));
  (void)answer;
  return ok_status();
}

// A temporary name in the same collection: ".<what>-<uuid>.tmp", which no listing filter passes.
Result<std::string> webdav_temp_url(const std::string& collection, std::string_view what) {
  auto id = crypto::uuid_v4();
  if (!id) return webdav_error(IoKind::kOther, "no random temporary name: " + id.error().message());
  return collection + "/." + std::string(what) + "-" + crypto::uuid_text(*id) + ".tmp";
}

// Most temporaries one client remembers, and tries to remove before one write.
constexpr std::size_t kLeftoversKept = 256, kLeftoversPerWrite = 8;

// Removes a temporary after a failed MOVE; one the server keeps is remembered for a later write.
void webdav_remove_temp(const WebdavClient& c, const std::string& temp) {
  auto removed = webdav_send(c, {"DELETE", temp});
  if (removed && (status_ok(removed->status) || removed->status == 404)) return;
  if (!c.leftovers) return;
  auto kept = c.leftovers->lock();
  if (kept->size() < kLeftoversKept) kept->push_back(temp);
}

// Tries the removal of temporaries earlier writes left again, a few at a time.
void webdav_remove_leftovers(const WebdavClient& c) {
  if (!c.leftovers) return;
  std::vector<std::string> now;
  {
    auto kept = c.leftovers->lock();
    const auto n = std::min(kept->size(), kLeftoversPerWrite);
    now.assign(kept->begin(), kept->begin() + static_cast<std::ptrdiff_t>(n));
    kept->erase(kept->begin(), kept->begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (const auto& temp : now) webdav_remove_temp(c, temp);
}

// Create-only by MOVE: the bytes go to a temporary first, which a MOVE with `Overwrite: F` then
// publishes under the name: the server refuses the MOVE with 412 when the name exists
// (`AlreadyExists`), and a reader never sees a partly written file. Every server tested honours
// `Overwrite: F`, where some ignore `If-None-Match: *` on a PUT and would replace the file. Apache
// checks `Overwrite: F` and renames in two steps, so two MOVEs arriving together can both land: the
// name must have a single writer (clip names carry their device's id), or the server no locks.
// The temporary is removed whenever the MOVE fails (or by a later write, when that removal fails).
Status webdav_put_create_by_move(const WebdavClient& c, const std::string& collection, const std::string& target,
                                 ByteView bytes, std::string what_exists) {
  webdav_remove_leftovers(c);
  KST_TRY(std::string temp, webdav_temp_url(collection, "create"));
  KST_TRY_STATUS(webdav_put(c, temp, bytes));
  auto moved = webdav_send(c, {"MOVE", temp, {"Destination: " + target, "Overwrite: F"}});
  if (moved && status_ok(moved->status)) return ok_status();
  webdav_remove_temp(c, temp);  // whatever it answers, the MOVE's answer is reported
  if (!moved) return std::move(moved).error();
  // 423: another creator holds the name (a lock, or a server that locks during a MOVE).
  if (moved->status == 412 || moved->status == 423)
    return core_error(CoreError::already_exists(std::move(what_exists)));
  return webdav_status_error("MOVE", temp, moved->status);
}

// The exclusive write lock a creator holds on a name while it checks and writes it: short, so a
// creator that vanished blocks the name for a minute at most.
constexpr std::string_view kCreateLockBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner>create-only</D:owner></D:lockinfo>";
constexpr const char* kCreateLockTimeout = "Timeout: Second-60";
// While another creator holds the lock, LOCK is asked again after a growing pause, for 10 s of
// pauses at most (a creation takes milliseconds; a vanished creator's lock lasts its minute).
constexpr std::chrono::milliseconds kCreateLockPauseFirst{2}, kCreateLockPauseMost{100}, kCreateLockWaitMost{10'000};

// The token of a `Lock-Token: <token>` answer, when it is one a header may carry back unchanged.
std::optional<std::string> webdav_lock_token(const HttpResponse& answer) {
  auto value = http_header_value(answer, "Lock-Token");
  if (!value || value->size() < 3 || value->size() > 512 || value->front() != '<' || value->back() != '>')
    return std::nullopt;
  std::string_view token = value->substr(1, value->size() - 2);
  for (char ch : token) {
    if (ch <= ' ' || ch > '~' || ch == '<' || ch == '>') return std::nullopt;
  }
  return std::string(token);
}

// Takes the creator's lock on `target`, waiting while another creator holds it (Cancelled when the
// client's stop comes meanwhile). nullopt: the server has no locking (405, 501), and create-only
// falls back to MOVE.
Result<std::optional<std::string>> webdav_lock_for_create(const WebdavClient& c, const std::string& target) {
  std::chrono::milliseconds pause = kCreateLockPauseFirst, paused{0};
  while (true) {
    KST_TRY(auto answer,
            webdav_send(c, {"LOCK",
                            target,
                            {"Depth: 0", kCreateLockTimeout, "Content-Type: application/xml; charset=\"utf-8\""},
                            as_bytes(kCreateLockBody)}));
    if (status_ok(answer.status)) {
      auto token = webdav_lock_token(answer);
      if (!token)
        return webdav_error(IoKind::kInvalidData, fmt::format("LOCK {} answered without a usable Lock-Token", target));
      return std::optional<std::string>(std::move(*token));
    }
    if (answer.status == 405 || answer.status == 501) return std::optional<std::string>{};
    if (answer.status != 423) return webdav_status_error("LOCK", target, answer.status);
    if (paused >= kCreateLockWaitMost) break;
    if (!stop_wait_for(c.stop.get(), pause)) return core_error(CoreError::plain(CoreErrorCode::kCancelled));
    paused += pause;
    pause = std::min(pause * 2, kCreateLockPauseMost);
  }
  return webdav_error(IoKind::kResourceBusy,
                      fmt::format("LOCK {} answered HTTP 423: another writer kept the name locked", target));
}

// The write under the creator's lock. Nobody without the token can write the name meanwhile, so what
// the GET sees holds until the write lands. Absent, or empty, is free: an empty file is what a LOCK
// leaves behind on servers that create the locked name at once, ours or a creator's that vanished
// (no file this system writes is empty). The bytes reach the name by a MOVE of a temporary, so a
// reader sees all or nothing even on a server that writes a PUT in place; a server that refuses the
// lock token on a MOVE destination (412) takes a PUT of the name with the token instead, which every
// such server tested writes to a temporary and renames.
Status webdav_create_under_lock(const WebdavClient& c, const std::string& collection, const std::string& target,
                                const std::string& token, ByteView bytes, std::string what_exists) {
  KST_TRY(auto seen, webdav_send(c, {"GET", target, {}, std::nullopt, 1}));
  if (status_ok(seen.status) && !seen.body.empty())
    return core_error(CoreError::already_exists(std::move(what_exists)));
  if (!status_ok(seen.status) && seen.status != 404) return webdav_status_error("GET", target, seen.status);

  webdav_remove_leftovers(c);
  KST_TRY(std::string temp, webdav_temp_url(collection, "create"));
  KST_TRY_STATUS(webdav_put(c, temp, bytes));
  auto moved = webdav_send(
      c, {"MOVE", temp, {"Destination: " + target, "Overwrite: T", "If: <" + target + "> (<" + token + ">)"}});
  if (moved && status_ok(moved->status)) return ok_status();
  webdav_remove_temp(c, temp);  // whatever it answers, the write's answer is reported
  if (!moved) return std::move(moved).error();
  if (moved->status != 412) return webdav_status_error("MOVE", temp, moved->status);
  KST_TRY(auto put, webdav_expect_ok(c, {"PUT", target, {"If: (<" + token + ">)"}, bytes}));
  (void)put;
  return ok_status();
}

// Create-only through an exclusive write lock on the name (RFC 4918 section 7): the server grants it
// to one creator at a time, which checks the name and writes it before unlocking. `If-None-Match: *`
// cannot serve: Apache checks it and writes in two steps, some servers ignore it, and on servers
// where the LOCK itself creates the empty name it would always fail. Without locking on the server,
// create-only goes through MOVE with `Overwrite: F`.
Status webdav_put_create_locked(const WebdavClient& c, const std::string& collection, std::string_view name,
                                ByteView bytes, std::string what_exists) {
  const std::string target = collection + "/" + url_segment(name);
  KST_TRY(auto token, webdav_lock_for_create(c, target));
  if (!token) return webdav_put_create_by_move(c, collection, target, bytes, std::move(what_exists));
  Status written = webdav_create_under_lock(c, collection, target, *token, bytes, std::move(what_exists));
  // Whatever UNLOCK answers, the write's outcome is reported; a lock left behind expires.
  auto unlocked = webdav_send(c, {"UNLOCK", target, {"Lock-Token: <" + *token + ">"}});
  (void)unlocked;
  return written;
}

// One PROPFIND (Depth 1) of a collection URL ending in "/": the member names it lists, read as the
// answer arrives, so that a folder of any size costs no more memory than its names.
Result<std::vector<std::string>> webdav_propfind_names(const WebdavClient& c, std::string url) {
  PropfindNameReader reader;
  DavRequest request{"PROPFIND",
                     url,
                     {"Depth: 1", "Content-Type: application/xml; charset=\"utf-8\""},
                     as_bytes(kPropfindListingBody),
                     0};
  request.body_sink = [&reader](ByteView piece) { return reader.feed(as_text(piece)); };
  KST_TRY(auto answer, webdav_send(c, std::move(request)));
  if (answer.status != 207) return webdav_status_error("PROPFIND", url, answer.status);
  auto names = reader.finish();
  if (!names) return webdav_error(IoKind::kInvalidData, fmt::format("PROPFIND {}: {}", url, names.error().message()));
  return std::move(names).value();
}

}  // namespace

Status webdav_url_check(std::string_view url, bool with_credentials) {
  const auto refused = [](std::string text) { return webdav_error(IoKind::kInvalidInput, std::move(text)); };
  if (url.empty()) return refused("no server address is set");
  auto parts = webdav_url_parts(std::string(url));
  if (!parts || parts->host.empty()) return refused("the server address is not a valid URL");
  const std::string scheme = ascii_lower(parts->scheme);
  if (scheme != "http" && scheme != "https") return refused("the server address must start with https://");
  if (parts->has_user_info) {
    return refused("the server address must not hold a user name or password; enter them in their own fields");
  }
  if (parts->has_query || parts->has_fragment) {
    return refused("the server address must not hold a query or fragment");
  }
  if (with_credentials && scheme == "http" && !host_is_loopback(parts->host)) {
    return refused("credentials are sent only over https (plain http only to this computer)");
  }
  return ok_status();
}

WebdavClient webdav_client_new(std::string_view url, std::string_view user, std::string_view password,
                               HttpOptions options) {
  WebdavClient c;
  c.base = trim_trailing_slashes(url);
  std::string pair;
  pair.reserve(user.size() + 1 + password.size());
  pair.append(user).append(":").append(password);
  std::string value = "Basic " + base64_encode(as_bytes(pair));
  c.authorization = std::make_shared<const SecretBytes>(as_bytes(value));
  secure_wipe(pair);
  secure_wipe(value);
  c.agent = std::make_shared<HttpAgent>(std::move(options));
  c.leftovers = std::make_shared<Guarded<std::vector<std::string>>>();
  auto check = webdav_url_check(c.base, !user.empty() || !password.empty());
  if (!check) c.refusal = as_core_error(check.error())->io.text;
  return c;
}

Result<WebdavClient> webdav_ensure_collections(std::string_view url, std::string_view user, std::string_view password,
                                               HttpOptions options) {
  WebdavClient c = webdav_client_new(url, user, password, std::move(options));
  for (std::string target : {c.base, c.base + "/clips", c.base + "/vv"}) {
    KST_TRY(auto answer, webdav_send(c, {"MKCOL", target}));
    if (status_ok(answer.status) || answer.status == 405) continue;
    if (answer.status == 401) return webdav_error(IoKind::kPermissionDenied, "authentication failed");
    return webdav_status_error("MKCOL", target, answer.status);
  }
  return c;
}

Result<std::optional<Bytes>> webdav_get_vault_json(const WebdavClient& c) {
  KST_TRY(auto answer, webdav_expect_ok(c, {"GET", vault_url(c), {}, std::nullopt, kVaultReadCap}, {404}));
  // Empty is a creator's lock still in place (or left by one that vanished): not created yet.
  if (answer.status == 404 || answer.body.empty()) return std::optional<Bytes>{};
  return std::optional<Bytes>(std::move(answer.body));
}

Status webdav_put_vault_json(const WebdavClient& c, ByteView bytes) { return webdav_put(c, vault_url(c), bytes); }

Status webdav_put_vault_json_create(const WebdavClient& c, ByteView bytes) {
  return webdav_put_create_locked(c, c.base, kVaultFileName, bytes, std::string(kVaultFileName));
}

Status webdav_put_beside_vault_create(const WebdavClient& c, std::string_view name, ByteView bytes) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return webdav_error(IoKind::kInvalidFilename, "not a file name: " + std::string(name));
  return webdav_put_create_locked(c, c.base, name, bytes, std::string(name));
}

Status webdav_put_device_file(const WebdavClient& c, std::string_view device_id, ByteView bytes) {
  KST_TRY_STATUS(device_id_check(device_id));
  return webdav_put(c, c.base + "/vv/" + std::string(device_id) + ".vv", bytes);
}

Status webdav_overwrite_clip(const WebdavClient& c, std::string_view name, ByteView bytes) {
  KST_TRY_STATUS(overwrite_name_check(name));
  webdav_remove_leftovers(c);
  KST_TRY(std::string temp, webdav_temp_url(c.base + "/clips", "reseal"));
  KST_TRY_STATUS(webdav_put(c, temp, bytes));
  auto moved = webdav_expect_ok(c, {"MOVE", temp, {"Destination: " + clip_url(c, name), "Overwrite: T"}});
  if (moved) return ok_status();
  webdav_remove_temp(c, temp);  // whatever it answers, the MOVE's failure is reported
  return std::move(moved).error();
}

Result<std::vector<DeviceFile>> webdav_read_device_files(const WebdavClient& c) {
  KST_TRY(auto names, webdav_propfind_names(c, c.base + "/vv/"));
  std::vector<DeviceFile> out;
  for (const auto& name : names) {
    auto id = watermark_name_device_id(name);
    if (!id) continue;
    std::string url = c.base + "/vv/" + *id + ".vv";
    KST_TRY(auto answer, webdav_expect_ok(c, {"GET", url, {}, std::nullopt, kWatermarkReadCap}, {404}));
    if (answer.status == 404) continue;
    out.push_back({std::move(*id), std::move(answer.body)});
  }
  return out;
}

Result<Bytes> webdav_read(const WebdavClient& c, std::string_view name) {
  KST_TRY_STATUS(entry_name_check(name));
  KST_TRY(auto answer, webdav_expect_ok(c, {"GET", clip_url(c, name), {}, std::nullopt, kClipReadCap + 1}, {404}));
  if (answer.status == 404) return core_error(CoreError::not_found(std::string(name)));
  if (answer.body.size() > kClipReadCap) return core_error(CoreError::too_large(answer.body.size(), kClipReadCap));
  return std::move(answer.body);
}

Result<Bytes> webdav_read_head(const WebdavClient& c, std::string_view name, std::size_t max_bytes) {
  KST_TRY_STATUS(entry_name_check(name));
  if (max_bytes == 0) return Bytes{};
  const std::string range = "Range: bytes=0-" + std::to_string(max_bytes - 1);
  // 416: the file is empty, so no byte of the range exists.
  KST_TRY(auto answer, webdav_expect_ok(c, {"GET", clip_url(c, name), {range}, std::nullopt, max_bytes}, {404, 416}));
  if (answer.status == 404) return core_error(CoreError::not_found(std::string(name)));
  if (answer.status == 416) return Bytes{};
  if (answer.body.size() > max_bytes) answer.body.resize(max_bytes);
  return std::move(answer.body);
}

Status webdav_put_clip_create(const WebdavClient& c, std::string_view name, ByteView bytes) {
  KST_TRY_STATUS(entry_name_check(name));
  const std::string clips = c.base + "/clips";
  return webdav_put_create_by_move(c, clips, clips + "/" + url_segment(name), bytes, std::string(name));
}

Result<std::vector<std::string>> webdav_list_entries(const WebdavClient& c) {
  KST_TRY(auto names, webdav_propfind_names(c, c.base + "/clips/"));
  std::erase_if(names, [](const std::string& n) { return !listing_name_accepted(n); });
  return names;
}

Status webdav_delete(const WebdavClient& c, std::string_view name) {
  KST_TRY_STATUS(entry_name_check(name));
  KST_TRY(auto answer, webdav_expect_ok(c, {"DELETE", clip_url(c, name)}, {404}));
  (void)answer;
  return ok_status();
}

}  // namespace kst::storage
