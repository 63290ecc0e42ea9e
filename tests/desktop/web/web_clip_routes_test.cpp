/*
 * Sends HTTP requests for clips through the real web router and checks statuses, headers and
 * bodies against a clip source held in memory. The fixture builds the shared web state, opens a
 * session and installs the clip routes over that source; a test fills the source, sends requests
 * and reads the answer, then looks at what the source recorded. Streamed replies are drained into
 * a string, so they compare like any other body. Tests list the clips before using a single one,
 * because listing is what hands out the web ids.
 */
#include "desktop/web/web_clip_routes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/web/web_answers.hpp"
#include "core/web/web_ids.hpp"

namespace kst::desktop::web {
namespace {

namespace kw = ::kst::web;
namespace http = kw::http;
using history::WebClipItem;
using history::WebClipKind;

// Drives one coroutine to its end on a private io_context. io.run() returns once no work is left,
// so the future is ready by then, and f.get() rethrows whatever the task threw.
template <class T>
T run(kw::Task<T> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return f.get();
}

// The item is what listings show, while mime and body are what the content call serves. The files
// list is filled just for a clip that is a set of files, and its order gives the file index.
struct Stored {
  WebClipItem item;
  std::string mime;
  Bytes body;
  std::vector<std::pair<std::string, Bytes>> files;
};

// Clips in memory, newest first; a failing source answers every call with an error.
class MemorySource final : public history::WebClipSource {
 public:
  std::vector<Stored> clips;
  // Read by list, search, get and add_text.
  bool failing = false;
  std::vector<std::string> added_texts;
  std::vector<std::tuple<std::string, std::string, Bytes>> uploads;
  // The cursor as list received it, after the routes opened the sealed string. A listing without a
  // cursor empties it again.
  std::optional<history::WebClipCursor> last_cursor;

  std::string device_name() override { return "Desk"; }
  Result<history::WebClipPage> list(const std::optional<history::WebClipCursor>& cursor, std::uint64_t limit) override {
    if (failing) return Error("disk on fire");
    last_cursor = cursor;
    history::WebClipPage page;
    // With a cursor, clips are skipped up to and including the one it names, so a page starts
    // right after it. The match is by id alone, and an id that is not found gives an empty page.
    bool after = !cursor;
    for (const auto& c : clips) {
      if (!after) {
        after = c.item.id == cursor->name;
        continue;
      }
      // The limit is tested before adding, so a next cursor exists only when another clip remains.
      // With five clips and a limit of 2, the page holds clip-0 and clip-1, and reaching clip-2
      // sets the cursor to clip-1 and its time, 99.
      if (page.items.size() == limit) {
        const auto& last = page.items.back();
        page.next_cursor = history::WebClipCursor{last.ts, last.id};
        break;
      }
      page.items.push_back(c.item);
    }
    return page;
  }
  Result<std::vector<WebClipItem>> search(std::string_view q, std::uint64_t limit) override {
    if (failing) return Error("disk on fire");
    std::vector<WebClipItem> out;
    for (const auto& c : clips)
      if (c.item.preview.find(q) != std::string::npos && out.size() < limit) out.push_back(c.item);
    return out;
  }
  // The pointer leads into the clips vector, so it holds only until clips are added or removed.
  const Stored* find(std::string_view id) const {
    for (const auto& c : clips)
      if (c.item.id == id) return &c;
    return nullptr;
  }
  Result<std::optional<WebClipItem>> get(std::string_view id) override {
    if (failing) return Error("disk on fire");
    const Stored* s = find(id);
    return s ? std::optional(s->item) : std::nullopt;
  }
  Result<std::optional<history::WebClipContent>> content(std::string_view id) override {
    const Stored* s = find(id);
    if (!s) return std::optional<history::WebClipContent>();
    return std::optional(
        history::WebClipContent{s->mime, s->item.filename, history::WebClipBodyReader(s->body), s->body.size()});
  }
  // An index past the last file is an empty optional rather than an error, which the route answers
  // with not_found.
  Result<std::optional<history::WebClipContent>> clip_file(std::string_view id, std::uint64_t index) override {
    const Stored* s = find(id);
    if (!s || index >= s->files.size()) return std::optional<history::WebClipContent>();
    const auto& [name, bytes] = s->files[index];
    return std::optional(
        history::WebClipContent{"application/octet-stream", name, history::WebClipBodyReader(bytes), bytes.size()});
  }
  Result<std::optional<Bytes>> thumbnail(std::string_view id) override {
    const Stored* s = find(id);
    if (!s || s->item.kind != WebClipKind::kImage) return std::optional<Bytes>();
    return std::optional(Bytes{0x89, 'P', 'N', 'G'});
  }
  // The id is built from the text, so adding the same text twice gives the same id, the second
  // time marked as a duplicate.
  Result<history::WebAddResult> add_text(std::string_view text) override {
    if (failing) return Error("sync loop unavailable");
    const bool dup = std::find(added_texts.begin(), added_texts.end(), text) != added_texts.end();
    if (!dup) added_texts.emplace_back(text);
    return history::WebAddResult{"text-" + std::string(text), dup, WebClipKind::kText};
  }
  // Keeps the name and type as the route passed them on, which lets a test see how the headers
  // were decoded. Just image/png counts as an image here.
  Result<history::WebAddResult> upload(std::string_view name, std::string_view mime, ByteView bytes) override {
    uploads.emplace_back(std::string(name), std::string(mime), Bytes(bytes.begin(), bytes.end()));
    return history::WebAddResult{"up-" + std::string(name), false,
                                 mime == "image/png" ? WebClipKind::kImage : WebClipKind::kFile};
  }
};

Stored text_clip(std::string id, std::int64_t ts, std::string text) {
  Stored s;
  s.item = history::web_clip_item_new(id, "text/plain", "Desk", ts, false);
  s.item.preview = text;
  s.item.text = text;
  s.item.size = text.size();
  s.mime = "text/plain";
  s.body = Bytes(text.begin(), text.end());
  return s;
}

// The size is taken before body is moved into the clip; after the move it could no longer be
// relied on.
Stored file_clip(std::string id, std::string mime, std::string name, Bytes body) {
  Stored s;
  s.item = history::web_clip_item_new(id, mime, "Desk", 5, false);
  s.item.kind = mime.starts_with("image/") ? WebClipKind::kImage : WebClipKind::kFile;
  s.item.filename = name;
  s.item.size = body.size();
  s.mime = mime;
  s.body = std::move(body);
  return s;
}

// An absent key gives a shared null value, so lookups can be chained without a check. Otherwise
// the reference points into v, which must outlive its use.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* m = v.find(key);
  return m ? *m : kNull;
}
// A missing or non-text member turns into a visible marker, so the comparison fails with a
// readable message instead of dereferencing null.
std::string text_of(const json::Value& v, std::string_view key) {
  const std::string* s = member(v, key).if_string();
  return s ? *s : std::string("(not text)");
}
std::size_t count_of(const json::Value& v, std::string_view key) {
  const auto* a = member(v, key).if_array();
  return a ? a->size() : 0;
}

// The whole answer is kept in head for header checks. An empty stream_length is how a test tells
// that the body was held in memory.
struct Answer {
  unsigned status = 0;
  std::string body;
  kw::WebAnswer head;
  std::optional<std::uint64_t> stream_length;
  json::Value json() const { return json::parse(body).value(); }
};

// Collects what a streamed body sends.
class Collect final : public kw::WebFrameSink {
 public:
  kw::Task<bool> send(std::string frame) override {
    out += frame;
    co_return true;
  }
  std::string out;
};

// The default initialisers run before the constructor body, so clock and source exist when the
// shared state and the routes are built. The clock is declared ahead of shared and is therefore
// destroyed after it.
struct ClipRoutesFixture : ::testing::Test {
  ClipRoutesFixture() {
    shared = *kw::web_shared_new(clock, nullptr);
    shared->port = 7777;
    *shared->allowed_hosts.lock() = {"localhost"};
    // The session is opened for the same address that call() gives as the client.
    cookie = kw::web_session_create(*shared->sessions.lock(), "10.0.0.5", "", 1000)->cookie;
    shared->extra = std::make_shared<WebClipRoutes>(source);
  }

  // Requests enter at the router rather than at the clip routes, so refusals for a bad session or
  // a missing permission are covered too.
  Answer call(http::verb method, std::string target, std::optional<std::string> body = std::nullopt,
              std::vector<std::pair<std::string, std::string>> extra = {}) {
    kw::WebRequestHead h;
    h.method(method);
    h.target(target);
    h.set(http::field::host, "localhost:7777");
    h.set(http::field::cookie, "kst_web=" + cookie);
    // Requests that change something carry an Origin matching the Host and the x-kst-web header.
    // GET requests go without both and are still answered.
    if (method != http::verb::get) {
      h.set(http::field::origin, "http://localhost:7777");
      h.set("x-kst-web", "1");
    }
    // Setting a field replaces an earlier one of the same name, so the extras come last and can
    // override the defaults above.
    for (const auto& [k, v] : extra) h.set(k, v);
    kw::WebFixedBody b(std::move(body));
    kw::WebReply r = run(kw::web_router(kw::WebRequest{h, b, "10.0.0.5"}, shared));
    Answer a{r.answer.result_int(), r.answer.body(), r.answer, r.stream_length};
    // A streamed reply produces its body only when the stream is run, so it is collected here and
    // replaces the body copied above.
    if (r.stream) {
      Collect sink;
      boost::asio::io_context io;
      auto f = boost::asio::co_spawn(io, r.stream(sink), boost::asio::use_future);
      io.run();
      f.get();
      a.body = sink.out;
    }
    return a;
  }
  Answer get(std::string target, std::vector<std::pair<std::string, std::string>> extra = {}) {
    return call(http::verb::get, std::move(target), std::nullopt, std::move(extra));
  }
  // Uses the same id table as the routes, so the result equals the id a listing showed for that
  // clip.
  std::string web_id(std::string_view clip_id) { return kw::web_clip_id(*shared->ids.lock(), clip_id); }

  ManualClock clock{2000};
  std::shared_ptr<MemorySource> source = std::make_shared<MemorySource>();
  std::shared_ptr<kw::WebShared> shared;
  std::string cookie;
};

TEST_F(ClipRoutesFixture, ListsInPagesWithSealedCursorsAndSearches) {
  // Times fall from 100 for clip-0 to 96 for clip-4, which keeps the newest-first order the source
  // expects.
  for (int i = 0; i < 5; ++i)
    source->clips.push_back(text_clip("clip-" + std::to_string(i), 100 - i, "note " + std::to_string(i)));
  Answer first = get("/api/v1/clips/?limit=2");
  ASSERT_EQ(first.status, 200u) << first.body;
  const json::Value page = first.json();
  ASSERT_EQ(count_of(page, "items"), 2u);
  // Browsers see web ids, never the history's ids; the cursor names neither id nor time.
  EXPECT_EQ(text_of((*member(page, "items").if_array())[0], "id"), web_id("clip-0"));
  const std::string cursor = text_of(page, "next_cursor");
  EXPECT_EQ(first.body.find("clip-"), std::string::npos);
  EXPECT_EQ(cursor.find("clip"), std::string::npos);
  // "text" travels inline and "filename" is null; a missing "text" is left out.
  EXPECT_NE(first.body.find(R"("text":"note 0")"), std::string::npos) << first.body;
  source->clips[0].item.text.reset();
  EXPECT_EQ(get("/api/v1/clips?limit=1").body.find(R"("text":)"), std::string::npos);

  Answer second = get("/api/v1/clips?limit=2&cursor=" + cursor);
  ASSERT_EQ(second.status, 200u);
  ASSERT_TRUE(source->last_cursor);
  EXPECT_EQ(source->last_cursor->name, "clip-1");
  EXPECT_EQ(source->last_cursor->ts, 99);

  std::string forged = cursor;
  // Swaps the last character for one that surely differs, so the forged cursor never equals the
  // real one.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  for (const std::string& bad : {forged, std::string(513, 'A'), std::string("nonsense")})
    EXPECT_EQ(get("/api/v1/clips?cursor=" + bad).body, R"({"error":"bad_cursor"})") << bad;
  EXPECT_EQ(get("/api/v1/clips?cursor=").status, 200u);  // an empty cursor lists from the newest

  // The plus sign decodes to a space, so the query is "note 3" and matches one preview out of
  // five.
  Answer found = get("/api/v1/clips?q=note+3&cursor=garbage");  // the cursor is ignored with "q"
  ASSERT_EQ(found.status, 200u);
  EXPECT_EQ(count_of(found.json(), "items"), 1u);
  EXPECT_TRUE(member(found.json(), "next_cursor").is_null());
  // Each of these characters takes two bytes, so 200 of them make 400 bytes and still pass. One
  // more, sent percent-encoded, is refused: the limit counts decoded characters, not bytes.
  std::string q200;
  for (int i = 0; i < 200; ++i) q200 += "\xC3\xA9";
  EXPECT_EQ(get("/api/v1/clips?q=" + q200).status, 200u);
  EXPECT_EQ(get("/api/v1/clips?q=" + q200 + "%C3%A9").body, R"({"error":"query_too_long"})");
}

TEST_F(ClipRoutesFixture, ItemsThumbnailsAndTheirRefusals) {
  source->clips.push_back(text_clip("t1", 10, "hello"));
  source->clips.push_back(file_clip("img", "image/png", "p.png", Bytes{1, 2, 3}));
  get("/api/v1/clips");  // hands out the web ids
  const Answer item = get("/api/v1/clips/" + web_id("t1"));
  ASSERT_EQ(item.status, 200u);
  EXPECT_EQ(text_of(item.json(), "id"), web_id("t1"));
  const Answer thumb = get("/api/v1/clips/" + web_id("img") + "/thumb");
  EXPECT_EQ(thumb.status, 200u);
  EXPECT_EQ(thumb.head[http::field::content_type], "image/png");
  EXPECT_EQ(thumb.head[http::field::content_disposition], "inline");
  // The clip exists but has no thumbnail, and the answer is the same as for an unknown id.
  EXPECT_EQ(get("/api/v1/clips/" + web_id("t1") + "/thumb").body, R"({"error":"not_found"})");
  EXPECT_EQ(get("/api/v1/clips/unknown").body, R"({"error":"not_found"})");
  // A trailing slash is no clip route: the plain 404 of unmatched paths.
  EXPECT_EQ(get("/api/v1/clips/" + web_id("t1") + "/").body, "not found\n");
  // A stranger's cookie is refused before the source is asked.
  cookie = "nope";
  EXPECT_EQ(get("/api/v1/clips").status, 401u);
}

TEST_F(ClipRoutesFixture, ContentRangesTypesAndStreaming) {
  // One byte more than 1 MiB, the smallest size that is streamed; the "edge" clip below sits
  // exactly on the limit.
  Bytes big(1048577);
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so a chunk
  // shifted by fewer than 256 bytes would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  source->clips.push_back(text_clip("t1", 10, "hello text"));
  source->clips.push_back(file_clip("zip", "application/zip", "a.zip", Bytes{'a', 'b', 'c', 'd', 'e'}));
  source->clips.push_back(file_clip("big", "image/png", "big.png", big));
  source->clips.push_back(file_clip("edge", "image/png", "edge.png", Bytes(1048576, 9)));
  Stored set = file_clip("set", "application/x-kestralon-files", "", {});
  // file_clip picks the kind from the type and would leave this one as a plain file, so the kind
  // is set afterwards.
  set.item.kind = WebClipKind::kFiles;
  set.files = {{"one.txt", Bytes{'1'}}, {"two.txt", Bytes{'2', '2'}}};
  source->clips.push_back(set);
  get("/api/v1/clips");

  const Answer text = get("/api/v1/clips/" + web_id("t1") + "/content", {{"range", "bytes=0-1"}});
  EXPECT_EQ(text.status, 200u);  // text is always whole
  EXPECT_EQ(text.body, "hello text");
  EXPECT_EQ(text.head[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(text.head.count(http::field::accept_ranges), 0u);
  const Answer text_down = get("/api/v1/clips/" + web_id("t1") + "/download");
  EXPECT_EQ(text_down.head[http::field::content_type], "text/plain");
  EXPECT_EQ(text_down.head[http::field::content_disposition], "attachment");

  // Both ends of a range are inclusive: bytes 1 to 2 of "abcde" are "bc". The stored zip type is
  // not passed on; the clip goes out as a generic attachment.
  const Answer zip = get("/api/v1/clips/" + web_id("zip") + "/content", {{"range", "bytes=1-2"}});
  EXPECT_EQ(zip.status, 206u);
  EXPECT_EQ(zip.body, "bc");
  EXPECT_EQ(zip.head[http::field::content_type], "application/octet-stream");
  EXPECT_EQ(zip.head[http::field::content_disposition], "attachment; filename=\"a.zip\"");
  EXPECT_EQ(zip.head[http::field::content_range], "bytes 1-2/5");
  // The last valid offset of five bytes is 4, so a range starting at 5 cannot be met, and the
  // answer states just the full size.
  const Answer past = get("/api/v1/clips/" + web_id("zip") + "/content", {{"range", "bytes=5-"}});
  EXPECT_EQ(past.status, 416u);
  EXPECT_EQ(past.head[http::field::content_range], "bytes */5");

  const Answer edge = get("/api/v1/clips/" + web_id("edge") + "/content");
  EXPECT_EQ(edge.status, 200u);
  EXPECT_FALSE(edge.stream_length);  // exactly 1 MiB is read into memory
  const Answer streamed = get("/api/v1/clips/" + web_id("big") + "/download");
  EXPECT_EQ(streamed.status, 200u);
  ASSERT_EQ(streamed.stream_length, big.size());
  EXPECT_EQ(streamed.body, std::string(big.begin(), big.end()));
  // A suffix range counts from the end, here offsets 1048574 to 1048576.
  const Answer tail = get("/api/v1/clips/" + web_id("big") + "/content", {{"range", "bytes=-3"}});
  EXPECT_EQ(tail.status, 206u);
  EXPECT_EQ(tail.body, std::string(big.end() - 3, big.end()));

  // File indexes start at 0 and an empty value means the first file. A number past the end is
  // not_found, while a value that is no number has an error of its own.
  EXPECT_EQ(get("/api/v1/clips/" + web_id("set") + "/download?file=1").body, "22");
  EXPECT_EQ(get("/api/v1/clips/" + web_id("set") + "/download?file=").body, "1");
  EXPECT_EQ(get("/api/v1/clips/" + web_id("set") + "/download?file=2").body, R"({"error":"not_found"})");
  EXPECT_EQ(get("/api/v1/clips/" + web_id("set") + "/download?file=x").body, R"({"error":"bad_file_index"})");
  // The full download of the big clip accounts for big.size() bytes, and the other bodies served
  // push the counter above it.
  EXPECT_EQ(shared->reliability->get(kst::Reliability::kWebBytesServed) > big.size(), true);
}

// Adding needs kReadAdd, so it is granted first; the end of the test drops to kReadOnly, where
// adding is refused but listing still works.
TEST_F(ClipRoutesFixture, AddingTextsAndUploads) {
  *shared->permission.lock() = kw::WebPermission::kReadAdd;
  const Answer made = call(http::verb::post, "/api/v1/clips", R"({"text":"from the phone","extra":1})");
  EXPECT_EQ(made.status, 201u) << made.body;
  EXPECT_EQ(made.body, R"({"id":")" + web_id("text-from the phone") + R"(","duplicate":false})");
  const Answer again = call(http::verb::post, "/api/v1/clips", R"({"text":"from the phone"})");
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(member(again.json(), "duplicate"), json::Value(true));
  // A wrong type, a missing key, a repeated key and broken JSON share one error. The last body is
  // one byte over the limit and no JSON either, so its 413 shows that size is judged before
  // parsing.
  const struct {
    std::optional<std::string> body;
    unsigned status;
    std::string answer;
  } refused[] = {
      {R"({"text":""})", 400, R"({"error":"empty_text"})"},
      {R"({"text":1})", 400, R"({"error":"bad_json"})"},
      {"not json", 400, R"({"error":"bad_json"})"},
      {R"({"other":"x"})", 400, R"({"error":"bad_json"})"},
      {R"({"text":"a","text":"b"})", 400, R"({"error":"bad_json"})"},
      {std::string(1048577, 'x'), 413, R"({"error":"too_large","max_bytes":1048576})"},
  };
  for (const auto& r : refused) {
    const Answer a = call(http::verb::post, "/api/v1/clips", r.body);
    EXPECT_EQ(a.status, r.status) << r.answer;
    EXPECT_EQ(a.body, r.answer);
  }
  EXPECT_EQ(call(http::verb::post, "/api/v1/clips", R"({"text":"  "})").status, 201u);  // spaces are text

  // A tiny limit makes the boundary cheap to test: three bytes pass and nine are refused.
  shared->max_upload_bytes = 8;
  // The file name arrives percent-encoded and is decoded to UTF-8. The content type is lowercased
  // and loses its parameter, so "TEXT/Plain; x=1" reaches the source as "text/plain".
  const Answer up = call(http::verb::put, "/api/v1/upload", "abc",
                         {{"x-kst-filename", "notes%20%E2%82%AC.txt"}, {"content-type", "TEXT/Plain; x=1"}});
  EXPECT_EQ(up.status, 201u);
  EXPECT_EQ(text_of(up.json(), "kind"), "file");
  ASSERT_EQ(source->uploads.size(), 1u);
  EXPECT_EQ(std::get<0>(source->uploads[0]), "notes \xE2\x82\xAC.txt");
  EXPECT_EQ(std::get<1>(source->uploads[0]), "text/plain");
  EXPECT_EQ(text_of(call(http::verb::put, "/api/v1/upload", "x", {{"content-type", "image/png"}}).json(), "kind"),
            "image");
  // Without a file name header the route supplies this default.
  EXPECT_EQ(std::get<0>(source->uploads.back()), "upload.bin");
  EXPECT_EQ(call(http::verb::put, "/api/v1/upload", "").body, R"({"error":"empty_body"})");
  EXPECT_EQ(call(http::verb::put, "/api/v1/upload", "123456789").body, R"({"error":"too_large","max_bytes":8})");
  // Only the two accepted uploads count; the empty and the oversized one do not.
  EXPECT_EQ(shared->reliability->get(kst::Reliability::kWebUploads), 2u);

  *shared->permission.lock() = kw::WebPermission::kReadOnly;
  EXPECT_EQ(call(http::verb::post, "/api/v1/clips", R"({"text":"x"})").body, R"({"error":"read_only"})");
  EXPECT_EQ(get("/api/v1/clips").status, 200u);
}

TEST_F(ClipRoutesFixture, AMissingOrFailingSourceIsUnavailableAndSaysNothingMore) {
  source->clips.push_back(text_clip("t1", 10, "hello"));
  get("/api/v1/clips");
  // Switched on after the listing, so the item request uses an id already handed out and gets as
  // far as the failing source.
  source->failing = true;
  for (const std::string& path :
       std::vector<std::string>{"/api/v1/clips", "/api/v1/clips?q=x", "/api/v1/clips/" + web_id("t1")}) {
    const Answer a = get(path);
    EXPECT_EQ(a.status, 500u) << path;
    EXPECT_EQ(a.body, R"({"error":"unavailable"})") << path;  // never "disk on fire"
  }
  shared->extra = std::make_shared<WebClipRoutes>(nullptr);
  *shared->permission.lock() = kw::WebPermission::kReadAdd;
  EXPECT_EQ(get("/api/v1/clips").body, R"({"error":"unavailable"})");
  // The permission raised above lets this request past the read-only refusal, so the missing
  // source is what it meets.
  EXPECT_EQ(call(http::verb::post, "/api/v1/clips", R"({"text":"x"})").body, R"({"error":"unavailable"})");
}

}  // namespace
}  // namespace kst::desktop::web
