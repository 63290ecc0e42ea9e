#include "desktop/history/web_clip_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/clip/png.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::history {
namespace {

using test_support::fixture_keyring;
using test_support::sealed_payload;

Bytes source_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes body_of(WebClipContent& c) {
  Bytes out(c.size + 8);
  std::size_t n = 0, got = 0;
  while ((got = c.body.read(std::span(out).subspan(n, 3))) > 0) n += got;  // small reads cross the end
  out.resize(n);
  return out;
}

Bytes png_bytes(std::uint32_t w, std::uint32_t h) {
  return clip::png_encode(clip::RgbaImage{w, h, Bytes(std::size_t{w} * h * 4, 0x80)}).value();
}

// A sync loop on its own thread. It answers web captures with `answer`, or, when told, drops them
// or sits on them while the clock passes the waiter's deadline.
class FakeWebLoop final : public HistoryLoop {
 public:
  enum class Mode { kAnswer, kDrop, kLate, kGone };
  FakeWebLoop(ManualClock& clock, Mode mode) : clock_(clock), mode_(mode) {
    thread_ = std::thread([this] { run(); });
  }
  ~FakeWebLoop() override {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool post(HistoryLoopRequest r) override {
    if (mode_ == Mode::kGone) return false;
    auto* w = std::get_if<WebCaptureRequest>(&r);
    if (!w) return true;
    std::lock_guard l(m_);
    seen.emplace_back(w->mime, w->payload);
    if (mode_ == Mode::kDrop) return true;  // the request and its reply end go away unanswered
    queue_.push_back(std::move(*w));
    cv_.notify_all();
    return true;
  }
  std::function<WebCaptureReply(const WebCaptureRequest&)> answer = [](const WebCaptureRequest&) {
    return WebCaptureReply{"1700-0a1b2c3d-0001.kst", false, std::nullopt};
  };
  // Lets a late loop answer its current request.
  void release() {
    {
      std::lock_guard l(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::pair<std::string, Bytes>> seen;

 private:
  void run() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      WebCaptureRequest r = std::move(queue_.front());
      queue_.pop_front();
      if (mode_ == Mode::kLate) {
        // Busy for 31 seconds and more, until the test has seen the waiter give up.
        while (!stop_ && !released_) {
          clock_.advance(std::chrono::seconds(31));
          r.reply.nudge();
          cv_.wait_for(l, std::chrono::milliseconds(5), [this] { return stop_ || released_; });
        }
        released_ = false;
      }
      r.reply.send(answer(r));
    }
  }
  ManualClock& clock_;
  Mode mode_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<WebCaptureRequest> queue_;
  bool stop_ = false;
  bool released_ = false;
  std::thread thread_;
};

class WebClipSourceTest : public test::HistoryFixture {
 protected:
  WebClipSourceTest() {
    *engine->lock() = std::make_shared<KeyringClipOpener>(fixture_keyring());
    shared->history_file = file;  // the clips stored here and the source's reads share one state, as in the program
  }

  // Seals and stores a clip; answers its name.
  std::string store(std::uint64_t ts, std::string_view mime, ByteView payload, bool local_only = false) {
    auto db = open();
    auto clip = sealed_payload(ts, mime, payload, static_cast<unsigned>(ts));
    kst::history::history_insert_clip(db, clip.name, static_cast<std::int64_t>(ts), clip.raw, false, local_only);
    return clip.name;
  }
  std::string store_text(std::uint64_t ts, std::string_view text, bool local_only = false) {
    return store(ts, "text/plain", source_bytes(text), local_only);
  }
  // Puts an entry at the back of the loop's queue (front is newest).
  void queue(const std::string& name, std::uint64_t ts, std::string mime = "text/plain") {
    HistoryEntry e;
    e.id = shared->next_id.fetch_add(1);
    e.name = name;
    e.ts = ts;
    e.mime = std::move(mime);
    shared->recent.lock()->push_back(e);
  }

  std::unique_ptr<DesktopWebClipSource> source(std::shared_ptr<HistoryLoop> sender = nullptr) {
    WebClipSourceParts p;
    p.history_db = db_path;
    p.device_name = "Office PC";
    p.shared = shared;
    p.engine = engine;
    p.device_names = web_device_names({{"0a1b2c3d", "Desk", std::nullopt}});
    p.sender = std::move(sender);
    p.thumbnails = [this](ByteView image, std::uint32_t side) -> Result<Bytes> {
      ++thumbs_made;
      if (side != kWebThumbnailSide) return Error("wrong side");
      if (image.size() == 1) return Error("not an image");
      return preview_thumbnail_or_tag(image);
    };
    return std::make_unique<DesktopWebClipSource>(std::move(p), clock);
  }
  // The fake maker's answer: the first payload byte, so tests see which clip it came from.
  static Result<Bytes> preview_thumbnail_or_tag(ByteView image) { return Bytes{0xee, image[0]}; }

  static std::vector<std::string> ids(const std::vector<WebClipItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
  }

  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<HistoryShared> shared = std::make_shared<HistoryShared>();
  std::shared_ptr<EngineClipSlot> engine = std::make_shared<EngineClipSlot>();
  std::atomic<int> thumbs_made{0};
};

TEST_F(WebClipSourceTest, FirstPageTakesTheQueueThenTheHistoryWithoutRepeats) {
  // 30 queued clips, newest first, but the fifth is an old clip that the history lists far below;
  // 19 older rows follow the queue's last entry in the history, then that old clip again.
  std::vector<std::string> queued;
  for (std::uint64_t i = 0; i < 30; ++i) {
    const std::uint64_t ts = i == 4 ? 500 : 2000 - i;
    queued.push_back(store_text(ts, "queued"));
    queue(queued.back(), ts);
  }
  std::vector<std::string> older;
  for (std::uint64_t j = 0; j < 19; ++j) older.push_back(store_text(1900 - j, "older"));
  auto src = source();

  auto page = src->list(std::nullopt, 50);
  ASSERT_TRUE(page.ok()) << page.error().message();
  std::vector<std::string> want = queued;
  want.insert(want.end(), older.begin(), older.end());
  EXPECT_EQ(ids(page.value().items), want);
  EXPECT_EQ(page.value().items.size(), 49u);
  EXPECT_FALSE(page.value().next_cursor.has_value());
  EXPECT_EQ(page.value().items[0].device, "Desk");
  EXPECT_EQ(page.value().items[0].text, "queued");

  auto none = src->list(std::nullopt, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().items.empty());
  EXPECT_FALSE(none.value().next_cursor.has_value());

  // A full page points at its last item.
  auto ten = src->list(std::nullopt, 10);
  ASSERT_TRUE(ten.ok());
  EXPECT_EQ(ten.value().items.size(), 10u);
  EXPECT_EQ(ten.value().next_cursor, (WebClipCursor{1991, queued[9]}));
}

TEST_F(WebClipSourceTest, CursorPagesWalkTheWholeHistoryOnceAndWithholdLocalOnlyClips) {
  std::vector<std::string> all;
  for (std::uint64_t ts = 100; ts > 60; --ts) {
    const bool local_only = ts % 9 == 0;
    const auto name = store_text(ts, "row", local_only);
    if (!local_only) all.push_back(name);
  }
  // A local-only clip in the queue is not listed either.
  queue(store_text(200, "private", true), 200);
  auto src = source();

  std::vector<std::string> walked;
  std::optional<WebClipCursor> cursor;
  int pages = 0;
  do {
    auto page = src->list(cursor, 7);
    ASSERT_TRUE(page.ok());
    for (const auto& i : page.value().items) walked.push_back(i.id);
    cursor = page.value().next_cursor;
    if (cursor) {
      EXPECT_EQ(page.value().items.size(), 7u);
    }
    ASSERT_LT(++pages, 20);
  } while (cursor);
  EXPECT_EQ(walked, all);

  // A cursor from a browser with a time before the epoch is past every row.
  auto past = src->list(WebClipCursor{-5, "x"}, 7);
  ASSERT_TRUE(past.ok());
  EXPECT_TRUE(past.value().items.empty());
}

TEST_F(WebClipSourceTest, GetAndContentOfEachKindOfClip) {
  const auto text = store_text(10, "hello");
  const auto html = store(11, "text/html", source_bytes("<b>x</b>"));
  const auto pdf = store(12, "application/x-kestralon-file",
                         format::file_payload_encode("report.pdf", "application/pdf", source_bytes("%PDF-1.7")));
  const auto set = store(13, "application/x-kestralon-files",
                         format::files_payload_encode({{"a.txt", "text/plain", source_bytes("first")},
                                                       {"b.png", "image/png", source_bytes("second")}}));
  const auto broken_set = store(14, "application/x-kestralon-files", source_bytes("not a set"));
  const auto secret = store_text(15, "local", true);
  auto src = source();

  struct Case {
    std::string id;
    std::string mime;
    std::optional<std::string> filename;
    std::string body;
  };
  const Case cases[] = {
      {text, "text/plain", std::nullopt, "hello"},
      {html, "text/html", std::nullopt, "<b>x</b>"},
      {pdf, "application/pdf", "report.pdf", "%PDF-1.7"},
      {set, "text/plain", "a.txt", "first"},  // a file set gives its first file
  };
  for (const auto& c : cases) {
    auto got = src->content(c.id);
    ASSERT_TRUE(got.ok() && got.value().has_value()) << c.id;
    EXPECT_EQ(got.value()->mime, c.mime);
    EXPECT_EQ(got.value()->filename, c.filename);
    EXPECT_EQ(got.value()->size, c.body.size());
    EXPECT_EQ(body_of(*got.value()), source_bytes(c.body));
  }
  for (const auto& id : {broken_set, secret, std::string("1-0a1b2c3d-0000.kst")})
    EXPECT_FALSE(src->content(id).value().has_value()) << id;

  auto second = src->clip_file(set, 1);
  ASSERT_TRUE(second.ok() && second.value().has_value());
  EXPECT_EQ(second.value()->mime, "image/png");
  EXPECT_EQ(second.value()->filename, "b.png");
  EXPECT_EQ(body_of(*second.value()), source_bytes("second"));
  EXPECT_FALSE(src->clip_file(set, 2).value().has_value());
  EXPECT_FALSE(src->clip_file(pdf, 0).value().has_value());
  EXPECT_FALSE(src->clip_file(secret, 0).value().has_value());

  auto item = src->get(pdf);
  ASSERT_TRUE(item.ok() && item.value().has_value());
  EXPECT_EQ(item.value()->kind, WebClipKind::kPdf);
  EXPECT_EQ(item.value()->device, "Desk");
  EXPECT_EQ(item.value()->ts, 12);
  {
    auto db = open();
    ASSERT_TRUE(kst::history::marker_events_record(db, text, "del", 20));
  }
  EXPECT_FALSE(src->get(text).value().has_value());
  EXPECT_FALSE(src->get(secret).value().has_value());
  EXPECT_FALSE(src->get("1-0a1b2c3d-0000.kst").value().has_value());
}

TEST_F(WebClipSourceTest, ThumbnailsAreMadeOnceWhileAmongTheLast64) {
  std::vector<std::string> images;
  for (std::uint8_t i = 0; i < 65; ++i) images.push_back(store(100 + i, "image/png", Bytes{i, 1, 2}));
  const auto text = store_text(300, "not an image");
  const auto bad = store(301, "image/png", Bytes{9});  // the maker refuses it
  auto src = source();

  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(src->thumbnail(images[i]).value(), (Bytes{0xee, std::uint8_t(i)}));
  EXPECT_EQ(thumbs_made, 64);
  EXPECT_EQ(src->thumbnail(images[0]).value(), (Bytes{0xee, 0}));  // cached
  EXPECT_EQ(thumbs_made, 64);
  EXPECT_TRUE(src->thumbnail(images[64]).value().has_value());  // the 65th evicts the first
  EXPECT_EQ(thumbs_made, 65);
  EXPECT_TRUE(src->thumbnail(images[1]).value().has_value());
  EXPECT_EQ(thumbs_made, 65);
  EXPECT_TRUE(src->thumbnail(images[0]).value().has_value());
  EXPECT_EQ(thumbs_made, 66);

  // Failures and other kinds answer none, and a failure is remembered.
  EXPECT_FALSE(src->thumbnail(text).value().has_value());
  EXPECT_FALSE(src->thumbnail(bad).value().has_value());
  EXPECT_FALSE(src->thumbnail(bad).value().has_value());
  EXPECT_EQ(thumbs_made, 67);
}

TEST_F(WebClipSourceTest, ThumbnailWithoutAnEngineIsNotRemembered) {
  const auto image = store(100, "image/png", png_bytes(600, 300));
  engine->lock()->reset();
  WebClipSourceParts p;
  p.history_db = db_path;
  p.shared = shared;
  p.engine = engine;
  DesktopWebClipSource src(std::move(p), clock);  // the real thumbnail maker
  EXPECT_FALSE(src.thumbnail(image).value().has_value());
  *engine->lock() = std::make_shared<KeyringClipOpener>(fixture_keyring());
  auto thumb = src.thumbnail(image);
  ASSERT_TRUE(thumb.ok() && thumb.value().has_value());
  const auto decoded = clip::png_decode_rgba(*thumb.value()).value();
  EXPECT_EQ(decoded.width, 256u);
  EXPECT_EQ(decoded.height, 128u);
}

TEST_F(WebClipSourceTest, SearchUsesTheHistorySearchAndWithholdsLocalOnlyClips) {
  const auto queued = store_text(50, "alpha in the queue");
  queue(queued, 50);
  const auto stored = store_text(40, "an old alpha");
  store_text(45, "alpha but local only", true);
  store_text(30, "beta");
  auto src = source();
  auto hits = src->search("ALPHA", 10);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(ids(hits.value()), (std::vector<std::string>{queued, stored}));
  EXPECT_EQ(hits.value()[1].text, "an old alpha");
  EXPECT_EQ(ids(src->search("alpha", 1).value()), (std::vector<std::string>{queued}));
  EXPECT_TRUE(src->search("gamma", 10).value().empty());
}

TEST_F(WebClipSourceTest, AnUnopenableHistoryGivesItsErrorText) {
  { std::ofstream(dir.path() / "plain-file") << "x"; }
  WebClipSourceParts p;
  p.history_db = dir.path() / "plain-file" / "history.db";
  p.shared = shared;
  p.engine = engine;
  DesktopWebClipSource src(std::move(p), clock);
  const std::vector<std::string> errors = {
      src.list(std::nullopt, 5).error().message(),        src.search("a", 5).error().message(),
      src.get("1-a-0000.kst").error().message(),          src.content("1-a-0000.kst").error().message(),
      src.clip_file("1-a-0000.kst", 0).error().message(), src.thumbnail("1-a-0000.kst").error().message()};
  for (const auto& e : errors) EXPECT_EQ(e, errors[0]);
  EXPECT_FALSE(errors[0].empty());
  EXPECT_EQ(src.device_name(), "");
}

TEST_F(WebClipSourceTest, AdditionsGoToTheLoopWithTheirKind) {
  auto loop = std::make_shared<FakeWebLoop>(clock, FakeWebLoop::Mode::kAnswer);
  loop->answer = [](const WebCaptureRequest& r) {
    if (r.payload == source_bytes("too big")) return WebCaptureReply{{}, false, "clip is too large to sync"};
    return WebCaptureReply{"1700-0a1b2c3d-0001.kst", r.mime == "text/plain", std::nullopt};
  };
  auto src = source(loop);
  const Bytes png = png_bytes(4, 4);
  Bytes fake_png = source_bytes("not a png at all, just long enough");

  struct Case {
    std::optional<std::string> text;  // add_text when set, else upload of name/mime/bytes
    std::string name, mime;
    Bytes bytes;
    WebClipKind kind;
    std::string sent_mime;
  };
  const Case cases[] = {
      {"  https://example.org/page ", "", "", {}, WebClipKind::kUrl, "text/plain"},
      {"hello", "", "", {}, WebClipKind::kText, "text/plain"},
      {std::nullopt, "shot.png", "image/png", png, WebClipKind::kImage, "image/png"},
      {std::nullopt, "photo.png", "image/png", fake_png, WebClipKind::kFile, "application/x-kestralon-file"},
      {std::nullopt, "photo.png", "image/jpeg", png, WebClipKind::kFile, "application/x-kestralon-file"},
      {std::nullopt, "report.pdf", "application/octet-stream", {1}, WebClipKind::kPdf, "application/x-kestralon-file"},
      {std::nullopt, "scan", "application/pdf", {2}, WebClipKind::kPdf, "application/x-kestralon-file"},
  };
  for (const auto& c : cases) {
    auto got = c.text ? src->add_text(*c.text) : src->upload(c.name, c.mime, c.bytes);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), (WebAddResult{"1700-0a1b2c3d-0001.kst", c.sent_mime == "text/plain", c.kind})) << c.name;
    const auto& [mime, payload] = loop->seen.back();
    EXPECT_EQ(mime, c.sent_mime);
    if (c.text) {
      EXPECT_EQ(payload, source_bytes(*c.text));
    } else if (c.sent_mime == "image/png") {
      EXPECT_EQ(payload, c.bytes);
    } else {
      auto file = format::file_payload_decode(payload);
      ASSERT_TRUE(file.ok());
      EXPECT_EQ(file.value().meta, (format::FileMeta{c.name, c.mime}));
      EXPECT_EQ(Bytes(payload.begin() + static_cast<std::ptrdiff_t>(file.value().offset), payload.end()), c.bytes);
    }
  }
  auto refused = src->add_text("too big");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "clip is too large to sync");
}

TEST_F(WebClipSourceTest, WithoutAnAnswerInTimeTheAdditionFails) {
  struct Case {
    std::optional<FakeWebLoop::Mode> mode;  // none: no loop at start
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "sync loop unavailable"},
      {FakeWebLoop::Mode::kGone, "sync loop unavailable"},
      {FakeWebLoop::Mode::kDrop, "timed out waiting for the sync loop"},
      {FakeWebLoop::Mode::kLate, "timed out waiting for the sync loop"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<FakeWebLoop> loop;
    if (c.mode) loop = std::make_shared<FakeWebLoop>(clock, *c.mode);
    auto src = source(loop);
    auto text = src->add_text("hello");
    if (loop) loop->release();  // a late answer comes after the waiter gave up
    auto file = src->upload("a.bin", "application/octet-stream", Bytes{1});
    if (loop) loop->release();
    ASSERT_FALSE(text.ok());
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(text.error().message(), c.error);
    EXPECT_EQ(file.error().message(), c.error);
  }
}

TEST_F(WebClipSourceTest, OperationsRunFromSeveralThreadsAtOnce) {
  std::vector<std::string> images;
  for (std::uint8_t i = 0; i < 80; ++i) images.push_back(store(1000 + i, "image/png", Bytes{i, 7}));
  for (std::uint64_t i = 0; i < 40; ++i) store_text(500 + i, "text " + std::to_string(i));
  auto loop = std::make_shared<FakeWebLoop>(clock, FakeWebLoop::Mode::kAnswer);
  auto src = source(loop);
  const auto expected = ids(src->list(std::nullopt, 100).value().items);
  std::vector<std::future<bool>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      bool ok = true;
      for (std::size_t i = 0; i < images.size(); ++i) {
        auto thumb = src->thumbnail(images[(i + t * 20) % images.size()]);
        ok = ok && thumb.ok() && thumb.value().has_value();
      }
      ok = ok && ids(src->list(std::nullopt, 100).value().items) == expected;
      ok = ok && src->search("text 3", 5).value().size() == 5;
      ok = ok && src->add_text("from " + std::to_string(t)).ok();
      return ok;
    }));
  }
  for (auto& w : workers) EXPECT_TRUE(w.get());
}

}  // namespace
}  // namespace kst::desktop::history
