#include "desktop/sync/sync_loop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/log.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/storage/webdav_errors.hpp"
#include "core/store/clip_store.hpp"
#include "core/sync/clip_marker.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/general/one_shot_commands.hpp"
#include "desktop/sync/history_loop_bridge.hpp"
#include "desktop/sync/lan_seam.hpp"
#include "desktop/usage/usage_db.hpp"
#include "desktop/usage/usage_queries.hpp"
#include "desktop/usage/usage_row.hpp"
#include "platform/memory/clipboard_memory.hpp"
#include "platform/memory/sleep_inhibitor_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/proxied_dav.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_sync_backend.hpp"

namespace kst::desktop::sync {
namespace {

using namespace std::chrono_literals;

// A location whose listing hangs while the gate is shut, as a WebDAV server that stopped
// answering does (and its writes too, once `shut_writes`); everything else goes on to the real
// folder.
class HangingListingBackend final : public storage::SyncBackend {
 public:
  explicit HangingListingBackend(std::shared_ptr<storage::SyncBackend> inner) : inner_(std::move(inner)) {}
  format::SyncMethod kind() const override { return inner_->kind(); }
  void shut() {
    std::lock_guard l(m_);
    open_ = false;
  }
  void shut_writes() {
    std::lock_guard l(m_);
    writes_open_ = false;
  }
  void open() {
    {
      std::lock_guard l(m_);
      open_ = true;
      writes_open_ = true;
    }
    cv_.notify_all();
  }
  Result<std::optional<Bytes>> read_vault() const override { return inner_->read_vault(); }
  Status write_vault_create_only(ByteView b) override { return inner_->write_vault_create_only(b); }
  Status write_vault_replace(ByteView b) override { return inner_->write_vault_replace(b); }
  std::string vault_location_text() const override { return inner_->vault_location_text(); }
  const kst::vault::SyncFolder* folder() const override { return inner_->folder(); }
  Status put_device_file(std::string_view id, ByteView b) override { return inner_->put_device_file(id, b); }
  Status overwrite_clip(std::string_view n, ByteView b) override { return inner_->overwrite_clip(n, b); }
  Result<std::vector<storage::DeviceFile>> read_device_files() override { return inner_->read_device_files(); }
  Result<Bytes> read(std::string_view n) override { return inner_->read(n); }
  Result<Bytes> read_head(std::string_view n, std::size_t max) override { return inner_->read_head(n, max); }
  Status put_clip(std::string_view n, ByteView b) override {
    wait_for_writes();
    return inner_->put_clip(n, b);
  }
  Result<std::vector<std::string>> list_entries() override {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return open_; });
    l.unlock();
    return inner_->list_entries();
  }
  Status delete_clip(std::string_view n) override {
    wait_for_writes();
    return inner_->delete_clip(n);
  }

 private:
  void wait_for_writes() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return writes_open_; });
  }
  std::shared_ptr<storage::SyncBackend> inner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  bool writes_open_ = true;
};

// Opens the location again when a test ends, however it ends, before its devices go.
struct ReopenAtEnd {
  HangingListingBackend& b;
  ~ReopenAtEnd() { b.open(); }
};

// The real folder, with its listings and clip reads counted.
class CountingFolderBackend final : public storage::SyncBackend {
 public:
  explicit CountingFolderBackend(const kst::vault::SyncFolder& folder)
      : inner_(std::make_shared<storage::FolderBackend>(folder)) {}
  format::SyncMethod kind() const override { return inner_->kind(); }
  Result<std::optional<Bytes>> read_vault() const override { return inner_->read_vault(); }
  Status write_vault_create_only(ByteView b) override { return inner_->write_vault_create_only(b); }
  Status write_vault_replace(ByteView b) override { return inner_->write_vault_replace(b); }
  std::string vault_location_text() const override { return inner_->vault_location_text(); }
  const kst::vault::SyncFolder* folder() const override { return inner_->folder(); }
  Status put_device_file(std::string_view id, ByteView b) override { return inner_->put_device_file(id, b); }
  Status overwrite_clip(std::string_view n, ByteView b) override { return inner_->overwrite_clip(n, b); }
  Status put_clip(std::string_view n, ByteView b) override { return inner_->put_clip(n, b); }
  Status delete_clip(std::string_view n) override { return inner_->delete_clip(n); }
  Result<std::vector<storage::DeviceFile>> read_device_files() override { return inner_->read_device_files(); }
  Result<Bytes> read(std::string_view n) override { return ++reads, inner_->read(n); }
  Result<Bytes> read_head(std::string_view n, std::size_t max) override { return ++reads, inner_->read_head(n, max); }
  Result<std::vector<std::string>> list_entries() override { return ++listings, inner_->list_entries(); }

  std::atomic<int> listings{0}, reads{0};

 private:
  std::shared_ptr<storage::SyncBackend> inner_;
};

// One device: its clipboard, engine (with a clip store) and loop over the shared sync folder.
struct Device {
  Device(const kst::vault::SyncFolder& folder, const std::filesystem::path& home, std::string id, ManualClock& clock,
         platform::ThreadLauncher& threads)
      : recent(std::make_shared<MemoryRecentHistory>()) {
    crypto::VaultKeyring keys;
    std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{5});
    engine = std::make_shared<EngineHandle>();
    engine->engine = kst::sync::sync_engine_new(std::make_shared<storage::FolderBackend>(folder), keys, id,
                                                kst::sync::EngineLimits{1 << 20, 100, false, false});
    auto store = store::clip_store_open_at(home / "store", crypto::key_view(keys.current), clock);
    EXPECT_TRUE(store.ok());
    engine->engine.clip_store.emplace(std::move(store).value());
    make_loop(home, clock, threads);
  }
  // A new loop over this device's clipboard, status and engine, as an engine restart makes one.
  void make_loop(const std::filesystem::path& home, ManualClock& clock, platform::ThreadLauncher& threads) {
    if (loop) loop->finish();
    loop.reset();
    loop = std::make_unique<SyncLoop>(make_start(), make_env(home, clock, threads));
  }
  SyncLoopStart make_start() {
    SyncLoopStart start;
    start.requests = requests;
    start.engine = engine;
    start.status = status;
    start.history_limit = 100;
    start.sync_pins = true;
    start.merge_progressive_selections = true;
    start.lan = lan;
    start.notifier = [this](std::string_view title, std::string_view body) {
      notes.emplace_back(std::string(title), std::string(body));
    };
    start.recent_problem = [this](std::string_view context, std::string_view line) {
      problems.emplace_back(std::string(context), std::string(line));
    };
    return start;
  }
  SyncLoopEnv make_env(const std::filesystem::path& home, ManualClock& clock, platform::ThreadLauncher& threads) {
    SyncLoopEnv env{clipboard, clock, threads, &live, recent, home / "history.db", home / "materialized", nullptr};
    env.arrivals = &arrivals;
    env.pause = [](std::chrono::milliseconds) {};
    env.own_copy = &own_copy;
    env.verbose = &verbose;
    env.usage = usage;
    env.sleep = sleep;
    return env;
  }
  std::atomic<bool> verbose{true};  // the process-wide flag as the loop reads it
  platform::MemoryClipboard clipboard;
  std::shared_ptr<platform::MemorySleepWatch> sleep = std::make_shared<platform::MemorySleepWatch>();
  settings::LiveSettings live;
  general::ArrivalsQueue arrivals;
  Guarded<std::optional<std::string>> own_copy;
  std::vector<std::pair<std::string, std::string>> notes;
  std::shared_ptr<SyncRequestQueue> requests = std::make_shared<SyncRequestQueue>();
  std::shared_ptr<EngineStatus> status = std::make_shared<EngineStatus>();
  std::shared_ptr<EngineHandle> engine;
  std::shared_ptr<MemoryRecentHistory> recent;
  std::shared_ptr<LanRuntime> lan;           // set before make_loop
  std::shared_ptr<usage::UsageStore> usage;  // set before make_loop
  std::unique_ptr<SyncLoop> loop;
  std::vector<std::pair<std::string, std::string>> problems;  // the recent problems it reported
};

// The mesh as the loop sees it: what it was asked to push.
class LoopMarkersLan final : public LanRuntime {
 public:
  std::uint16_t port() const override { return 0; }
  std::vector<commands::PeerView> peer_status_list() override { return {}; }
  void publish_mode(const ModeEvent&) override {}
  bool discovery_available() const override { return false; }
  void publish_clip(std::string name, Bytes) override { clips.push_back(std::move(name)); }
  void publish_marker(const kst::mesh::MarkerEvent& e) override { markers.push_back(e); }
  void seed_markers(std::vector<kst::mesh::MarkerEvent> events) override { seeded.push_back(std::move(events)); }
  void publish_markers(std::vector<kst::mesh::MarkerEvent> events) override {
    calls.push_back(fmt::format("markers {}", events.size()));
    for (auto& e : events) recorded.push_back(std::move(e));
  }
  void request_sync() override { calls.push_back("sync"); }
  void fetch_clip_copy(std::string name, std::function<void(std::optional<Bytes>)> done) override {
    fetches.emplace_back(std::move(name), std::move(done));
  }
  void shutdown() override {}
  std::vector<std::pair<std::string, std::function<void(std::optional<Bytes>)>>> fetches;  // asked, not answered
  std::vector<std::string> clips;
  std::vector<kst::mesh::MarkerEvent> markers;
  std::vector<std::vector<kst::mesh::MarkerEvent>> seeded;  // one list per loop start
  std::vector<std::string> calls;                           // "markers <list size>" and "sync", in order
  std::vector<kst::mesh::MarkerEvent> recorded;             // every event of those lists
};

class SyncLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_log_sink(log_);
    auto folder = kst::vault::sync_folder_open(dir_ / "loc");
    ASSERT_TRUE(folder.ok());
    folder_ = folder.value();
  }
  void TearDown() override { set_log_sink(previous_); }
  std::unique_ptr<Device> device(const std::string& id) {
    return std::make_unique<Device>(folder_, dir_ / id, id, clock_, threads_);
  }
  // One pass and its 500 ms.
  bool step(Device& d) {
    const bool go_on = d.loop->pass();
    clock_.advance(500ms);
    d.loop->after_sleep();
    return go_on;
  }
  // `d` over `location`, polled on a thread of its own as in the program: a new loop.
  void polled_in_background(Device& d, std::shared_ptr<storage::SyncBackend> location) {
    d.engine->engine.backend = std::move(location);
    auto env = d.make_env(dir_ / d.engine->engine.device_id, clock_, threads_);
    env.poll_in_background = true;
    d.loop = std::make_unique<SyncLoop>(d.make_start(), std::move(env));
  }
  // `n` passes of `d` on a thread of their own while `hanging` may hang: whether they all ran
  // within 10 s (if not, the location answers again, so that the thread can end).
  bool passes_run(Device& d, HangingListingBackend& hanging, int n) {
    auto passes = std::async(std::launch::async, [&] {
      for (int i = 0; i < n; ++i)
        if (!step(d)) return false;
      return true;
    });
    if (passes.wait_for(10s) != std::future_status::ready) {
      hanging.open();
      return false;
    }
    return passes.get();
  }
  // The backend writer is a thread of its own: wait for its file, with a deadline.
  bool wait_for_clip_files(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t count = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder_.clips))
        if (e.path().extension() == ".kst") ++count;
      if (count >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  static std::vector<std::string> names(MemoryRecentHistory& r, std::string_view device = {}) {
    std::vector<std::string> out;
    for (const auto& c : r.snapshot())
      if (device.empty() || c.device == device) out.push_back(c.preview);
    return out;
  }

  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_;
  test::TempDir dir_;
  ManualClock clock_{1'700'000'000'000};
  platform::MemoryThreadLauncher threads_;
  kst::vault::SyncFolder folder_;
};

// A history.db that is not a database: the loop runs on memory alone and says which file is
// damaged, why, and what the user can do about it.
TEST_F(SyncLoopTest, ADamagedHistoryFileIsNamedWithItsReasonAndTheWayOut) {
  std::filesystem::create_directories(dir_ / "0a0a0a0a");
  test::write_file(dir_ / "0a0a0a0a" / "history.db", std::string(4096, 'x'));
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  EXPECT_FALSE(a->loop->has_history_db());
  EXPECT_TRUE(log_->contains("history db unavailable; falling back to in-memory only"));
  const std::string file = (dir_ / "0a0a0a0a" / "history.db").string();
  std::string said;
  for (const auto& line : log_->lines())
    if (line.find("error: the clip history file " + file + " cannot be opened (") != std::string::npos) said = line;
  ASSERT_FALSE(said.empty()) << "no line names the file";
  EXPECT_NE(said.find("move the file aside"), std::string::npos) << said;
}

TEST_F(SyncLoopTest, TwoLoopsExchangeACopiedTextThroughTheSyncFolder) {
  auto a = device("0a0a0a0a");
  auto b = device("0b0b0b0b");
  a->loop->start_up();
  b->loop->start_up();
  ASSERT_TRUE(a->loop->has_history_db());
  EXPECT_TRUE(log_->contains("sync loop started, device 0a0a0a0a"));

  // B's clipboard dates from its start; a clip of that same millisecond would not be newer.
  clock_.advance(1ms);
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("copied on a")});
  ASSERT_TRUE(step(*a));
  EXPECT_EQ(names(*a->recent), std::vector<std::string>{"copied on a"});
  ASSERT_TRUE(wait_for_clip_files(1));

  // B polls on ticks 0 and 4; the text lands on its untouched clipboard.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(step(*b));
  EXPECT_EQ(b->clipboard.content().text, std::optional<std::string>("copied on a"));
  EXPECT_EQ(names(*b->recent), std::vector<std::string>{"copied on a"});
  // What B put there is not captured back as B's own.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(step(*b));
  EXPECT_EQ(b->recent->snapshot().size(), 1u);

  // A deletes it everywhere; B's next poll removes it from its list.
  a->requests->post_request(DeleteEverywhereRequest{a->recent->snapshot().front().name});
  ASSERT_TRUE(step(*a));
  EXPECT_TRUE(a->recent->snapshot().empty());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(step(*b));
  EXPECT_TRUE(b->recent->snapshot().empty());
}

// A clip file that stays unreadable is given up on at last, and that is a problem the user's
// diagnostics list, not only a line in the log.
TEST_F(SyncLoopTest, AFileGivenUpOnIsARecentProblem) {
  const std::string name = "1700000000000-0b0b0b0b-00aa.kst";
  // A clip file whose every read comes back cut short, as one still being written does.
  auto location = std::make_shared<test::TestSyncBackend>();
  auto a = device("0a0a0a0a");
  a->engine->engine.backend = location;
  a->loop->start_up();
  location->clips[name] = Bytes{'{', 'x'};
  a->engine->engine.read_attempts[name] = 899;  // its last try is due
  for (int i = 0; i < 10 && a->problems.empty(); ++i) ASSERT_TRUE(step(*a));
  EXPECT_EQ(a->problems, (std::vector<std::pair<std::string, std::string>>{
                             {"sync", name + " never materialized after 900 polls; giving up"}}));
  EXPECT_TRUE(log_->contains("error: sync: " + name + " never materialized after 900 polls; giving up"));
}

// A sync-method switch restarts the engine over the same clipboard: the new loop knows what the
// old one had captured, and only a new copy is captured.
TEST_F(SyncLoopTest, ARestartedLoopDoesNotCaptureTheClipboardAgain) {
  auto a = device("aaaaaaaa");
  a->clipboard.set_external({.text = "copied before the switch"});
  a->loop->start_up();
  step(*a);
  ASSERT_EQ(names(*a->recent), std::vector<std::string>{"copied before the switch"});

  a->make_loop(dir_ / "aaaaaaaa", clock_, threads_);
  a->engine->engine.last_committed = {};  // a new engine remembers no commit
  a->engine->engine.last_applied = {};
  a->loop->start_up();
  for (int i = 0; i < 4; ++i) step(*a);
  EXPECT_EQ(names(*a->recent), std::vector<std::string>{"copied before the switch"});

  a->clipboard.set_external({.text = "copied after the switch"});
  step(*a);
  EXPECT_EQ(names(*a->recent), (std::vector<std::string>{"copied after the switch", "copied before the switch"}));
}

// The other side of a switch: B's clipboard holds the text A sent. A restart of B's engine does
// not take it for a copy of B's own and send it back to A.
TEST_F(SyncLoopTest, ARestartedLoopDoesNotCaptureAReceivedClipAgain) {
  auto a = device("0a0a0a0a");
  auto b = device("0b0b0b0b");
  a->loop->start_up();
  b->loop->start_up();
  clock_.advance(1ms);
  a->clipboard.set_external({.text = "copied on a"});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(1));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(step(*b));
  ASSERT_EQ(b->clipboard.content().text, std::optional<std::string>("copied on a"));

  b->make_loop(dir_ / "0b0b0b0b", clock_, threads_);
  b->engine->engine.last_committed = {};
  b->engine->engine.last_applied = {};
  b->loop->start_up();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(step(*b));
  EXPECT_EQ(names(*b->recent), std::vector<std::string>{"copied on a"});
  EXPECT_TRUE(names(*b->recent, "0b0b0b0b").empty());
}

// A new process remembers nothing of the last pass: its first look finds the copy the one before
// it captured still on the clipboard (the text, an image, or a copy of files that the compositor
// keeps as the text of their paths alone), which is that clip, not a new one. A copy of the same
// content made after the start is the user's new clip.
TEST_F(SyncLoopTest, ANewProcessDoesNotCaptureItsLastCopyAgain) {
  const auto lines_with = [&](std::string_view needle) {
    const auto lines = log_->lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return needle == "captured " ? l.starts_with(needle) : l.find(needle) != std::string::npos;
    });
  };
  const auto path = dir_ / "copied" / "notes.txt";
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary) << "file body"; }
  using Content = platform::MemoryClipboardContent;
  const struct {
    std::string device;
    Content copy, held_after_restart;
  } cases[] = {
      {"aaaaaaaa", {.text = "copied before the restart"}, {.text = "copied before the restart"}},
      {"abababab",
       {.image = clip::RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}}},
       {.image = clip::RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}}}},
      {"acacacac",
       {.text = path.string(), .files = std::vector<std::string>{path.string()}},
       {.text = clip::file_uri_from_path(path.string()) + "\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const auto at_start = lines_with("captured ");
    auto a = device(c.device);
    a->loop->start_up();
    a->clipboard.set_external({.text = "an older copy " + c.device});
    for (int i = 0; i < 2; ++i) step(*a);
    a->clipboard.set_external(c.copy);
    for (int i = 0; i < 4; ++i) step(*a);
    const auto captured = lines_with("captured ");
    const auto held = lines_with("captured before the program started");
    ASSERT_EQ(captured, at_start + 2) << fmt::format("{}", fmt::join(log_->lines(), "\n"));

    // The program starts again: a new status, engine memory and recent list, the same files.
    a->clipboard.set_external(c.held_after_restart);
    a->status = std::make_shared<EngineStatus>();
    a->recent = std::make_shared<MemoryRecentHistory>();
    a->engine->engine.last_committed = {};
    a->engine->engine.last_applied = {};
    a->make_loop(dir_ / c.device, clock_, threads_);
    a->loop->start_up();
    for (int i = 0; i < 4; ++i) step(*a);
    EXPECT_EQ(lines_with("captured "), captured) << fmt::format("{}", fmt::join(log_->lines(), "\n"));
    EXPECT_EQ(lines_with("captured before the program started"), held + 1);

    a->clipboard.set_external(c.copy);
    for (int i = 0; i < 4; ++i) step(*a);
    EXPECT_EQ(lines_with("captured "), captured + 1);
  }
}

// A clipboard that calls `written` at each write, before the write is done: what the disk holds
// when the user can first paste.
class WriteWatchingClipboard final : public platform::Clipboard {
 public:
  WriteWatchingClipboard(platform::MemoryClipboard& inner, std::function<void()> written)
      : inner_(inner), written_(std::move(written)) {}
  void set_change_wake(std::shared_ptr<platform::ChangeWake> wake) override { inner_.set_change_wake(std::move(wake)); }
  bool available() const override { return inner_.available(); }
  std::string status_text() const override { return inner_.status_text(); }
  std::uint32_t sequence() override { return inner_.sequence(); }
  Result<std::string> read_text() override { return inner_.read_text(); }
  Result<clip::RgbaImage> read_image() override { return inner_.read_image(); }
  bool has_sensitive_marker() override { return inner_.has_sensitive_marker(); }
  bool offers_file_list() override { return inner_.offers_file_list(); }
  bool kept_after_owner_quit() override { return inner_.kept_after_owner_quit(); }
  Result<std::vector<std::string>> read_file_paths() override { return inner_.read_file_paths(); }
  Status write_text(std::string_view text, bool sensitive) override {
    written_();
    return inner_.write_text(text, sensitive);
  }
  Status write_image(const clip::RgbaImage& image, bool sensitive) override {
    written_();
    return inner_.write_image(image, sensitive);
  }
  Status set_clipboard_file_list(std::span<const std::string> paths, bool replace) override {
    return inner_.set_clipboard_file_list(paths, replace);
  }

 private:
  platform::MemoryClipboard& inner_;
  std::function<void()> written_;
};

// A clip a peer pushed reaches the clipboard before this device's disk has flushed it, but never
// before its clip store holds it: the store's files as they are at the clipboard write (all that a
// kill then would leave) open with the clip in them. The copy to the location follows. The write
// runs with the engine free, so a peer's catch-up served meanwhile (which reads the engine) does
// not wait for the clipboard's owner to answer.
TEST_F(SyncLoopTest, APushedClipIsInTheStoreWhenItReachesTheClipboard) {
  // B has a location of its own, so the clip reaches it by the push alone.
  auto b_folder = kst::vault::sync_folder_open(dir_ / "loc-b");
  ASSERT_TRUE(b_folder.ok());
  const auto b_home = dir_ / "0b0b0b0b";
  Device b(b_folder.value(), b_home, "0b0b0b0b", clock_, threads_);
  const auto at_write = dir_ / "store-at-write";
  bool copied = false;
  std::optional<bool> engine_free_at_write;
  WriteWatchingClipboard watching(b.clipboard, [&] {
    if (const bool free = b.engine->lock.try_lock(); free) {
      b.engine->lock.unlock();
      engine_free_at_write = engine_free_at_write.value_or(true);
    } else {
      engine_free_at_write = false;
    }
    if (copied) return;
    copied = true;
    std::filesystem::copy(b_home / "store", at_write, std::filesystem::copy_options::recursive);
  });
  // The loop goes before the clipboard it writes to, however the test ends.
  struct EndLoop {
    Device& d;
    ~EndLoop() {
      d.loop->finish();
      d.loop.reset();
    }
  } end_loop{b};
  b.loop->finish();
  SyncLoopEnv env{watching, clock_, threads_, &b.live, b.recent, b_home / "history.db", b_home / "materialized",
                  nullptr};
  env.arrivals = &b.arrivals;
  env.pause = [](std::chrono::milliseconds) {};
  env.own_copy = &b.own_copy;
  b.loop = std::make_unique<SyncLoop>(b.make_start(), std::move(env));
  b.loop->start_up();
  // Two copies of its own first: the store's file and its journal exist, as they do after a while.
  for (const char* text : {"copied on b", "then this"}) {
    b.clipboard.set_external({.text = text});
    ASSERT_TRUE(step(b));
  }
  ASSERT_TRUE(std::filesystem::exists(b_home / "store" / "clip_store.enc.journal"));
  // A copies after them, so that its clip is the newest.
  auto a = device("0a0a0a0a");
  auto lan = std::make_shared<LoopMarkersLan>();
  a->lan = lan;
  a->make_loop(dir_ / "0a0a0a0a", clock_, threads_);
  a->loop->start_up();
  clock_.advance(1ms);
  a->clipboard.set_external({.text = "pushed from a"});
  ASSERT_TRUE(step(*a));
  ASSERT_EQ(lan->clips.size(), 1u);
  const std::string name = lan->clips.front();
  const auto sealed = store::clip_store_clip_bytes(*a->engine->engine.clip_store, name);
  ASSERT_TRUE(sealed.ok() && *sealed);

  b.requests->post_request(LanClipReceivedRequest{name, **sealed});
  ASSERT_TRUE(step(b));
  ASSERT_EQ(b.clipboard.content().text, std::optional<std::string>("pushed from a"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(engine_free_at_write, std::optional<bool>(true));
  // What was written is remembered all the same: the next pass does not take it for a copy.
  const std::size_t before = b.recent->snapshot().size();
  ASSERT_TRUE(step(b));
  EXPECT_EQ(b.recent->snapshot().size(), before);

  crypto::VaultKeyring keys;
  std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{5});
  auto killed = store::clip_store_open_at(at_write, crypto::key_view(keys.current), clock_);
  ASSERT_TRUE(killed.ok()) << killed.error().to_string();
  EXPECT_TRUE(store::clip_store_find(*killed, name));
  EXPECT_TRUE(std::filesystem::exists(b_folder->clips / name));
}

// A copy leaves for the peers while its store entry waits for the disk: with the journal's flush
// held, two copies are pushed, in order, and reach the history in order; the engine stays free
// for a peer's catch-up meanwhile. The store's files as a kill would leave them hold both, and
// once the flush is let go the store owes the disk nothing.
TEST_F(SyncLoopTest, ACopyLeavesWhileItsStoreFlushIsHeld) {
  auto a = device("0a0a0a0a");
  auto lan = std::make_shared<LoopMarkersLan>();
  a->lan = lan;
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int held = 0;
  struct LetGo {  // however the test ends, the flush thread is not left waiting
    std::mutex& m;
    std::condition_variable& cv;
    bool& hold;
    ~LetGo() {
      {
        std::lock_guard l(m);
        hold = false;
      }
      cv.notify_all();
    }
  } let_go{m, cv, hold};
  a->loop->finish();
  auto env = a->make_env(dir_ / "0a0a0a0a", clock_, threads_);
  env.store_flush = [&](const store::ClipStoreFlushTicket& t) {
    std::unique_lock l(m);
    if (hold) {
      ++held;
      cv.notify_all();
      cv.wait(l, [&] { return !hold; });
    }
    return store::clip_store_flush_ticket_run(t);
  };
  a->loop = std::make_unique<SyncLoop>(a->make_start(), std::move(env));
  a->loop->start_up();
  // Two copies first: the store's file and its journal exist, as they do after a while.
  for (const char* text : {"first", "second"}) {
    a->clipboard.set_external({.text = text});
    ASSERT_TRUE(step(*a));
  }
  ASSERT_EQ(lan->clips.size(), 2u);
  {
    std::lock_guard l(m);
    hold = true;
  }
  // Each pass on a thread of its own, so that a push made to wait for the disk fails here, not hangs.
  const auto pass_pushes = [&](const char* text, std::size_t pushed) {
    a->clipboard.set_external({.text = text});
    auto pass = std::async(std::launch::async, [&] { return step(*a); });
    const bool ended = pass.wait_for(10s) == std::future_status::ready;
    if (!ended) {
      {
        std::lock_guard l(m);
        hold = false;
      }
      cv.notify_all();
    }
    EXPECT_TRUE(pass.get());
    return ended && lan->clips.size() == pushed;
  };
  ASSERT_TRUE(pass_pushes("third", 3)) << "the push waited for the disk";
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return held == 1; }));
  }
  ASSERT_TRUE(pass_pushes("fourth", 4)) << "the next copy waited for the held flush";
  {
    std::lock_guard l(m);
    EXPECT_EQ(held, 1);  // still the first: the second copy's flush waits behind it, off the loop
  }
  const bool engine_free = a->engine->lock.try_lock();
  if (engine_free) a->engine->lock.unlock();
  EXPECT_TRUE(engine_free);
  EXPECT_EQ(names(*a->recent), (std::vector<std::string>{"fourth", "third", "second", "first"}));

  const auto at_kill = dir_ / "store-at-kill";
  std::filesystem::copy(dir_ / "0a0a0a0a" / "store", at_kill, std::filesystem::copy_options::recursive);
  crypto::VaultKeyring keys;
  std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{5});
  auto killed = store::clip_store_open_at(at_kill, crypto::key_view(keys.current), clock_);
  ASSERT_TRUE(killed.ok()) << killed.error().to_string();
  for (std::size_t i = 2; i < 4; ++i) EXPECT_TRUE(store::clip_store_find(*killed, lan->clips[i])) << i;

  {
    std::lock_guard l(m);
    hold = false;
  }
  cv.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool owed = true;
  while (owed && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard l(a->engine->lock);
      owed = store::clip_store_flush_ticket(*a->engine->engine.clip_store).owed;
    }
    if (owed) std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(owed);
}

// A backend writer the system refuses to start is an error the status shows, not a log line alone;
// the clip stays in this device's history meanwhile.
TEST_F(SyncLoopTest, ABackendWriterThatCannotStartIsReportedInTheStatus) {
  auto a = device("aaaaaaaa");
  threads_.refuse = true;
  a->loop->start_up();
  EXPECT_TRUE(log_->contains("error: start the backend writer: ")) << fmt::format("{}", fmt::join(log_->lines(), "\n"));
  ASSERT_TRUE(a->status->last_error.lock()->has_value());
  EXPECT_FALSE(a->status->last_error.lock()->value().empty());
  a->clipboard.set_external({.text = "kept here"});
  step(*a);
  EXPECT_EQ(names(*a->recent), std::vector<std::string>{"kept here"});
  threads_.refuse = false;
}

// A pairing code the program copied for the user is not the user's clip; the same text copied by
// the user afterwards is.
TEST_F(SyncLoopTest, TheProgramsOwnCopyIsNotCaptured) {
  auto a = device("aaaaaaaa");
  a->loop->start_up();
  step(*a);
  ASSERT_TRUE(general::clipboard_write_own_text(a->clipboard, a->own_copy, "Zm9vYmFyYmF6").ok());
  for (int i = 0; i < 4; ++i) step(*a);
  EXPECT_TRUE(names(*a->recent).empty());
  EXPECT_TRUE(log_->contains("clipboard: suppressing capture of an app-initiated copy (12 bytes)"));
  EXPECT_FALSE(a->own_copy.lock()->has_value());

  a->clipboard.set_external({.text = "Zm9vYmFyYmF6"});
  step(*a);
  EXPECT_EQ(names(*a->recent), std::vector<std::string>{"Zm9vYmFyYmF6"});
}

TEST_F(SyncLoopTest, ShutdownEndsThePassAndLaterRequestsAreNotHandled) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  a->requests->post(settings::PausedRequest{true});
  a->requests->post(settings::PausedRequest{false});  // the last value stays
  a->requests->post(settings::TextOnlyRequest{true});
  ASSERT_TRUE(step(*a));
  EXPECT_FALSE(a->engine->engine.limits.paused);
  EXPECT_TRUE(a->engine->engine.limits.text_only);
  a->requests->post(settings::ShutdownRequest{});
  a->requests->post(settings::TextOnlyRequest{false});
  EXPECT_FALSE(a->loop->pass());
  EXPECT_TRUE(a->engine->engine.limits.text_only);
  EXPECT_TRUE(log_->contains("sync loop shutting down"));
}

// A lone ring, and the few of an owner that goes just before the next one comes, run their passes
// at once; a clipboard that keeps changing gets one pass per gap.
TEST(WokenPassPaceTest, ABurstRunsAtOnceThenOnePerGap) {
  const auto t0 = std::chrono::steady_clock::now();
  WokenPassPace pace{t0};
  for (int i = 0; i < kWokenPassBurst; ++i) EXPECT_EQ(pace.admit(t0), t0) << "ring " << i;
  EXPECT_EQ(pace.admit(t0), t0 + kWokenPassGap);
  EXPECT_EQ(pace.admit(t0), t0 + 2 * kWokenPassGap);
  // A storm keeps the average pace however long it lasts.
  auto now = t0 + 2 * kWokenPassGap;
  for (int i = 0; i < 50; ++i) now = pace.admit(now);
  EXPECT_EQ(now, t0 + 52 * kWokenPassGap);
  // After a quiet spell the burst is back, and no more than it.
  const auto later = now + 10 * kWokenPassGap;
  for (int i = 0; i < kWokenPassBurst; ++i) EXPECT_EQ(pace.admit(later), later) << "ring " << i;
  EXPECT_EQ(pace.admit(later), later + kWokenPassGap);
}

// A pass woken within a tick captures the new copy and handles requests, but the tick's poll and
// its image reads are not repeated.
TEST_F(SyncLoopTest, AWokenPassWithinATickCapturesButDoesNotPollAgain) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  const auto polls = [&] {
    const auto lines = log_->lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("poll: backend answered in") != std::string::npos; });
  };
  ASSERT_TRUE(a->loop->pass());  // tick 0: polls
  ASSERT_EQ(polls(), 1);
  a->clipboard.set_external({.text = "copied between ticks"});
  a->requests->post_request(DeleteOnThisDeviceRequest{"no-such-clip"});
  ASSERT_TRUE(a->loop->pass());  // woken in tick 0
  EXPECT_EQ(names(*a->recent), std::vector<std::string>{"copied between ticks"});
  EXPECT_EQ(polls(), 1);
  // An image copied between ticks on a clipboard that counts its changes is new content: read.
  a->clipboard.set_external({.image = clip::RgbaImage{1, 1, {1, 2, 3, 255}}});
  ASSERT_TRUE(a->loop->pass());
  EXPECT_EQ(a->recent->snapshot().size(), 2u);
  EXPECT_EQ(polls(), 1);
  // An explicit poll request is answered in the woken pass.
  a->requests->post_request(PollNowRequest{});
  ASSERT_TRUE(a->loop->pass());
  EXPECT_EQ(polls(), 2);
  clock_.advance(500ms);
  for (int i = 0; i < 4; ++i) {
    a->loop->after_sleep();
    ASSERT_TRUE(a->loop->pass());
  }
  EXPECT_EQ(polls(), 3);  // tick 4
}

// With a wake to bring copies and requests, the ticks with nothing to read are passed over: the
// next tick that matters is the next poll or housekeeping tick, unless the clipboard holds a
// change not read yet (an image seen on an odd tick waits for the even one).
TEST_F(SyncLoopTest, IdleTicksArePassedOverUpToThePollOrHousekeepingTick) {
  auto a = device("0a0a0a0a");
  EXPECT_EQ(a->loop->ticks_to_next_due(), 1u) << "without a wake every tick passes";
  auto env = a->make_env(dir_ / "0a0a0a0a", clock_, threads_);
  env.wake = std::make_shared<platform::ChangeWake>();
  a->loop = std::make_unique<SyncLoop>(a->make_start(), std::move(env));
  a->loop->start_up();
  const auto at_tick = [&](std::uint64_t t) {
    clock_.advance(500ms);
    a->loop->after_sleep(t - a->loop->tick());
    return a->loop->pass();
  };
  ASSERT_TRUE(a->loop->pass());  // tick 0, an empty clipboard looked at whole
  EXPECT_EQ(a->loop->ticks_to_next_due(), 4u);
  a->clipboard.set_external({.text = "copied while idle"});
  EXPECT_EQ(a->loop->ticks_to_next_due(), 1u);
  ASSERT_TRUE(a->loop->pass());  // the woken pass captures it
  EXPECT_EQ(a->loop->ticks_to_next_due(), 4u);
  ASSERT_TRUE(at_tick(1));
  a->clipboard.set_external({.image = clip::RgbaImage{1, 1, {1, 2, 3, 255}}});
  ASSERT_TRUE(at_tick(1));  // woken on an odd tick: images wait for an even one
  EXPECT_EQ(a->loop->ticks_to_next_due(), 1u);
  ASSERT_TRUE(at_tick(2));
  EXPECT_EQ(a->recent->snapshot().size(), 2u);
  EXPECT_EQ(a->loop->ticks_to_next_due(), 2u);
  ASSERT_TRUE(at_tick(596));
  EXPECT_EQ(a->loop->ticks_to_next_due(), 3u) << "housekeeping on tick 599 comes before the poll on 600";
  ASSERT_TRUE(at_tick(599));
  EXPECT_EQ(a->loop->ticks_to_next_due(), 1u);
}

// The prune of the housekeeping tick says it found nothing to remove only while verbose logging
// is on, and the flag is read at each prune, not at the loop's start.
TEST_F(SyncLoopTest, AnEmptyPruneIsLoggedOnlyWhileVerboseLoggingIsOn) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  const auto prune_lines = [&] {
    const auto lines = log_->lines();
    return std::count(lines.begin(), lines.end(), "prune: nothing to remove on the backend");
  };
  // One pass on the next housekeeping tick.
  const auto housekeeping = [&] {
    const std::uint64_t next = ((a->loop->tick() + 1) / kHousekeepingEveryTicks + 1) * kHousekeepingEveryTicks - 1;
    clock_.advance(500ms);
    a->loop->after_sleep(next - a->loop->tick());
    ASSERT_TRUE(a->loop->pass());
  };
  housekeeping();
  EXPECT_EQ(prune_lines(), 1) << "verbose logging is on";
  a->verbose = false;
  housekeeping();
  EXPECT_EQ(prune_lines(), 1) << "verbose logging is off";
}

// Paced by its poll thread, the loop has no poll tick to wake for: the next tick that matters is
// the housekeeping one, and the listing comes unasked, at once and then with each change of the
// (watched, local) folder, ringing the loop, whose pass applies it.
TEST_F(SyncLoopTest, APacedPollWakesTheLoopOnlyWithItsAnswers) {
  auto a = device("0a0a0a0a");
  auto env = a->make_env(dir_ / "0a0a0a0a", clock_, threads_);
  auto wake = std::make_shared<platform::ChangeWake>();
  env.wake = wake;
  env.poll_in_background = true;
  env.poll_every = 20ms;
  a->loop = std::make_unique<SyncLoop>(a->make_start(), std::move(env));
  a->loop->start_up();
  const auto polls = [&] {
    const auto lines = log_->lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("poll: backend answered in") != std::string::npos; });
  };
  // Only the wake brings a pass here, as in the runner.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int written = 0; polls() < 3 && wake->wait_until(deadline);) {
    ASSERT_TRUE(a->loop->pass());
    EXPECT_EQ(a->loop->ticks_to_next_due(), 599u) << "no poll tick is due";
    if (polls() > written) {
      ++written;
      ASSERT_TRUE(storage::folder_put_device_file(folder_, "0c0c0c0c", as_bytes(std::to_string(written))).ok());
    }
  }
  EXPECT_GE(polls(), 3);

  // Paused, no poll is due; resumed, the listing comes at once.
  a->requests->post(settings::PausedRequest{true});
  ASSERT_TRUE(a->loop->pass());
  EXPECT_EQ(a->status->next_poll_at_ms.load(), 0u);
  a->requests->post(settings::PausedRequest{false});
  const auto paused_polls = polls();
  ASSERT_TRUE(a->loop->pass());  // the request (the runner's wake would bring this pass)
  while (polls() == paused_polls && wake->wait_until(std::chrono::steady_clock::now() + 10s))
    ASSERT_TRUE(a->loop->pass());
  EXPECT_GT(polls(), paused_polls);
  EXPECT_NE(a->status->next_poll_at_ms.load(), 0u);
}

// An idle paced poll of the (watched, local) sync folder neither lists nor reads it again,
// however many clips it holds; a clip another device writes there still arrives, woken by it.
TEST_F(SyncLoopTest, AnUnchangedFolderIsNotListedAgainAndAClipFromAnotherDeviceStillArrives) {
  auto a = device("0a0a0a0a");
  auto b = device("0b0b0b0b");
  b->loop->start_up();
  clock_.advance(1ms);
  b->clipboard.set_external(platform::MemoryClipboardContent{std::string("an older clip")});
  ASSERT_TRUE(step(*b));
  ASSERT_TRUE(wait_for_clip_files(1));

  auto counted = std::make_shared<CountingFolderBackend>(folder_);
  a->engine->engine.backend = counted;
  auto env = a->make_env(dir_ / "0a0a0a0a", clock_, threads_);
  auto wake = std::make_shared<platform::ChangeWake>();
  env.wake = wake;
  env.poll_in_background = true;
  env.poll_every = 20ms;
  a->loop = std::make_unique<SyncLoop>(a->make_start(), std::move(env));
  a->loop->start_up();
  const auto polls = [&] {
    const auto lines = log_->lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("poll: backend answered in") != std::string::npos; });
  };
  const auto poll_until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && wake->wait_until(deadline)) EXPECT_TRUE(a->loop->pass());
    return done();
  };
  ASSERT_TRUE(poll_until([&] { return names(*a->recent) == std::vector<std::string>{"an older clip"}; }));

  // Once the listings have stopped (the poll's own watermark write is one more change), a
  // span of many paces lists, reads and answers nothing. The last of them may end late on a
  // loaded machine, so spans are watched until one is quiet; a poll that lists each pace has none.
  const auto quiet_span = [&] {
    const int listed = counted->listings, read = counted->reads;
    const auto polled = polls();
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (wake->wait_until(until)) EXPECT_TRUE(a->loop->pass());
    return counted->listings == listed && counted->reads == read && polls() == polled;
  };
  for (int spans = 1; !quiet_span(); ++spans) ASSERT_LT(spans, 20) << "the listings never stopped";
  const int listings = counted->listings;

  clock_.advance(1ms);
  b->clipboard.set_external(platform::MemoryClipboardContent{std::string("copied on b")});
  ASSERT_TRUE(step(*b));
  ASSERT_TRUE(wait_for_clip_files(2));
  EXPECT_TRUE(poll_until([&] { return names(*a->recent).size() == 2; }));
  EXPECT_GT(counted->listings, listings);
}

// The runner sleeps on the wake between ticks: with a tick of an hour, a copy is captured, a
// request answered, a "Retry now" polled and the shutdown taken only because each rings the loop awake.
TEST_F(SyncLoopTest, TheRunnerWakesForACopyARequestAndARetryBetweenTicks) {
  auto a = device("0a0a0a0a");
  a->loop.reset();
  ClipboardSyncLoop runner(threads_, a->make_env(dir_ / "0a0a0a0a", clock_, threads_), 1h);
  auto thread = runner.spawn(a->make_start());
  ASSERT_TRUE(thread.ok());
  const auto within = [](auto done) { return test::wait_until(done, 10s); };
  ASSERT_TRUE(within([&] { return a->status->loop_started.load(); }));

  a->clipboard.set_external({.text = "copied while the loop slept"});
  EXPECT_TRUE(within([&] { return a->recent->snapshot().size() == 1; }));

  auto answered = std::make_shared<std::atomic<bool>>(false);
  a->requests->post_request(WebCaptureRequest{[answered](const WebCaptureReply&) { answered->store(true); },
                                              std::string("text/plain"), Bytes{'h', 'i'}});
  EXPECT_TRUE(within([&] { return answered->load(); }));
  EXPECT_EQ(a->recent->snapshot().size(), 2u);

  // "Retry now" polls at once: the flag alone would wait for the next tick, an hour away.
  const auto polls = [&] {
    const auto lines = log_->lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("poll: backend answered in") != std::string::npos; });
  };
  ASSERT_TRUE(within([&] { return polls() == 1; }));  // the first tick's
  engine_poll_now(*a->status, 1'700'000'000'000);
  EXPECT_TRUE(within([&] { return polls() == 2; }));
  EXPECT_FALSE(a->status->poll_now.load());

  a->requests->post(settings::ShutdownRequest{});
  EXPECT_TRUE(within([&] { return log_->contains("sync loop shutting down"); }));
  thread.value()->join();
  EXPECT_EQ(*a->status->loop_wake.lock(), nullptr);
}

// A location that stops answering never holds up the capture: the poll waits on the "sync-poll"
// thread, without the engine lock, and its answer is applied once it comes.
TEST_F(SyncLoopTest, AHangingLocationDoesNotStopTheCaptureAndItsAnswerIsAppliedLater) {
  auto a = device("0a0a0a0a");
  auto b = device("0b0b0b0b");
  auto hanging = std::make_shared<HangingListingBackend>(b->engine->engine.backend);
  polled_in_background(*b, hanging);
  a->loop->start_up();
  b->loop->start_up();

  hanging->shut();
  clock_.advance(1ms);
  b->clipboard.set_external({.text = "copied while the server hangs"});
  ReopenAtEnd reopen{*hanging};
  ASSERT_TRUE(passes_run(*b, *hanging, 8)) << "a pass waited for the location";
  EXPECT_EQ(names(*b->recent), std::vector<std::string>{"copied while the server hangs"});

  // A's copy reaches B once the location answers again: fetched off the loop, applied by a pass.
  clock_.advance(1ms);
  a->clipboard.set_external({.text = "copied on a"});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(2));
  hanging->open();
  EXPECT_TRUE(test::wait_until(
      [&] {
        step(*b);
        return b->clipboard.content().text == std::optional<std::string>("copied on a");
      },
      10s));
  EXPECT_EQ(names(*b->recent, "0a0a0a0a"), std::vector<std::string>{"copied on a"});
}

// A deletion's markers go to the location from the poll thread: while the location hangs on them
// the passes go on, and they land once it answers.
TEST_F(SyncLoopTest, AHangingMarkerWriteDoesNotHoldThePass) {
  auto b = device("0b0b0b0b");
  auto hanging = std::make_shared<HangingListingBackend>(b->engine->engine.backend);
  polled_in_background(*b, hanging);
  b->loop->start_up();
  clock_.advance(1ms);
  b->clipboard.set_external({.text = "deleted while the server hangs"});
  ASSERT_TRUE(step(*b));
  ASSERT_TRUE(wait_for_clip_files(1));
  ASSERT_EQ(b->recent->snapshot().size(), 1u);
  const std::string name = b->recent->snapshot().front().name;

  hanging->shut_writes();
  b->requests->post_request(DeleteEverywhereRequest{name});
  ReopenAtEnd reopen{*hanging};
  ASSERT_TRUE(passes_run(*b, *hanging, 4)) << "a pass waited for the marker write";
  EXPECT_TRUE(b->recent->snapshot().empty());
  EXPECT_TRUE(std::filesystem::exists(folder_.clips / name));

  hanging->open();
  EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(folder_.clips / (name + ".del")); }, 10s));
  EXPECT_FALSE(std::filesystem::exists(folder_.clips / name));
}

// A WebDAV server that stops answering: the status says so in the server's words, not with the
// sync folder's "Waiting for your cloud sync app".
TEST_F(SyncLoopTest, AWebdavTimeOutShowsTheServersSentence) {
  std::string why;
  test::ProxiedDav dav = test::proxied_dav_start(&why);
  if (!dav.server) GTEST_SKIP() << "WebDAV server not available: " << why;
  ASSERT_TRUE(dav.proxy) << why;
  storage::HttpOptions quick;
  quick.deadline = 700ms;
  quick.connect_deadline = 700ms;
  auto b = device("0b0b0b0b");
  polled_in_background(*b, std::make_shared<storage::WebdavBackend>(storage::webdav_client_new(
                               dav.url(), dav.server->user(), dav.server->password(), quick)));
  b->loop->start_up();
  dav.proxy->set_mode(test::ProxyMode::kHang);
  std::optional<std::string> shown;
  EXPECT_TRUE(test::wait_until(
      [&] {
        step(*b);
        shown = *b->status->last_error.lock();
        return shown.has_value();
      },
      20s));
  EXPECT_EQ(shown.value_or(""), storage::kWebdavTimedOutSentence);
}

// A member's deletion marker never removes a clip this device pinned.
TEST_F(SyncLoopTest, ADeletionMarkerKeepsAClipPinnedHere) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  clock_.advance(1ms);
  a->clipboard.set_external({.text = "pinned here"});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(1));
  const std::string name = a->recent->snapshot().front().name;
  a->requests->post_request(SetPinnedRequest{name, true});
  ASSERT_TRUE(step(*a));
  crypto::VaultKeyring member;  // the vault key every device holds
  std::fill(std::begin(member.current.bytes), std::end(member.current.bytes), std::uint8_t{5});
  storage::FolderBackend location(folder_);
  ASSERT_TRUE(kst::sync::clip_marker_put(location, member, name + ".del").ok());
  EXPECT_TRUE(test::wait_until(
      [&] {
        step(*a);
        return log_->contains("kept pinned clip " + name);
      },
      10s));
  EXPECT_EQ(names(*a->recent), std::vector<std::string>{"pinned here"});
}

TEST_F(SyncLoopTest, DeleteBatchReportsProgressEveryHundredNames) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  std::vector<BatchDeleteMessage> got;
  DeleteBatchRequest r;
  for (int i = 0; i < 250; ++i) r.names.push_back(fmt::format("{}-0c0c0c0c-00aa.kst", 1'000 + i));
  r.reply = [&](BatchDeleteMessage m) { got.push_back(m); };
  a->requests->post_request(std::move(r));
  ASSERT_TRUE(step(*a));
  EXPECT_EQ(got, (std::vector<BatchDeleteMessage>{{false, 100, 250}, {false, 200, 250}, {true, 250, 0}}));
  EXPECT_TRUE(std::filesystem::exists(folder_.clips / "1249-0c0c0c0c-00aa.kst.del"));
  EXPECT_TRUE(log_->contains("deleted 250 clip(s) in one batch, 0 failed"));
}

TEST_F(SyncLoopTest, ProgressiveSelectionReplacesTheShorterTextWithinTenSeconds) {
  for (auto [gap_ms, merged] : {std::pair{10'000, true}, std::pair{10'001, false}}) {
    const std::string id = gap_ms == 10'000 ? "0a0a0a0a" : "0d0d0d0d";
    auto a = device(id);
    a->loop->start_up();
    a->clipboard.set_external(platform::MemoryClipboardContent{std::string("The quick")});
    ASSERT_TRUE(a->loop->pass());
    clock_.advance(std::chrono::milliseconds(gap_ms));
    a->clipboard.set_external(platform::MemoryClipboardContent{std::string("The  quick brown")});
    ASSERT_TRUE(a->loop->pass());
    // Labels show the text as copied (white space kept).
    const auto want = merged ? std::vector<std::string>{"The  quick brown"}
                             : std::vector<std::string>{"The  quick brown", "The quick"};
    EXPECT_EQ(names(*a->recent, id), want) << gap_ms;
  }
}

TEST_F(SyncLoopTest, ClipboardCopyRequests) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  std::vector<ActivationReply> replies;
  auto request = [&](std::chrono::steady_clock::time_point deadline) {
    a->requests->post_request(ActivateClipboardRequest{[&](ActivationReply r) { replies.push_back(r); }, "text/plain",
                                                       Bytes{'h', 'i'}, deadline});
  };
  request(clock_.monotonic());  // already due: dropped unanswered
  ASSERT_TRUE(a->loop->pass());
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(a->clipboard.write_attempts(), 0);

  request(clock_.monotonic() + 15s);
  ASSERT_TRUE(a->loop->pass());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].error);
  EXPECT_EQ(a->clipboard.content().text, std::optional<std::string>("hi"));

  a->clipboard.set_faults(platform::MemoryClipboard::Faults{false, true});
  request(clock_.monotonic() + 15s);
  ASSERT_TRUE(a->loop->pass());
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_TRUE(replies[1].error);
  EXPECT_TRUE(replies[1].error->starts_with("Another app is holding the clipboard")) << *replies[1].error;
}

TEST_F(SyncLoopTest, WebCaptureOfAKnownTextAnswersItsName) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  std::vector<WebCaptureReply> replies;
  for (int i = 0; i < 2; ++i)
    a->requests->post_request(
        WebCaptureRequest{[&](WebCaptureReply r) { replies.push_back(r); }, "text/plain", Bytes{'w', 'e', 'b'}});
  ASSERT_TRUE(a->loop->pass());
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].duplicate);
  EXPECT_TRUE(replies[1].duplicate);
  EXPECT_EQ(replies[1].name, replies[0].name);
  // The browser's text is on this computer's clipboard, and the loop does not take it again.
  EXPECT_EQ(a->clipboard.content().text, std::optional<std::string>("web"));
  const std::size_t before = a->recent->snapshot().size();
  ASSERT_TRUE(a->loop->pass());
  EXPECT_EQ(a->recent->snapshot().size(), before);
}

// A resume is what the system says, not the loop's own quiet: an idle hour of passes minutes
// apart is no resume, a suspend the clocks show is one, and so is one logind announces. Each
// resume asks the mesh for a sync.
TEST_F(SyncLoopTest, AResumeIsTheSystemsSuspendNotTheLoopsQuiet) {
  auto a = device("0a0a0a0a");
  auto lan = std::make_shared<LoopMarkersLan>();
  a->lan = lan;
  a->make_loop(dir_ / "0a0a0a0a", clock_, threads_);
  a->loop->start_up();
  ASSERT_TRUE(a->loop->pass());  // tick 0 polls
  EXPECT_EQ(a->status->next_poll_at_ms.load(), static_cast<std::uint64_t>(clock_.wall_ms()) + 1'500);
  for (int i = 0; i < 12; ++i) {
    clock_.advance(5min);
    a->loop->after_sleep(600);
    ASSERT_TRUE(a->loop->pass());
  }
  EXPECT_FALSE(log_->contains("resume detected")) << fmt::format("{}", fmt::join(log_->lines(), "\n"));
  EXPECT_TRUE(lan->calls.empty());

  a->sleep->suspend(90s);
  clock_.advance(2min);
  a->loop->after_sleep(240);
  ASSERT_TRUE(a->loop->pass());
  EXPECT_TRUE(log_->contains("resume detected: 120 s of wall clock passed since the previous tick"));
  EXPECT_TRUE(log_->contains("resume: nudging the LAN mesh to sync now"));
  EXPECT_TRUE(log_->contains("debug: mesh: sync_now requested after a resume"));
  EXPECT_EQ(lan->calls, std::vector<std::string>{"sync"});
  clock_.advance(500ms);
  a->loop->after_sleep();
  ASSERT_TRUE(a->loop->pass());
  EXPECT_EQ(lan->calls.size(), 1u);  // the same suspend is not a second resume

  a->sleep->announce_resume();
  clock_.advance(500ms);
  a->loop->after_sleep();
  ASSERT_TRUE(a->loop->pass());
  EXPECT_TRUE(log_->contains("resume detected: 0 s of wall clock passed since the previous tick"));
  EXPECT_EQ(lan->calls, (std::vector<std::string>{"sync", "sync"}));
}

TEST_F(SyncLoopTest, HistoryCommandsReachTheLoopThroughTheirChannels) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  HistoryLoopBridge bridge(a->requests);
  auto [sender, receiver] = history::loop_channel<history::BatchDeleteMessage>();
  history::DeleteBatchRequest batch;
  for (int i = 0; i < 120; ++i) batch.names.push_back(fmt::format("{}-0c0c0c0c-00aa.kst", 5'000 + i));
  batch.everywhere = false;
  batch.reply = std::move(sender);
  ASSERT_TRUE(bridge.post(std::move(batch)));
  ASSERT_TRUE(a->loop->pass());
  const auto deadline = clock_.monotonic() + 1s;
  auto first = receiver.receive_until(clock_, deadline);
  ASSERT_EQ(first.first, history::LoopReceive::kMessage);
  EXPECT_FALSE(first.second->final);
  EXPECT_EQ(first.second->done, 100u);
  auto last = receiver.receive_until(clock_, deadline);
  ASSERT_EQ(last.first, history::LoopReceive::kMessage);
  EXPECT_TRUE(last.second->final);
  EXPECT_EQ(last.second->done, 120u);
  // The request is gone with its reply function: the channel is closed.
  EXPECT_EQ(receiver.receive_until(clock_, deadline).first, history::LoopReceive::kClosed);
  EXPECT_TRUE(log_->contains("deleted 120 clip(s) on this device only"));
}

// A received text meets a clipboard held by another program: five attempts, then the slot; one
// attempt per pass; dropped with the busy report once it has waited more than 60 s.
TEST_F(SyncLoopTest, ABusyClipboardDefersTheReceivedClipForSixtySeconds) {
  auto a = device("0a0a0a0a");
  auto b = device("0b0b0b0b");
  a->loop->start_up();
  b->loop->start_up();
  clock_.advance(1ms);
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("while busy")});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(1));

  b->clipboard.set_faults(platform::MemoryClipboard::Faults{false, true});
  ASSERT_TRUE(step(*b));  // tick 0 polls
  EXPECT_EQ(b->clipboard.write_attempts(), 5);
  EXPECT_TRUE(log_->contains("clipboard busy; deferring text/plain clip (10 bytes) to a later tick"));
  ASSERT_TRUE(step(*b));
  EXPECT_EQ(b->clipboard.write_attempts(), 6);

  for (int i = 0; i < 118; ++i) ASSERT_TRUE(step(*b));  // 60 s after the deferral
  EXPECT_EQ(b->clipboard.write_attempts(), 124);
  EXPECT_FALSE(b->status->last_error.lock()->has_value());
  ASSERT_TRUE(step(*b));
  ASSERT_TRUE(step(*b));
  EXPECT_EQ(b->clipboard.write_attempts(), 126);
  const auto error = *b->status->last_error.lock();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("Another app is holding the clipboard")) << *error;
  ASSERT_TRUE(step(*b));
  EXPECT_EQ(b->clipboard.write_attempts(), 126);  // dropped
  // The clip stayed in the history all along.
  EXPECT_EQ(names(*b->recent), std::vector<std::string>{"while busy"});
}

TEST_F(SyncLoopTest, ACopyByTheUserDropsTheDeferredClip) {
  auto a = device("0a0a0a0a");
  auto b = device("0b0b0b0b");
  a->loop->start_up();
  b->loop->start_up();
  clock_.advance(1ms);
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("late")});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(1));
  b->clipboard.set_faults(platform::MemoryClipboard::Faults{false, true});
  ASSERT_TRUE(step(*b));
  b->clipboard.set_faults({});
  b->clipboard.set_external(platform::MemoryClipboardContent{std::string("mine")});
  ASSERT_TRUE(step(*b));
  EXPECT_TRUE(log_->contains("dropped a deferred text/plain clip (4 bytes): the clipboard changed under it"));
  EXPECT_EQ(b->clipboard.content().text, std::optional<std::string>("mine"));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(step(*b));
  EXPECT_EQ(b->clipboard.content().text, std::optional<std::string>("mine"));
}

TEST_F(SyncLoopTest, ReceivedFilesAreSavedListedAndAnnounced) {
  auto a = device("0a0a0a0a");
  auto b = device("0b0b0b0b");
  a->loop->start_up();
  b->loop->start_up();
  const auto save = dir_ / "Downloads";
  std::filesystem::create_directories(save);
  test::write_file(save / "report.pdf", "already here");
  *b->live.save_dir.lock() = save;
  b->status->auto_save_received.store(true);

  a->requests->post_request(SendFileRequest{"report.pdf", Bytes{'P', 'D', 'F'}});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(1));
  ASSERT_TRUE(step(*b));
  EXPECT_EQ(test::read_file(save / "report.pdf"), "already here");
  EXPECT_EQ(test::read_file(save / "report (1).pdf"), "PDF");
  EXPECT_EQ(b->notes,
            (std::vector<std::pair<std::string, std::string>>{{"Kestralon - file saved", "Saved report.pdf"}}));
  EXPECT_EQ(general::arrivals_take(b->arrivals),
            (std::vector<general::ArrivedFile>{{"report (1).pdf", (save / "report (1).pdf").string()}}));
  const auto entry = b->recent->snapshot().front();
  EXPECT_TRUE(entry.saved);
  EXPECT_EQ(entry.saved_path, (save / "report (1).pdf").string());
  EXPECT_FALSE(b->clipboard.content().files);  // a single file never goes onto the clipboard

  // Auto-save off: the notice asks the user to accept it, and nothing is written.
  b->status->auto_save_received.store(false);
  a->requests->post_request(SendFileRequest{"notes.txt", Bytes{'n'}});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(2));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(step(*b));
  EXPECT_EQ(b->notes.back(), (std::pair<std::string, std::string>{"Kestralon - file received",
                                                                  "notes.txt is ready. Open Kestralon to accept it."}));
  EXPECT_FALSE(std::filesystem::exists(save / "notes.txt"));
  EXPECT_FALSE(b->recent->snapshot().front().saved);
}

TEST_F(SyncLoopTest, DeletingEverywhereAClipKeptOnThisDeviceTellsNoOne) {
  auto a = device("0a0a0a0a");
  a->live.sensitive_mode.store(settings::SensitiveMode::kLocalOnly);
  a->loop->start_up();
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("secret"), std::nullopt, std::nullopt, true});
  ASSERT_TRUE(step(*a));
  ASSERT_EQ(a->recent->snapshot().size(), 1u);
  const std::string name = a->recent->snapshot().front().name;
  EXPECT_TRUE(log_->contains("kept clip " + name + " on this device only (sensitive)"));
  a->requests->post_request(DeleteEverywhereRequest{name});
  ASSERT_TRUE(step(*a));
  EXPECT_TRUE(a->recent->snapshot().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.clips / (name + ".del")));
  EXPECT_FALSE(std::filesystem::exists(folder_.clips / name));
}

// Clips captured while the location refuses writes stay pending: shown in the status, published
// once it takes them again, and after a restart when the loop ended before that.
TEST_F(SyncLoopTest, ClipsCapturedWhileTheLocationFailsArePublishedLaterAndAfterARestart) {
  const auto break_location = [&] {
    std::filesystem::rename(folder_.clips, dir_ / "clips.away");
    test::write_file(folder_.clips, "not a folder");
  };
  const auto mend_location = [&] {
    std::filesystem::remove(folder_.clips);
    std::filesystem::rename(dir_ / "clips.away", folder_.clips);
  };
  const auto on_location = [&](const std::string& name) { return std::filesystem::exists(folder_.clips / name); };
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  break_location();
  for (const char* text : {"first while down", "second while down"}) {
    clock_.advance(1s);
    a->clipboard.set_external(platform::MemoryClipboardContent{std::string(text)});
    ASSERT_TRUE(step(*a));
  }
  ASSERT_EQ(a->recent->snapshot().size(), 2u);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!log_->contains("error: publish clip ") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(log_->contains("error: publish clip ")) << "the failed upload is logged";
  mend_location();
  ASSERT_TRUE(wait_for_clip_files(2));
  for (const auto& c : a->recent->snapshot()) EXPECT_TRUE(on_location(c.name)) << c.name;

  // Down again, and the program ends before the location comes back.
  std::set<std::string> published;
  for (const auto& c : a->recent->snapshot()) published.insert(c.name);
  break_location();
  clock_.advance(1s);
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("third while down")});
  ASSERT_TRUE(step(*a));
  std::string third;
  for (const auto& c : a->recent->snapshot())
    if (!published.contains(c.name)) third = c.name;
  ASSERT_FALSE(third.empty());
  a->loop->finish();
  a.reset();
  mend_location();
  EXPECT_FALSE(on_location(third));
  auto again = device("0a0a0a0a");
  again->loop->start_up();
  ASSERT_TRUE(step(*again));
  ASSERT_TRUE(wait_for_clip_files(3));
  EXPECT_TRUE(on_location(third));
}

// A copied file selection: small ones become a clip by themselves, larger ones wait for approval,
// unportable names are refused — each once, however many passes see the same selection. One too
// large to sync is no sync failure (the Clipboard tab's band says why): no error reaches the status.
TEST_F(SyncLoopTest, ACopiedFileSelectionGoesByItselfWaitsForApprovalOrIsRefused) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::uint64_t max_clip_bytes;
    std::string log;
    bool committed;
    bool error_shown;
  };
  const Case cases[] = {
      {"report.pdf", 3000, 1 << 20, "captured file selection clip", true, false},
      {"big.iso", 26'214'401, 300 << 20, "file selection (26214401 bytes) needs approval to sync automatically", false,
       false},
      {"huge.iso", 2 << 20, 1 << 20, "file selection too large to sync automatically: 2097152 bytes exceeds the", false,
       false},
      {"a:b.txt", 10, 1 << 20, "error: file selection not synced: 1 copied file has a name", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = std::make_shared<MemoryLogSink>();
    set_log_sink(log_);
    const std::string id = fmt::format("{:08x}", c.size);
    auto a = device(id);
    a->engine->engine.limits.max_clip_bytes = c.max_clip_bytes;
    a->loop->start_up();
    const auto path = dir_ / "copied" / c.name;
    std::filesystem::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary) << std::string(std::min<std::uint64_t>(c.size, 3000), 'x'); }
    std::filesystem::resize_file(path, c.size);
    a->clipboard.set_external(
        platform::MemoryClipboardContent{std::nullopt, std::nullopt, std::vector<std::string>{path.string()}, false});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(step(*a));
    EXPECT_TRUE(log_->contains(c.log)) << fmt::format("{}", fmt::join(log_->lines(), "\n"));
    EXPECT_EQ(names(*a->recent, id).size(), c.committed ? 1u : 0u);
    std::size_t lines = 0;
    for (const auto& l : log_->lines()) lines += l.find(c.log) != std::string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(a->status->last_error.lock()->has_value(), c.error_shown);
    EXPECT_EQ(log_->contains("error: file selection too large"), false);
  }
}

// A clip written to a shared folder counts as usage of the folder; one kept in a local-network
// device's own folder (wherever the user put it) goes to no other device and is not counted, and
// the loop names that device's traffic "lan", never "folder".
TEST_F(SyncLoopTest, OnlyAClipWrittenWhereOtherDevicesReadItCountsAsFolderUsage) {
  for (const auto method : {format::SyncMethod::kFolder, format::SyncMethod::kLanOnly}) {
    const bool lan_only = method == format::SyncMethod::kLanOnly;
    SCOPED_TRACE(format::sync_method_word(method));
    auto a = device(lan_only ? "0c0c0c0c" : "0d0d0d0d");
    a->engine->engine.backend = std::make_shared<storage::FolderBackend>(folder_, method);
    a->usage = std::make_shared<usage::UsageStore>();
    a->usage->db = std::move(usage::usage_db_open()).value();
    a->usage->device_id = "own";
    a->make_loop(dir_ / a->engine->engine.device_id, clock_, threads_);
    a->loop->start_up();
    EXPECT_TRUE(log_->contains(lan_only ? "sync loop: transport=lan," : "sync loop: transport=folder,"));
    clock_.advance(1ms);
    a->clipboard.set_external(platform::MemoryClipboardContent{std::string("counted?")});
    ASSERT_TRUE(step(*a));
    const auto rows = usage::usage_dirty_own_rows(a->usage->db->handle(), "own").value();
    ASSERT_EQ(rows.size(), lan_only ? 0u : 1u);
    if (!lan_only) {
      EXPECT_EQ(rows[0].category, "clipboard");
      EXPECT_EQ(rows[0].transport, "folder");
      EXPECT_EQ(rows[0].direction, "out");
    }
  }
}

// What someone keeps of a quitting owner's content (the compositor, a clipboard manager) is that
// owner's copy: a secret stays skipped without its mark, for a while; the copy just captured is not
// a second clip. A file manager's copy, which offers the paths as text beside the file list, is
// a copy of files.
TEST_F(SyncLoopTest, KeptContentIsItsOwnersCopyAndAFileListIsFiles) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  const auto offer = [&](platform::MemoryClipboardContent c) {
    a->clipboard.set_external(std::move(c));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(step(*a));
  };

  offer({.text = "hunter2", .sensitive_marker = true});
  EXPECT_TRUE(log_->contains("skipped sensitive clip (marked concealed/transient)"));
  offer({});  // the password manager quits
  offer({.text = "hunter2", .kept_after_owner_quit = true});
  EXPECT_TRUE(log_->contains("content marked secret when it was copied is offered again without the mark"));
  EXPECT_TRUE(names(*a->recent).empty());
  // The memory is bounded: long after, the same text is the user's own copy.
  clock_.advance(MarkedContentMemory::kKeep);
  offer({.text = "hunter2"});
  EXPECT_EQ(names(*a->recent), std::vector<std::string>{"hunter2"});

  offer({.text = "copied and kept"});
  offer({});
  offer({.text = "copied and kept", .kept_after_owner_quit = true});
  EXPECT_TRUE(log_->contains("the copy just captured is offered again after its owner quit; it is the same clip"));
  EXPECT_EQ(names(*a->recent), (std::vector<std::string>{"copied and kept", "hunter2"}));
  // Kept content that is not the last capture is new.
  offer({.text = "kept, never captured", .kept_after_owner_quit = true});
  EXPECT_EQ(names(*a->recent).size(), 3u);

  const auto path = dir_ / "copied" / "notes.txt";
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary) << "file body"; }
  offer({.text = path.string(), .files = std::vector<std::string>{path.string()}});
  offer({.text = path.string(), .files = std::vector<std::string>{path.string()}});
  EXPECT_TRUE(log_->contains("captured file selection clip")) << fmt::format("{}", fmt::join(log_->lines(), "\n"));
  // The copying app quits and the compositor keeps only the paths' text: the same copy of files.
  const auto before = names(*a->recent).size();
  offer({.text = path.string(), .kept_after_owner_quit = true});
  EXPECT_TRUE(log_->contains("the file copy just captured is offered again as text after its owner quit"));
  EXPECT_EQ(names(*a->recent).size(), before);
  for (const auto& n : names(*a->recent)) EXPECT_NE(n, path.string());
}

// Pins and deletions made here reach the peers through the mesh, with the time the history keeps;
// a clip that never left this device tells no one.
TEST_F(SyncLoopTest, PinsAndDeletionsMadeHereArePushedToTheMesh) {
  auto a = device("0a0a0a0a");
  auto lan = std::make_shared<LoopMarkersLan>();
  a->lan = lan;
  a->make_loop(dir_ / "0a0a0a0a", clock_, threads_);
  a->loop->start_up();
  clock_.advance(1ms);
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("shared")});
  ASSERT_TRUE(step(*a));
  ASSERT_EQ(lan->clips.size(), 1u);
  const std::string name = lan->clips.front();
  const std::uint64_t pinned_at = static_cast<std::uint64_t>(clock_.wall_ms());
  a->requests->post_request(SetPinnedRequest{name, true});
  ASSERT_TRUE(step(*a));
  a->requests->post_request(SetPinnedRequest{name, false});
  const std::uint64_t deleted_at = static_cast<std::uint64_t>(clock_.wall_ms());
  a->requests->post_request(DeleteEverywhereRequest{name});
  ASSERT_TRUE(step(*a));
  EXPECT_EQ(lan->markers, (std::vector<kst::mesh::MarkerEvent>{
                              {name, "pin", pinned_at}, {name, "unpin", deleted_at}, {name, "del", deleted_at}}));

  a->live.sensitive_mode.store(settings::SensitiveMode::kLocalOnly);
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("secret"), std::nullopt, std::nullopt, true});
  ASSERT_TRUE(step(*a));
  const std::string kept = a->recent->snapshot().front().name;
  a->requests->post_request(SetPinnedRequest{kept, true});
  a->requests->post_request(DeleteEverywhereRequest{kept});
  ASSERT_TRUE(step(*a));
  EXPECT_EQ(lan->markers.size(), 3u);
}

// Deletions leave for the mesh in lists of at most 5,000 events, in their order.
TEST(MeshMarkerLists, ListsHoldAtMostFiveThousandEventsInOrder) {
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{5'000}, std::size_t{5'001}, std::size_t{10'001}}) {
    std::vector<kst::mesh::MarkerEvent> events;
    for (std::size_t i = 0; i < n; ++i) events.push_back({fmt::format("{}-0c0c0c0c-00aa.kst", i), "del", i + 1});
    const auto lists = mesh_marker_lists(events);
    std::vector<std::size_t> sizes;
    std::vector<kst::mesh::MarkerEvent> joined;
    for (const auto& l : lists) {
      sizes.push_back(l.size());
      joined.insert(joined.end(), l.begin(), l.end());
    }
    std::vector<std::size_t> want(n / 5'000, 5'000);
    if (n % 5'000 != 0) want.push_back(n % 5'000);
    EXPECT_EQ(sizes, want) << n;
    EXPECT_EQ(joined, events) << n;
  }
}

// A batch or a clear deleted everywhere tells the mesh of every newly recorded "del" marker in
// lists, then asks for a sync; a name already deleted, or deleted on this device only, tells it
// nothing.
TEST_F(SyncLoopTest, BatchDeletionsAndAClearReachTheMeshInListsThenASync) {
  auto a = device("0a0a0a0a");
  auto lan = std::make_shared<LoopMarkersLan>();
  a->lan = lan;
  a->make_loop(dir_ / "0a0a0a0a", clock_, threads_);
  a->loop->start_up();
  const std::uint64_t at = static_cast<std::uint64_t>(clock_.wall_ms());
  DeleteBatchRequest batch;
  for (int i = 0; i < 3; ++i) batch.names.push_back(fmt::format("{}-0c0c0c0c-00aa.kst", 1'000'000 + i));
  const auto names = batch.names;
  a->requests->post_request(std::move(batch));
  ASSERT_TRUE(step(*a));
  EXPECT_EQ(lan->calls, (std::vector<std::string>{"markers 3", "sync"}));
  std::vector<kst::mesh::MarkerEvent> want;
  for (const auto& name : names) want.push_back({name, "del", at});
  EXPECT_EQ(lan->recorded, want);
  EXPECT_TRUE(lan->markers.empty()) << "a batch is not pushed clip by clip";

  lan->calls.clear();
  DeleteBatchRequest again;
  again.names = {names.front()};
  a->requests->post_request(std::move(again));
  DeleteBatchRequest here_only;
  here_only.names = {"1700000000000-0c0c0c0c-00bb.kst"};
  here_only.everywhere = false;
  a->requests->post_request(std::move(here_only));
  ASSERT_TRUE(step(*a));
  EXPECT_TRUE(lan->calls.empty()) << fmt::format("{}", lan->calls);

  clock_.advance(1ms);
  a->clipboard.set_external(platform::MemoryClipboardContent{std::string("cleared everywhere")});
  ASSERT_TRUE(step(*a));
  ASSERT_EQ(lan->clips.size(), 1u);
  lan->recorded.clear();
  const std::uint64_t cleared_at = static_cast<std::uint64_t>(clock_.wall_ms());
  a->requests->post_request(ClearRemoteHistoryRequest{});
  ASSERT_TRUE(step(*a));
  EXPECT_EQ(lan->calls, (std::vector<std::string>{"markers 1", "sync"}));
  EXPECT_EQ(lan->recorded, (std::vector<kst::mesh::MarkerEvent>{{lan->clips.front(), "del", cleared_at}}));
  EXPECT_TRUE(log_->contains("recorded 1 del marker(s) for the clear"));
}

// Each loop start hands the mesh the markers history.db kept: those of the last 30 days that may
// leave this device, not the "localdel" ones and not the older ones, which the start prunes.
TEST_F(SyncLoopTest, TheLoopStartSeedsTheMeshWithTheKeptMarkers) {
  auto a = device("0a0a0a0a");
  auto lan = std::make_shared<LoopMarkersLan>();
  a->lan = lan;
  a->make_loop(dir_ / "0a0a0a0a", clock_, threads_);
  a->loop->start_up();
  ASSERT_EQ(lan->seeded.size(), 1u);
  EXPECT_TRUE(lan->seeded.front().empty());

  const std::string old_name = "1700000000000-0c0c0c0c-0001.kst";
  const std::string kept_name = "1700000000000-0c0c0c0c-0002.kst";
  const std::string here_name = "1700000000000-0c0c0c0c-0003.kst";
  DeleteBatchRequest old_batch;
  old_batch.names = {old_name};
  a->requests->post_request(std::move(old_batch));
  ASSERT_TRUE(step(*a));
  clock_.advance(std::chrono::hours(24 * 20));
  const std::uint64_t kept_at = static_cast<std::uint64_t>(clock_.wall_ms());
  DeleteBatchRequest kept_batch;
  kept_batch.names = {kept_name};
  a->requests->post_request(std::move(kept_batch));
  a->requests->post_request(DeleteOnThisDeviceRequest{here_name});
  ASSERT_TRUE(step(*a));
  clock_.advance(std::chrono::hours(24 * 11));

  a->make_loop(dir_ / "0a0a0a0a", clock_, threads_);
  a->loop->start_up();
  ASSERT_EQ(lan->seeded.size(), 2u);
  EXPECT_EQ(lan->seeded.back(), (std::vector<kst::mesh::MarkerEvent>{{kept_name, "del", kept_at}}));

  // Without a mesh the start hands nothing to anyone.
  a->lan.reset();
  a->make_loop(dir_ / "0a0a0a0a", clock_, threads_);
  a->loop->start_up();
  EXPECT_EQ(lan->seeded.size(), 2u);
}

// Copies in the location that do not open are asked of the peers, three per poll, the start-up
// poll's too; each answer is a copy that opens (the clip arrives), none (given up) or one that
// fails again. A second failure of the others asks nobody.
TEST_F(SyncLoopTest, CopiesThatDoNotOpenAreAskedOfThePeersThreeAtATime) {
  auto a = device("0a0a0a0a");
  a->loop->start_up();
  for (int i = 0; i < 5; ++i) {
    clock_.advance(1s);
    a->clipboard.set_external({.text = "copy " + std::to_string(i)});
    ASSERT_TRUE(step(*a));
  }
  ASSERT_TRUE(wait_for_clip_files(5));
  std::map<std::string, Bytes> sound, damaged;
  for (const auto& e : std::filesystem::directory_iterator(folder_.clips)) {
    if (e.path().extension() != ".kst") continue;
    const std::string name = e.path().filename().string();
    auto bytes = test::read_file(e.path());
    sound[name] = Bytes(bytes.begin(), bytes.end());
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);  // the body's tag no longer matches
    damaged[name] = Bytes(bytes.begin(), bytes.end());
    test::write_file(e.path(), bytes);
  }

  auto b = device("0b0b0b0b");
  auto lan = std::make_shared<LoopMarkersLan>();
  b->lan = lan;
  b->make_loop(dir_ / "0b0b0b0b", clock_, threads_);
  b->loop->start_up();
  ASSERT_EQ(lan->fetches.size(), 3u);
  const std::string found = lan->fetches[0].first, none = lan->fetches[1].first, again = lan->fetches[2].first;
  lan->fetches[0].second(sound[found]);
  lan->fetches[1].second(std::nullopt);
  lan->fetches[2].second(damaged[again]);
  ASSERT_TRUE(step(*b));
  EXPECT_TRUE(log_->contains("sync: second copy of " + found + " fetched from a peer"));
  EXPECT_TRUE(log_->contains("no peer had a second copy of " + none));
  EXPECT_TRUE(log_->contains("second copy of " + again + " also failed to decrypt"));
  ASSERT_EQ(b->recent->snapshot().size(), 1u);
  EXPECT_EQ(b->recent->snapshot().front().name, found);
  EXPECT_EQ(b->engine->engine.reliability->get(Reliability::kFolderClipSecondCopyFetched), 1u);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(step(*b));
  EXPECT_EQ(lan->fetches.size(), 3u);

  // A copy that first fails in a later poll is asked for by that poll.
  clock_.advance(1s);
  a->clipboard.set_external({.text = "copied later"});
  ASSERT_TRUE(step(*a));
  ASSERT_TRUE(wait_for_clip_files(6));
  std::string late;
  for (const auto& e : std::filesystem::directory_iterator(folder_.clips))
    if (e.path().extension() == ".kst" && !sound.contains(e.path().filename().string()))
      late = e.path().filename().string();
  auto bytes = test::read_file(folder_.clips / late);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
  test::write_file(folder_.clips / late, bytes);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(step(*b));
  ASSERT_EQ(lan->fetches.size(), 4u);
  EXPECT_EQ(lan->fetches.back().first, late);
}

}  // namespace
}  // namespace kst::desktop::sync
