/*
 * Runs one blocking HTTP exchange per `HttpAgent::send` on a libcurl easy handle borrowed from the
 * agent's pool. `send` points libcurl's callbacks at objects in its own frame: the upload cursor,
 * the answer sink and the header lines. After the transfer it turns libcurl's code into a response
 * or an `HttpFailure`; a transfer its own callbacks stopped still counts as a response. Threads
 * sending through one agent share only its options, the share handle with its mutexes, and the
 * idle pool, while a borrowed handle belongs to one request at a time.
 */
#include "core/storage/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <mutex>

#include "core/base/ascii.hpp"
#include "core/base/secret.hpp"

namespace kst::storage {

namespace {

// libcurl's global setup is process-wide and not thread-safe in every build, so agents built at
// the same moment must not both run it. It has to come before the share handle is made.
void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The upload side of one request.
struct UploadCursor {
  // A view, not a copy: the caller's bytes must stay alive until the transfer ends. `offset` never
  // exceeds its size, so the subtraction in `http_read_body` cannot wrap.
  ByteView data;
  std::size_t offset = 0;
};

// The download side of one request.
struct AnswerSink {
  CURL* handle = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t failure_cap = 0;  // failure answer bytes kept
  Bytes* body = nullptr;
  // Set when the cap or the stream ended the transfer, so that `send` can tell a deliberate stop
  // from a real write error.
  bool cut = false;
  std::uint64_t dropped = 0;  // bytes of a failure answer read and thrown away
  const std::function<bool(ByteView)>* stream = nullptr;
  bool streamed = false;  // some of a success answer went to `stream`
};

// A failure answer's body is read (so the connection can carry the next request) only up to this.
constexpr std::uint64_t kFailureBodyDropCap = 65'536;

// With 10 bytes left and room for 16384 it copies 10, and the next call returns 0, which libcurl
// takes as the end of the body.
std::size_t http_read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<UploadCursor*>(user);
  std::size_t n = std::min(size * count, up->data.size() - up->offset);
  if (n > 0) std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

// libcurl calls this to rewind when it has to send the body again, for instance after a reused
// connection turned out to be dead. Only absolute positions from 0 up to and including the size
// are accepted.
int http_seek_body(void* user, curl_off_t offset, int origin) {
  auto* up = static_cast<UploadCursor*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > up->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  up->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::size_t http_write_answer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  // Statuses below 400, redirects among them, never count as a kept failure, whatever
  // `failure_cap` says.
  const bool kept_failure = status >= 400 && sink->failure_cap > 0;
  if ((status < 200 || status >= 300) && !kept_failure) {
    // Only a success answer's body is kept; a long failure body stops the transfer.
    sink->dropped += n;
    // Returning a count other than `n` stops the transfer. Exactly 65536 dropped bytes still pass;
    // one more ends it.
    return sink->dropped > kFailureBodyDropCap ? 0 : n;
  }
  // The pointer is set for every request, so the second test is the one that asks whether the
  // caller supplied a function. Failure bodies never go to the stream.
  if (!kept_failure && sink->stream != nullptr && *sink->stream) {
    sink->streamed = true;
    if ((*sink->stream)(ByteView(reinterpret_cast<const std::uint8_t*>(data), n))) return n;
    sink->cut = true;
    return 0;
  }
  std::uint64_t cap = kept_failure ? sink->failure_cap : sink->cap;
  // With a cap of 100, 90 bytes held and 25 arriving, `room` is 10: ten bytes are kept and the
  // transfer is cut. An answer that ends exactly at the cap is not cut. The `min` keeps the
  // subtraction from wrapping.
  std::uint64_t room = cap - std::min<std::uint64_t>(cap, sink->body->size());
  if (n > room) {
    sink->body->insert(sink->body->end(), data, data + room);
    sink->cut = true;
    return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

// The answer's header lines. An interim or earlier answer (100 Continue, a 401 before the
// credentials went along) starts again at its status line, so only the final answer's remain.
std::size_t http_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* lines = static_cast<std::vector<std::string>*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    lines->clear();
  } else if (!line.empty()) {
    lines->emplace_back(line);
  }
  // The full count goes back although the stored line is trimmed; a smaller one would make libcurl
  // fail the transfer.
  return size * count;
}

// Header lists hold the Authorization value: wipe every copy before it is freed.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* p = list; p != nullptr; p = p->next) secure_wipe(p->data, std::strlen(p->data));
    curl_slist_free_all(list);
  }
  bool add(const std::string& header) {
    // libcurl copies the string into a new node and returns null on failure, leaving the old list
    // intact. `list` therefore changes only after the check; otherwise the earlier nodes would be
    // lost without being wiped.
    curl_slist* next = curl_slist_append(list, header.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

std::string url_host(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  if (u == nullptr) return host;
  char* part = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  return host;
}

// Order decides the kind. Timeouts, connection and TLS errors keep theirs even after body bytes
// came in; only then does `body_started` count. A CURLE_RECV_ERROR is thus `kBodyRead` once part
// of a success body arrived and `kDropped` before that.
HttpFailureKind http_failure_kind(CURLcode rc, bool body_started) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpFailureKind::kUnreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailureKind::kTls;
    default:
      break;
  }
  if (body_started) return HttpFailureKind::kBodyRead;
  switch (rc) {
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return HttpFailureKind::kDropped;
    default:
      return HttpFailureKind::kTransport;
  }
}

}  // namespace

bool host_is_loopback(std::string_view host) {
  if (host == "[::1]" || host == "::1") return true;
  const std::string lower = ascii_lower(host);
  if (lower == "localhost" || lower == "localhost.") return true;
  in_addr addr{};
  if (inet_pton(AF_INET, lower.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

// The result points into `response.headers`, so the response must outlive it. Lines without a
// colon are passed over.
std::optional<std::string_view> http_header_value(const HttpResponse& response, std::string_view name) {
  for (const std::string& line : response.headers) {
    std::string_view l = line;
    std::size_t colon = l.find(':');
    if (colon == std::string_view::npos || !ascii_iequals(l.substr(0, colon), name)) continue;
    std::string_view value = l.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}

// The state shared by concurrent `send` calls. Its address is registered with libcurl as callback
// data, so an `Impl` must stay where it was created.
struct HttpAgent::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_lock;
  std::vector<CURL*> idle;  // easy handles between requests

  // libcurl names the kind of shared data it is about to touch, and each kind has its own mutex.
  // The access mode is ignored, so readers exclude each other too.
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Impl() {
    share = curl_share_init();
    // A null share is left for `send` to report, because the constructor has no error to return.
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    // Idle handles go first: they are still attached to the share, and libcurl refuses to free a
    // share in use. Closing them may also call the lock callbacks, which works because the mutexes
    // are destroyed only after this body. No `send` may be running at this point.
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share != nullptr) curl_share_cleanup(share);
  }

  CURL* take() {
    {
      std::lock_guard g(idle_lock);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        // Clears the previous request's options but keeps the handle's live connections and
        // caches, which is the gain of pooling. Every option must therefore be set again for each
        // request.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    std::lock_guard g(idle_lock);
    idle.push_back(h);
  }
};

HttpAgent::HttpAgent(HttpOptions options) : options_(std::move(options)) {
  curl_global_once();
  impl_ = std::make_unique<Impl>();
}

HttpAgent::~HttpAgent() = default;

Result<HttpResponse> HttpAgent::send(const HttpRequest& request) {
  auto fail = [&](HttpFailureKind kind, std::string_view why) {
    return Error::of(HttpFailure{kind}, fmt::format("{} {}: {}", request.method, request.url, why));
  };
  if (impl_->share == nullptr) return fail(HttpFailureKind::kTransport, "the HTTP client could not start");
  CURL* h = impl_->take();
  if (h == nullptr) return fail(HttpFailureKind::kTransport, "the HTTP client could not start");
  // Declared ahead of the header list and the callback objects, so it is destroyed after them: the
  // handle returns to the pool on every path, early failures included, once the headers are wiped.
  struct Returner {
    Impl* impl;
    CURL* h;
    ~Returner() { impl->give_back(h); }
  } returner{impl_.get(), h};

  HeaderList headers;
  for (const auto& line : request.headers) {
    if (!headers.add(line)) return fail(HttpFailureKind::kTransport, "out of memory");
  }
  // libcurl would otherwise wait for a "100 Continue" before sending a large body.
  if (request.body && !headers.add("Expect:")) return fail(HttpFailureKind::kTransport, "out of memory");

  HttpResponse response;
  // Filled by position, so this list has to follow the field order of `AnswerSink`.
  AnswerSink sink{h, request.answer_cap, request.failure_cap, &response.body, false, 0, &request.body_sink, false};
  UploadCursor upload{request.body.value_or(ByteView{}), 0};
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) {
    // Only these anchors: the system's folder of certificates would otherwise be read again on every
    // handshake (tens of milliseconds each).
    curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // Without this, libcurl may use signals to time out name lookups, which does not work in a
  // process with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.deadline.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_deadline.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  // libcurl keeps the pointer and does not copy the list, so `headers` must live until the
  // transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &http_write_answer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &http_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  // A request to this computer never goes through a proxy from the environment.
  if (request.no_environment_proxy || host_is_loopback(url_host(request.url)))
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no body; with only the method name changed it would wait for one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    // An upload sends the body with its length and no content type; the method name is set below.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &http_read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &http_seek_body);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
  }
  std::string method(request.method);
  // The three methods left out already follow from the options above, PUT from the upload option.
  // Others replace just the name on the request line, so a DELETE without a body is otherwise sent
  // like a GET.
  if (method != "GET" && method != "HEAD" && method != "PUT") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Drop the pointers into this frame before the handle goes back to the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // A write error the callbacks caused on purpose is not a failure: the status, the headers and
  // the bytes kept so far are returned, marked as cut.
  if (rc == CURLE_WRITE_ERROR && (sink.cut || sink.dropped > kFailureBodyDropCap)) {
    response.body_cut = true;
    return response;
  }
  if (rc != CURLE_OK) {
    // libcurl may leave the buffer empty, in which case the general text for the code is used.
    std::string why = errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(curl_easy_strerror(rc));
    // Streamed bytes never reach `response.body`, hence the separate flag. A failure answer that
    // breaks off does not count as a started body.
    bool body_started = response.status >= 200 && response.status < 300 && (!response.body.empty() || sink.streamed);
    return fail(http_failure_kind(rc, body_started), why);
  }
  return response;
}

}  // namespace kst::storage
