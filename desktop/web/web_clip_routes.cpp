/*
 * Answers the clip requests of web access: listing and searching, one clip, its thumbnail, its
 * content or download, and the two ways to add. `WebClipRoutes::route` picks the method by verb
 * and path, and a `ClipRoute` made for that one request checks access, runs each call to the clip
 * source on the blocking threads and builds the reply. Clips go out under web ids, translated both
 * ways through the id table in `WebShared`, which is locked only briefly and not across a wait.
 * Small bodies are read whole before the answer; larger ones leave as a stream that outlives the
 * route object.
 */
#include "desktop/web/web_clip_routes.hpp"

#include <algorithm>
#include <span>

#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/web/web_answers.hpp"
#include "core/web/web_blocking.hpp"
#include "core/web/web_clip_api.hpp"
#include "core/web/web_content.hpp"
#include "core/web/web_ids.hpp"

namespace kst::desktop::web {
namespace {

namespace kw = ::kst::web;
using kw::Task;
using kw::WebAnswer;
using kw::WebReply;
using kw::WebRequest;
using kw::WebShared;
namespace http = kw::http;

}  // namespace

// The records of the answers and the bodies, like the route below, live in coroutine frames, so
// they are of this namespace, not a file-local one.

struct CreateTextBody {
  std::string text;
};
json::RecordSpec kst_record(const CreateTextBody*) {
  return json::record("CreateTextBody", json::field("text", &CreateTextBody::text));
}

// `duplicate` also picks the status: 200 for a clip that was already there, 201 for a new one.
struct CreateResult {
  std::string id;
  bool duplicate = false;
};
json::RecordSpec kst_record(const CreateResult*) {
  return json::record("CreateResult", json::field("id", &CreateResult::id),
                      json::field("duplicate", &CreateResult::duplicate));
}

struct UploadResult {
  std::string id;
  std::string kind;
  bool duplicate = false;
};
json::RecordSpec kst_record(const UploadResult*) {
  return json::record("UploadResult", json::field("id", &UploadResult::id), json::field("kind", &UploadResult::kind),
                      json::field("duplicate", &UploadResult::duplicate));
}

// `next_cursor` is set only by a paged listing with more to come; a search leaves it empty.
struct ListAnswer {
  std::vector<history::WebClipItem> items;
  std::optional<std::string> next_cursor;
};
json::RecordSpec kst_record(const ListAnswer*) {
  return json::record("ListAnswer", json::field("items", &ListAnswer::items),
                      json::field("next_cursor", &ListAnswer::next_cursor));
}

namespace {

// A reply whose whole body is in the answer: no stream and no streamed length.
WebReply reply(WebAnswer a) { return WebReply{std::move(a), {}, std::nullopt}; }

// For "/api/v1/clips?limit=5" this is "limit=5"; without a question mark it is empty. The view
// points into the request's target, so the request must outlive it.
std::string_view query_of(const WebRequest& req) {
  const std::string_view target = req.head.target();
  const std::size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// The lock is a temporary that lasts to the end of the statement, so it covers the lookup and is
// gone before the caller waits on anything. The same holds for `web_id_of`.
std::optional<std::string> clip_id_of(WebShared& shared, std::string_view web_id) {
  return kw::web_clip_id_lookup(*shared.ids.lock(), web_id);
}

std::string web_id_of(WebShared& shared, std::string_view clip_id) {
  return kw::web_clip_id(*shared.ids.lock(), clip_id);
}

// Exactly `length` bytes after skipping `first`; none when the reader ends early.
std::optional<Bytes> read_range(history::WebClipBodyReader& reader, std::uint64_t first, std::uint64_t length) {
  // The body is only read forward here, so the bytes before `first` are read into a scratch buffer
  // and dropped.
  Bytes scratch(kw::kWebStreamChunk);
  for (std::uint64_t left = first; left > 0;) {
    const std::size_t n =
        reader.read(std::span(scratch.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size()))));
    if (n == 0) return std::nullopt;
    left -= n;
  }
  Bytes out(static_cast<std::size_t>(length));
  // A read may give fewer bytes than asked, so it repeats until the buffer is full. A `length` of
  // 0 skips the loop and gives an empty buffer, which is a success and differs from none.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t n = reader.read(std::span(out.data() + at, out.size() - at));
    if (n == 0) return std::nullopt;
    at += n;
  }
  return out;
}

// The body past the in-memory limit, chunk by chunk, each read on the blocking threads; a reader
// that ends early ends the stream short, which cuts the connection.
Task<void> stream_body(kw::WebFrameSink& sink, std::shared_ptr<WebShared> shared,
                       std::shared_ptr<history::WebClipContent> content, std::uint64_t first, std::uint64_t length) {
  // The jobs hold `content` by value, so the body stays alive while a blocking thread reads it.
  // Each job continues where the last one stopped, so they must run one after another, as the
  // waits below ensure.
  auto skip_to_first = [content, first] {
    Bytes scratch(kw::kWebStreamChunk);
    for (std::uint64_t left = first; left > 0;) {
      const std::size_t n = content->body.read(
          std::span(scratch.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size()))));
      if (n == 0) return false;
      left -= n;
    }
    return true;
  };
  auto skipped = co_await kw::web_blocking(*shared, skip_to_first);
  // Either the job did not run or the body ended before `first`; nothing has been sent from here
  // in both cases.
  if (!skipped || !*skipped) co_return;
  for (std::uint64_t left = length; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kw::kWebStreamChunk));
    auto read_piece = [content, want] {
      std::string out(want, '\0');
      std::size_t at = 0;
      // Short reads are gathered into one full piece. If the body ends midway the piece is cut to
      // what was read, and that part is still sent; the next round then reads nothing and stops.
      while (at < want) {
        const std::size_t n =
            content->body.read(std::span(reinterpret_cast<std::uint8_t*>(out.data()) + at, want - at));
        if (n == 0) break;
        at += n;
      }
      out.resize(at);
      return out;
    };
    auto piece = co_await kw::web_blocking(*shared, read_piece);
    if (!piece || piece->empty()) co_return;
    // Counted before the move below, which leaves the piece without its size. What counts is the
    // bytes really read, not the bytes wanted.
    left -= piece->size();
    // A sink that takes no more ends the loop, so the rest of the body is not read for nobody.
    if (!co_await sink.send(std::move(*piece))) co_return;
  }
}

}  // namespace

// Works on its own copy of the item, whose history id is swapped for the web id before encoding,
// so the caller's item keeps the id the source understands.
std::string web_clip_item_json(WebShared& shared, history::WebClipItem item) {
  item.id = web_id_of(shared, item.id);
  return json::record_encode(item);
}

// One request's answer.
class ClipRoute {
 public:
  // Keeps a reference to the request, which must therefore outlive this object and its running
  // coroutines.
  ClipRoute(const WebRequest& req, std::shared_ptr<WebShared> shared, std::shared_ptr<history::WebClipSource> source)
      : req_(req), shared_(std::move(shared)), source_(std::move(source)), query_(kw::web_query_parse(query_of(req))) {}

  // Guarded at `Session` with a source present, or the refusal.
  std::optional<WebReply> admit() {
    // The guard comes before the source check, so a request without access gets the guard's error
    // whether or not a source is present.
    const kw::GuardResult g = kw::web_guard(req_, kw::Access::kSession, *shared_);
    if (!g.pass) return reply(kw::web_guard_error_answer(g.error));
    if (!source_) return reply(kw::web_unavailable_answer());
    return std::nullopt;
  }

  Task<WebReply> list() {
    if (auto refused = admit()) co_return std::move(*refused);
    const std::uint64_t limit = kw::web_limit_param(kw::web_query_get(query_, "limit"));
    history::WebClipPage page;
    // The presence of `q` decides, even when its value is empty: a search then runs and `cursor`
    // is ignored.
    if (const auto q = kw::web_query_get(query_, "q")) {
      if (utf8::count(*q) > kw::kWebQueryMaxChars) co_return reply(kw::web_json_error("query_too_long"));
      auto search_clips = [src = source_, q = *q, limit] { return src->search(q, limit); };
      auto found = co_await kw::web_blocking(*shared_, search_clips);
      // Two layers can fail: the outer one is the blocking call itself, the inner one the source's
      // own result. Both become the same unavailable answer.
      if (!found || !*found) co_return reply(kw::web_unavailable_answer());
      page.items = std::move(**found);
    } else {
      std::optional<history::WebClipCursor> from;
      // An empty `cursor` counts as none and starts at the first page; one that does not resolve
      // is refused, not treated as a fresh start.
      if (const auto c = kw::web_query_get(query_, "cursor"); c && !c->empty()) {
        const auto at = kw::web_cursor_token(*shared_->ids.lock(), *c);
        if (!at) co_return reply(kw::web_json_error("bad_cursor"));
        from = history::WebClipCursor{static_cast<std::int64_t>(at->ts), at->name};
      }
      auto list_page = [src = source_, from, limit] { return src->list(from, limit); };
      auto listed = co_await kw::web_blocking(*shared_, list_page);
      if (!listed || !*listed) co_return reply(kw::web_unavailable_answer());
      page = std::move(**listed);
    }
    ListAnswer answer;
    {
      // One lock serves all the ids and the cursor. The block ends before the encoding, and
      // nothing in it waits, so the table is not held while the coroutine is suspended.
      auto ids = shared_->ids.lock();
      for (auto& item : page.items) item.id = kw::web_clip_id(*ids, item.id);
      if (page.next_cursor) {
        // The position's time is unsigned, so a negative one is raised to 0 first; -1 cast
        // directly would become 18446744073709551615.
        auto cursor = kw::web_cursor_make(
            *ids, kw::WebListPosition{static_cast<std::uint64_t>(std::max<std::int64_t>(page.next_cursor->ts, 0)),
                                      page.next_cursor->name});
        if (!cursor) co_return reply(kw::web_unavailable_answer());
        answer.next_cursor = std::move(*cursor);
      }
    }
    answer.items = std::move(page.items);
    auto text = json::record_encode_checked(answer);
    if (!text) co_return reply(kw::web_unavailable_answer());
    co_return reply(kw::web_json_answer(200, std::move(*text)));
  }

  // The clip behind a web id, or the answer that ends the route.
  Task<std::variant<history::WebClipItem, WebReply>> clip(std::string_view web_id) {
    // An unknown web id ends here without asking the source. `content` relies on `clip_id_`, set
    // below, since the item alone does not tell which id its body is opened by.
    const auto id = clip_id_of(*shared_, web_id);
    if (!id) co_return reply(kw::web_not_found_answer());
    clip_id_ = *id;
    auto get_item = [src = source_, id = *id] { return src->get(id); };
    auto got = co_await kw::web_blocking(*shared_, get_item);
    // Three layers: the blocking call, the source's result, and the item that may be absent. The
    // first two failing is unavailable; only an absent item is not found.
    if (!got || !*got) co_return reply(kw::web_unavailable_answer());
    if (!**got) co_return reply(kw::web_not_found_answer());
    co_return std::move(***got);
  }

  // The id is taken by value so that it lives in this coroutine's frame; `clip` only views it and
  // is awaited before the frame ends.
  Task<WebReply> item(std::string web_id) {
    if (auto refused = admit()) co_return std::move(*refused);
    auto found = co_await clip(web_id);
    if (auto* r = std::get_if<WebReply>(&found)) co_return std::move(*r);
    co_return reply(kw::web_json_answer(200, web_clip_item_json(*shared_, std::get<history::WebClipItem>(found))));
  }

  Task<WebReply> thumb(std::string web_id) {
    if (auto refused = admit()) co_return std::move(*refused);
    // Resolves the id directly instead of through `clip`, as the item's record is not needed and
    // this saves a call to the source.
    const auto id = clip_id_of(*shared_, web_id);
    if (!id) co_return reply(kw::web_not_found_answer());
    auto make_thumb = [src = source_, id = *id] { return src->thumbnail(id); };
    auto made = co_await kw::web_blocking(*shared_, make_thumb);
    if (!made || !*made) co_return reply(kw::web_unavailable_answer());
    if (!**made) co_return reply(kw::web_not_found_answer());
    const Bytes& png = ***made;
    WebAnswer a = kw::web_respond(200, format::kMimePng, std::string(png.begin(), png.end()));
    a.set(http::field::content_disposition, "inline");
    co_return reply(std::move(a));
  }

  Task<WebReply> content(std::string web_id, bool inline_wanted) {
    if (auto refused = admit()) co_return std::move(*refused);
    auto found = co_await clip(web_id);
    if (auto* r = std::get_if<WebReply>(&found)) co_return std::move(*r);
    const auto& item = std::get<history::WebClipItem>(found);
    std::uint64_t index = 0;
    // Picks one file of a set; missing or empty means index 0. A value that is no decimal number
    // is refused for every kind of clip, though only a file set uses the index.
    if (const auto f = kw::web_query_get(query_, "file"); f && !f->empty()) {
      const auto n = kw::web_decimal(*f);
      if (!n) co_return reply(kw::web_json_error("bad_file_index"));
      index = *n;
    }
    const std::string id = clip_id_;
    const bool set = item.kind == history::WebClipKind::kFiles;
    auto open_body = [src = source_, id, set, index] { return set ? src->clip_file(id, index) : src->content(id); };
    auto opened = co_await kw::web_blocking(*shared_, open_body);
    if (!opened || !*opened) co_return reply(kw::web_unavailable_answer());
    if (!**opened) co_return reply(kw::web_not_found_answer());
    // Shared, because the reading jobs and the stream each hold it, and the stream runs after this
    // coroutine has returned.
    auto body = std::make_shared<history::WebClipContent>(std::move(***opened));
    const kw::WebContentType type = kw::web_content_type(body->mime, inline_wanted);
    const std::string disposition = kw::web_content_disposition(type.inline_ok, body->filename);
    // Text is served whole: its Range header is not looked at, and the headers below are told that
    // ranges do not apply.
    const bool text = type.value.starts_with(format::kMimeText);
    std::uint64_t first = 0;
    std::uint64_t length = body->size;
    std::optional<kw::WebContentRange> range;
    if (!text) {
      const kw::ByteRange r = kw::web_range_parse(kw::web_header(req_.head, http::field::range), body->size);
      if (r.kind == kw::ByteRange::Kind::kUnsatisfiable) {
        WebAnswer a = kw::web_text_answer(416, "range not satisfiable\n");
        a.set(http::field::content_range, kw::web_unsatisfied_range_value(body->size));
        a.set(http::field::accept_ranges, "bytes");
        co_return reply(std::move(a));
      }
      if (r.kind == kw::ByteRange::Kind::kRange) {
        first = r.first;
        // Both ends are inclusive, hence the 1: first 100 and last 199 give a length of 100.
        length = r.last - r.first + 1;
        range = kw::WebContentRange{r.first, r.last, body->size};
      }
    }
    const unsigned status = range ? 206 : 200;
    // The size of the part asked for decides, not that of the clip, so a small range of a large
    // file is still answered from memory.
    if (length <= kw::kWebInMemoryBody) {
      auto read_body = [body, first, length] { return read_range(body->body, first, length); };
      auto bytes = co_await kw::web_blocking(*shared_, read_body);
      // A body that ends early can still become a proper error here, because no head has been
      // sent; the streamed path can only stop short.
      if (!bytes || !*bytes) co_return reply(kw::web_unavailable_answer());
      WebAnswer a = kw::web_respond(status, type.value, std::string((*bytes)->begin(), (*bytes)->end()));
      kw::web_content_headers(a, disposition, length, !text, range);
      shared_->reliability->add(Reliability::kWebBytesServed, length);
      co_return reply(std::move(a));
    }
    WebAnswer a = kw::web_respond(status, type.value, {});
    kw::web_content_headers(a, disposition, length, !text, range);
    a.erase(http::field::content_length);  // the stream's head carries it
    shared_->reliability->add(Reliability::kWebBytesServed, length);
    WebReply r{std::move(a), {}, length};
    // Captures copies and not `this`: the route object is gone by the time the stream runs. The
    // copies keep the body and the shared state alive until then.
    r.stream = [shared = shared_, body, first, length](kw::WebFrameSink& sink) {
      return stream_body(sink, shared, body, first, length);
    };
    co_return r;
  }

  // The guard asks for the right to add and comes before the body is read, so a refused request
  // costs no reading here. The body is read under its limit before the source is checked.
  Task<WebReply> create_text() {
    const kw::GuardResult g = kw::web_guard(req_, kw::Access::kAdd, *shared_);
    if (!g.pass) co_return reply(kw::web_guard_error_answer(g.error));
    const auto body = co_await req_.body.read(kw::kWebTextBodyLimit);
    if (!body) co_return reply(kw::web_too_large_answer(kw::kWebTextBodyLimit));
    if (!source_) co_return reply(kw::web_unavailable_answer());
    auto parsed = json::record_decode<CreateTextBody>(*body);
    if (!parsed) co_return reply(kw::web_json_error("bad_json"));
    // Only a text of no bytes is refused; one of blanks alone passes this check and goes to the
    // source.
    if (parsed->text.empty()) co_return reply(kw::web_json_error("empty_text"));
    auto add_text = [src = source_, t = std::move(parsed->text)] { return src->add_text(t); };
    auto added = co_await kw::web_blocking(*shared_, add_text);
    if (!added || !*added) co_return reply(kw::web_unavailable_answer());
    shared_->reliability->add(Reliability::kWebClipsCreated);
    const history::WebAddResult& r = **added;
    const std::string text = json::record_encode(CreateResult{web_id_of(*shared_, r.id), r.duplicate});
    co_return reply(kw::web_json_answer(r.duplicate ? 200 : 201, text));
  }

  // Takes the raw body as the file, with its name and type from the headers. The limit comes from
  // the shared settings, unlike the fixed one for text.
  Task<WebReply> upload() {
    const kw::GuardResult g = kw::web_guard(req_, kw::Access::kAdd, *shared_);
    if (!g.pass) co_return reply(kw::web_guard_error_answer(g.error));
    const std::uint64_t limit = shared_->max_upload_bytes;
    const auto name_header = kw::web_header(req_.head, "x-kst-filename");
    const auto type_header = kw::web_header(req_.head, http::field::content_type);
    const auto body = co_await req_.body.read(limit);
    if (!body) co_return reply(kw::web_too_large_answer(limit));
    if (body->empty()) co_return reply(kw::web_json_answer(415, kw::web_error_json("empty_body")));
    const std::string name = kw::web_upload_file_name(name_header);
    const std::string mime = kw::web_upload_mime(type_header);
    if (!source_) co_return reply(kw::web_unavailable_answer());
    auto store_upload = [src = source_, name, mime, &body] { return src->upload(name, mime, as_bytes(*body)); };
    auto added = co_await kw::web_blocking(*shared_, store_upload);
    if (!added || !*added) co_return reply(kw::web_unavailable_answer());
    shared_->reliability->add(Reliability::kWebClipsCreated);
    shared_->reliability->add(Reliability::kWebUploads);
    const history::WebAddResult& r = **added;
    // The kind the source settled on, not the type the client sent; whatever is not an image is
    // reported as "file".
    const std::string kind = r.kind == history::WebClipKind::kImage ? "image" : "file";
    const std::string text = json::record_encode(UploadResult{web_id_of(*shared_, r.id), kind, r.duplicate});
    co_return reply(kw::web_json_answer(r.duplicate ? 200 : 201, text));
  }

 private:
  const WebRequest& req_;
  std::shared_ptr<WebShared> shared_;
  std::shared_ptr<history::WebClipSource> source_;
  kw::WebQuery query_;
  std::string clip_id_;  // the history's id of the web id `clip` resolved
};

// None means the request is not one of these routes, which differs from a not-found answer for a
// clip. The `ClipRoute` lives in this frame, so its methods must be awaited here and not handed
// on.
Task<std::optional<WebReply>> WebClipRoutes::route(const WebRequest& req, std::shared_ptr<WebShared> shared) {
  const std::string_view target = req.head.target();
  const std::string_view path = target.substr(0, target.find('?'));
  ClipRoute r(req, std::move(shared), source_);
  const http::verb method = req.head.method();
  // The two adding paths must match exactly, with the query already cut off. After them only GET
  // goes on, so any other verb, HEAD included, yields none.
  if (method == http::verb::post && path == "/api/v1/clips") co_return co_await r.create_text();
  if (method == http::verb::put && path == "/api/v1/upload") co_return co_await r.upload();
  if (method != http::verb::get) co_return std::nullopt;
  const auto sub = kw::web_clip_subpath(path);
  if (!sub) co_return std::nullopt;
  switch (sub->route) {
    case kw::WebClipRoute::kList:
      co_return co_await r.list();
    case kw::WebClipRoute::kItem:
      co_return co_await r.item(sub->id);
    case kw::WebClipRoute::kThumb:
      co_return co_await r.thumb(sub->id);
    case kw::WebClipRoute::kContent:
      // Content and download share one method; the flag only says whether showing in the browser
      // is wanted, and the content type still decides whether it is allowed.
      co_return co_await r.content(sub->id, true);
    case kw::WebClipRoute::kDownload:
      co_return co_await r.content(sub->id, false);
  }
  co_return std::nullopt;
}

}  // namespace kst::desktop::web
