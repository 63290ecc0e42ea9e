#include "desktop/sync/poll_fetcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>

#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/sync/backend_poll.hpp"
#include "core/testing/manual_clock.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_sync_backend.hpp"

namespace kst::desktop::sync {
namespace {

// Jobs run on the poll thread in the order given; a prune asked for again before it began runs
// once, in the later place; a failure comes back with its name; the jobs given before `stop` run.
TEST(PollFetcherJobs, RunInOrderOnceForAReplacedPruneAndAllBeforeStop) {
  PollFetcher fetcher(std::make_shared<test::TestSyncBackend>(), nullptr);
  platform::MemoryThreadLauncher threads;
  ASSERT_TRUE(fetcher.start(threads).ok());
  std::promise<void> started, gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::mutex m;
  std::vector<std::string> ran;
  const auto job = [&](const std::string& what, bool replaces, bool fails) {
    return LocationJob{what,
                       [&, what, fails](storage::SyncBackend&) -> Status {
                         {
                           std::lock_guard l(m);
                           ran.push_back(what);
                         }
                         if (fails) return core_error(CoreError::from_errno(EIO));
                         return {};
                       },
                       replaces};
  };
  // The first job holds the thread until the gate opens, so the others wait in the queue.
  fetcher.defer(LocationJob{"first", [&](storage::SyncBackend&) -> Status {
                              started.set_value();
                              opened.wait();
                              return {};
                            }});
  started.get_future().wait();
  fetcher.defer(job("prune", true, false));
  fetcher.defer(job("delete clip", false, true));
  fetcher.defer(job("prune", true, false));
  gate.set_value();
  fetcher.stop();
  EXPECT_EQ(ran, (std::vector<std::string>{"delete clip", "prune"}));
  const auto failures = fetcher.take_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, "delete clip");
}

// A location whose watermark writes wait at a gate; everything else goes to a test backend.
class GatedWatermarkBackend final : public storage::SyncBackend {
 public:
  format::SyncMethod kind() const override { return inner_->kind(); }
  Result<std::optional<Bytes>> read_vault() const override { return inner_->read_vault(); }
  Status write_vault_create_only(ByteView b) override { return inner_->write_vault_create_only(b); }
  Status write_vault_replace(ByteView b) override { return inner_->write_vault_replace(b); }
  std::string vault_location_text() const override { return inner_->vault_location_text(); }
  const kst::vault::SyncFolder* folder() const override { return inner_->folder(); }
  Status put_device_file(std::string_view id, ByteView b) override {
    writing.set_value();
    opened.wait();
    return inner_->put_device_file(id, b);
  }
  Status overwrite_clip(std::string_view n, ByteView b) override { return inner_->overwrite_clip(n, b); }
  Status put_clip(std::string_view n, ByteView b) override { return inner_->put_clip(n, b); }
  Status delete_clip(std::string_view n) override { return inner_->delete_clip(n); }
  Result<std::vector<storage::DeviceFile>> read_device_files() override { return inner_->read_device_files(); }
  Result<Bytes> read(std::string_view n) override { return inner_->read(n); }
  Result<Bytes> read_head(std::string_view n, std::size_t max) override { return inner_->read_head(n, max); }
  Result<std::vector<std::string>> list_entries() override { return inner_->list_entries(); }

  std::promise<void> writing, gate;
  std::shared_future<void> opened = gate.get_future().share();

 private:
  std::shared_ptr<test::TestSyncBackend> inner_ = std::make_shared<test::TestSyncBackend>();
};

// A write-only fetch (a poll's follow-up with nothing left to read) answers nothing: while it runs
// the fetcher is not busy, so a poll asked meanwhile ("Retry now") is fetched after it, not dropped.
TEST(PollFetcherBusy, OnlyAFetchThatAnswersHoldsOffTheNextPoll) {
  auto backend = std::make_shared<GatedWatermarkBackend>();
  std::atomic<int> answers{0};
  PollFetcher fetcher(backend, [&] { answers.fetch_add(1); });
  platform::MemoryThreadLauncher threads;
  ASSERT_TRUE(fetcher.start(threads).ok());
  PollFetchRequest write_only;
  write_only.own_watermark = storage::DeviceFile{"0a0a0a0a", Bytes{'w'}};
  write_only.list = false;
  fetcher.ask(std::move(write_only));
  backend->writing.get_future().wait();
  EXPECT_FALSE(fetcher.busy());
  fetcher.ask(PollFetchRequest{});
  EXPECT_TRUE(fetcher.busy());
  backend->gate.set_value();
  EXPECT_TRUE(test::wait_until([&] { return answers.load() == 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(fetcher.take().has_value());
  EXPECT_FALSE(fetcher.busy());
  fetcher.stop();
}

// Paced, the poll thread fetches a listing at once and then by itself, each answer told; an ask
// is fetched at once within a long pace, a pace of zero leaves only the asks, and the stop ends
// the wait without waiting out the pace.
TEST(PollFetcherPace, ListingsComeByThemselvesAtThePaceAndAsksAndTheStopCutItShort) {
  using namespace std::chrono_literals;
  std::mutex m;
  std::condition_variable cv;
  int answers = 0;
  const auto answered = [&](int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 10s, [&] { return answers >= n; });
  };
  auto backend = std::make_shared<test::TestSyncBackend>();
  PollFetcher fetcher(backend, [&] {
    {
      std::lock_guard l(m);
      ++answers;
    }
    cv.notify_all();
  });
  platform::MemoryThreadLauncher threads;
  ASSERT_TRUE(fetcher.start(threads).ok());
  fetcher.pace(5ms);
  EXPECT_TRUE(answered(3)) << "no ask was made";
  fetcher.pace(1h);
  const int before = [&] {
    std::lock_guard l(m);
    return answers;
  }();
  fetcher.ask(PollFetchRequest{});
  EXPECT_TRUE(answered(before + 1));
  fetcher.pace(0ms);
  fetcher.ask(PollFetchRequest{});
  EXPECT_TRUE(answered(before + 2));
  fetcher.pace(1h);  // from zero: one listing at once, the next an hour away
  EXPECT_TRUE(answered(before + 3));
  auto stopped = std::async(std::launch::async, [&] { fetcher.stop(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

// On a local sync folder the thread sleeps through the pace: a file added to `clips/` or one
// rewritten in place in `vv/` (a content change, which moves no directory stamp) is listed at once,
// the thread's own reads wake nothing, and a poll with files to look at again gets the pace back.
TEST(PollFetcherWatch, ALocalFolderIsListedOnItsChangesAndKeepsThePaceForRevisits) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  auto folder = kst::vault::sync_folder_open(dir / "loc");
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(storage::folder_put_device_file(folder.value(), "0a0a0a0a", as_bytes(std::string("one"))).ok());
  std::mutex m;
  std::condition_variable cv;
  int answers = 0;
  const auto count = [&] {
    std::lock_guard l(m);
    return answers;
  };
  const auto answered = [&](int n, std::chrono::milliseconds within) {
    std::unique_lock l(m);
    return cv.wait_for(l, within, [&] { return answers >= n; });
  };
  PollFetcher fetcher(std::make_shared<storage::FolderBackend>(folder.value()), [&] {
    {
      std::lock_guard l(m);
      ++answers;
    }
    cv.notify_all();
  });
  platform::MemoryThreadLauncher threads;
  ASSERT_TRUE(fetcher.start(threads).ok());
  fetcher.pace(20ms);
  ASSERT_TRUE(answered(1, 10s));
  // The listings that come until one shows `wanted` (a write's steps may come in two). Each answer
  // is taken under the count's lock, so one that lands while the last is looked at is not missed.
  const auto listed_until = [&](const std::function<bool(const PollFetch&)>& wanted) {
    std::unique_lock l(m);
    return cv.wait_for(l, 10s, [&] {
      std::optional<PollFetch> f = fetcher.take();
      return f && !f->unchanged && f->listing.ok() && wanted(*f);
    });
  };
  const auto watermark = [](const PollFetch& f) {
    if (!f.device_files || f.device_files.value().empty()) return std::string();
    const Bytes& b = f.device_files.value()[0].bytes;
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(watermark(*fetcher.take()), "one");
  // Fifteen paces pass with nothing changed: no listing.
  EXPECT_FALSE(answered(2, 300ms));
  const auto name = format::clip_capture_new(1'700'000'000'000, "0a0a0a0a");
  ASSERT_TRUE(name.ok());
  const std::string clip = format::clip_file_name_build(name.value());
  ASSERT_TRUE(storage::folder_put_clip(folder.value(), clip, as_bytes(std::string("x"))).ok());
  EXPECT_TRUE(listed_until([&](const PollFetch& f) { return f.listing.value() == std::vector<std::string>{clip}; }));
  {
    std::FILE* f = std::fopen((folder.value().vv / "0a0a0a0a.vv").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fputs("two", f);
    std::fclose(f);
  }
  EXPECT_TRUE(listed_until([&](const PollFetch& f) { return watermark(f) == "two"; }));
  // The thread's own reads wake nothing: once the writes' steps are listed, the listings stop.
  const auto falls_quiet = [&] {
    for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;)
      if (!answered(count() + 1, 300ms)) return true;
    return false;
  };
  EXPECT_TRUE(falls_quiet());
  fetcher.revisit(true);
  EXPECT_TRUE(answered(count() + 3, 10s));
  fetcher.stop();
}

// A clip longer than its head reaches the poll over three fetches: the listing, its head, then
// the whole file, which the poll judges by its head again and opens.
TEST(PollFetcherSnapshot, AClipLongerThanItsHeadArrivesByItsHeadThenItsBody) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  auto folder = kst::vault::sync_folder_open(dir / "loc");
  ASSERT_TRUE(folder.ok());
  auto backend = std::make_shared<storage::FolderBackend>(folder.value());
  crypto::VaultKeyring keys;
  std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{9});
  ManualClock clock{1'700'000'000'000};
  std::string text;
  std::uint32_t x = 7;
  for (int i = 0; i < 20'000; ++i) text.push_back(static_cast<char>('a' + (x = x * 1103515245 + 12345) % 26));
  const auto name = format::clip_capture_new(1'700'000'000'000, "0a0a0a0a");
  ASSERT_TRUE(name.ok());
  const format::ClipSealParams p{"0a0a0a0a", 1'700'000'000'000, 1, "text/plain"};
  const auto sealed = format::clip_file_seal_new(crypto::key_view(keys.current), p, as_bytes(text), clock);
  ASSERT_TRUE(sealed.ok());
  ASSERT_GT(sealed.value().size(), storage::kClipHeadReadBytes);
  const std::string file = format::clip_file_name_build(name.value());
  ASSERT_TRUE(storage::sync_backend_put_clip(*backend, file, sealed.value()).ok());

  ::kst::sync::SyncEngine b =
      ::kst::sync::sync_engine_new(backend, keys, "0b0b0b0b", ::kst::sync::EngineLimits{1 << 20, 100, false, false});
  PollFetcher fetcher(backend, nullptr);
  platform::MemoryThreadLauncher threads;
  ASSERT_TRUE(fetcher.start(threads).ok());
  PollFetchRequest next;
  std::vector<::kst::sync::ReceivedClip> got;
  int fetches = 0;
  while (got.empty() && fetches < 5) {
    fetcher.ask(std::move(next));
    ++fetches;
    std::optional<PollFetch> fetch;
    ASSERT_TRUE(test::wait_until(
        [&] {
          fetch = fetcher.take();
          return fetch.has_value();
        },
        10s));
    auto snapshot = std::make_shared<PollSnapshot>(std::move(*fetch), backend);
    std::shared_ptr<storage::SyncBackend> real = std::exchange(b.backend, snapshot);
    auto polled = ::kst::sync::sync_backend_poll(b, clock);
    b.backend = std::move(real);
    ASSERT_TRUE(polled.ok()) << polled.error().to_string();
    got = polled.value().clips;
    next = snapshot->follow_up();
  }
  EXPECT_EQ(fetches, 3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, file);
  EXPECT_EQ(std::string(got[0].payload.begin(), got[0].payload.end()), text);
}

}  // namespace
}  // namespace kst::desktop::sync
