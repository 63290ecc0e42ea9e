/*
 * Runs the settings file and the store on top of it against real files in a temporary folder, with
 * the known folders and, at start-up, the clock supplied by the test. The earlier tests use
 * ConfigFile directly: load creates, migrates or refuses the file, and save merges the given
 * record with what the file holds. The later ones open a SettingsStore, which keeps a record in
 * memory, writes changes through to the file and then tells its subscribers. Two checks recur: the
 * inode number shows whether the file was replaced, and a fresh parse of the file shows what the
 * next load would get.
 */
#include "desktop/settings/settings_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::settings {
namespace {

// The initialisers build on one another (tmp, dir, file, folders), so the members must stay in
// this order. Neither the folder nor the file exists until put() or the code under test makes it,
// which gives a plain Fixture the state of a first run.
struct Fixture {
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "cfg";
  std::filesystem::path file = dir / "config.json";
  std::unique_ptr<platform::KnownFolders> folders = platform::make_memory_known_folders({.config = dir});

  void put(const std::string& doc) {
    std::filesystem::create_directories(dir);
    test::write_file(file, doc);
  }
  // A save that renames a new file into place gives the path another inode, because the old file
  // still holds its number while the new one is written. Compare across one possible save at a
  // time: after two, the first number may be in use again. Gives 0 when the file does not exist.
  ino_t inode() const {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  AppConfig on_disk() const { return deserialize_settings(test::read_file(file)).value(); }
};

// Left without its closing brace so that a test can append more members; whoever uses it must add
// the "}". It holds a telemetry_id because a file without one is rewritten by the load, which
// would upset the inode checks.
const std::string kMinimal = R"({"device_id":"d1","max_clip_bytes":5,"history_limit":7,"text_only":true,)"
                             R"("telemetry_id":"t")";

TEST(SettingsStore, FirstRunCreatesTheFolderAndFileThenReadsItBackWithoutWriting) {
  Fixture f;
  auto first = ConfigFile(*f.folders).load();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(f.on_disk(), first.value());
  const ino_t written = f.inode();
  auto second = ConfigFile(*f.folders).load();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(f.inode(), written);  // a rewrite would have renamed a new file into place
}

TEST(SettingsStore, NoConfigFolderIsAnError) {
  auto none = platform::make_memory_known_folders({});
  auto r = ConfigFile(*none).load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no platform config directory");
}

// Three things cause a rewrite here: the exact value "startup", which becomes "hourly", a missing
// telemetry_id and an empty one. The match is case-sensitive, so "Startup" passes through like the
// unrelated "weekly", and the file keeps its inode.
TEST(SettingsStore, MigrationsRewriteOnlyWhenTheyChangeSomething) {
  struct Case {
    std::string doc;
    std::string want_frequency;
    bool rewritten;
  };
  const Case kCases[] = {
      {kMinimal + R"(,"update_frequency":"startup"})", "hourly", true},
      {kMinimal + R"(,"update_frequency":"Startup"})", "Startup", false},
      {kMinimal + R"(,"update_frequency":"weekly"})", "weekly", false},
      {R"({"device_id":"d1","max_clip_bytes":5,"history_limit":7,"text_only":true})", "hourly", true},
      {R"({"device_id":"d1","max_clip_bytes":5,"history_limit":7,"text_only":true,"telemetry_id":""})", "hourly", true},
  };
  for (const Case& c : kCases) {
    Fixture f;
    f.put(c.doc);
    // Taken after put() and before the load, so a different number afterwards can come from the
    // load alone.
    const ino_t before = f.inode();
    auto r = ConfigFile(*f.folders).load();
    ASSERT_TRUE(r.ok()) << c.doc;
    EXPECT_EQ(r.value().update_frequency, c.want_frequency) << c.doc;
    EXPECT_FALSE(r.value().telemetry_id.empty());
    EXPECT_EQ(f.inode() != before, c.rewritten) << c.doc;
    if (c.rewritten) {
      // The record handed back must be the one written. If an id filled in by the load were not
      // the id saved, the next start would run under a different one.
      EXPECT_EQ(f.on_disk(), r.value());
    }
  }
}

TEST(SettingsStore, UnreadableOrRefusedFilesFailAndAreLeftAlone) {
  struct Case {
    std::string doc;
    std::string want;
  };
  const Case kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {"{}", "missing field `device_id` at line 1 column 2"},
      {kMinimal + R"(,"paused":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 104"},
  };
  for (const Case& c : kCases) {
    Fixture f;
    f.put(c.doc);
    auto r = ConfigFile(*f.folders).load();
    ASSERT_FALSE(r.ok());
    const std::string msg = r.error().message();
    // Compares the messages up to " at line", so the line and column in the table are not checked.
    // Where the marker is absent, find gives npos and substr keeps the whole message.
    EXPECT_EQ(msg.substr(0, msg.find(" at line")), c.want.substr(0, c.want.find(" at line"))) << c.doc;
    EXPECT_EQ(test::read_file(f.file), c.doc);
  }
  // A config.json that cannot be read at all (here a folder) gives the system's error.
  Fixture f;
  // Makes a folder named config.json, and its parent with it, so the path exists but cannot be
  // read as a file.
  std::filesystem::create_directories(f.file);
  EXPECT_FALSE(ConfigFile(*f.folders).load().ok());
  // One far larger than any settings file is refused before it is read, and kept.
  Fixture sparse;
  sparse.put("");
  // Extends the empty file to 3 * 2^29 = 1610612736 bytes without writing data, far over the limit
  // of 4194304. put("") has to come first, since truncate does not create a file.
  ASSERT_EQ(::truncate(sparse.file.c_str(), off_t{3} << 29), 0);
  auto big = ConfigFile(*sparse.folders).load();
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "io error: config.json is larger than 4194304 bytes");
  EXPECT_EQ(std::filesystem::file_size(sparse.file), std::uintmax_t{3} << 29);
}

// Start-up makes the program's folders owner-only and clears what killed writers left there; the
// settings file it creates is the user's alone.
TEST(SettingsStore, StartUpPreparesThePrivateFoldersAndSweepsStaleTemporaries) {
  test::TempDir tmp;
  const std::filesystem::path cfg = tmp / "cfg", data = tmp / "data", state = tmp / "state";
  auto folders = platform::make_memory_known_folders({.config = cfg, .data = data, .state = state});
  std::filesystem::create_directories(cfg);
  ::chmod(cfg.c_str(), 0755);
  // The sweep has to match the whole name: the same name with ".mine" behind it belongs to someone
  // else and must survive.
  const std::string left = ".config.json.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp";
  test::write_file(cfg / left, "{\"device_id\":");
  test::write_file(cfg / (left + ".mine"), "not ours");
  struct stat st {};
  ASSERT_EQ(::stat((cfg / left).c_str(), &st), 0);
  // Puts the clock just over an hour past the leftover's modification time. The extra second
  // covers the dropped fraction: for a file written at 10.999 s the clock reads 3611.000 s, which
  // still makes it 3600.001 s old.
  const ManualClock clock(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + 3'600'000 + 1'000);

  auto store = SettingsStore::open_at_startup(*folders, clock);
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(std::filesystem::exists(cfg / left));
  EXPECT_TRUE(std::filesystem::exists(cfg / (left + ".mine")));
  // The test made cfg with mode 0755 and did not make data or state, so this shows both that an
  // existing folder is tightened and that absent ones are created.
  for (const auto& dir : {cfg, data, state}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  ASSERT_EQ(::stat((cfg / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsStore, StartUpWithAnUnreadableFileLogsAndGivesNoStore) {
  Fixture f;
  f.put("{\"device_id\":");
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  const ManualClock clock(1'700'000'000'000);
  auto store = SettingsStore::open_at_startup(*f.folders, clock);
  // The old sink goes back before the first assertion, because a failed ASSERT returns from the
  // test at once and would leave later tests logging into this one's sink.
  set_log_sink(previous);
  EXPECT_EQ(store, nullptr);
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0], "error: load config: EOF while parsing a value at line 1 column 13");
}

// A creation time of 0 in the record stands for "not known" and gives way to the file's; any other
// value wins, so 17 in the file and 5 in the record save as 5. A stored notice is carried over
// even though the record has none. Stored values of the wrong type or incomplete ones are dropped,
// and the save still succeeds.
TEST(SettingsStore, SaveKeepsTheStoredIdentityTimeAndNotice) {
  const std::string notice = R"({"at_ms":4,"what":"identity","sentence":"S."})";
  struct Case {
    const char* stored_time;    // the file's device_identity_created_at
    const char* stored_notice;  // the file's pending_selfheal
    std::uint64_t record_time;
    std::uint64_t want_time;
    bool want_notice;
  };
  // The stored values are pasted into the document as raw JSON, which is how a negative,
  // fractional or quoted time gets there. A notice may be an object or an array of its three
  // values in order; nullptr picks the well-formed object above.
  const Case kCases[] = {
      {"17", "null", 0, 17, false},
      {"17", "null", 5, 5, false},
      {"-1", "5", 0, 0, false},
      {"1.5", R"({"at_ms":4})", 0, 0, false},
      {R"("17")", R"([4,"identity","S."])", 0, 0, false},  // a file the load refuses: nothing is taken
      {"0", R"([4,"identity","S."])", 0, 0, true},
      {"0", nullptr, 0, 0, true},
  };
  for (const Case& c : kCases) {
    Fixture f;
    f.put(kMinimal + ",\"device_identity_created_at\":" + c.stored_time +
          ",\"pending_selfheal\":" + (c.stored_notice ? c.stored_notice : notice) + "}");
    AppConfig record = deserialize_settings(kMinimal + "}").value();
    record.device_identity_created_at = c.record_time;
    ASSERT_TRUE(ConfigFile(*f.folders).save(record).ok());
    AppConfig disk = f.on_disk();
    EXPECT_EQ(disk.device_identity_created_at, c.want_time) << c.stored_time;
    EXPECT_EQ(disk.pending_selfheal.has_value(), c.want_notice) << c.stored_time;
    EXPECT_EQ(record.device_identity_created_at, c.record_time);  // the caller's record is untouched
  }
  // A file that is not JSON, or none at all: the record as it is.
  for (bool exists : {true, false}) {
    // With exists false even the folder is absent, so the save has to create it.
    Fixture f;
    if (exists) f.put("not json");
    AppConfig record = deserialize_settings(kMinimal + "}").value();
    ASSERT_TRUE(ConfigFile(*f.folders).save(record).ok());
    EXPECT_EQ(f.on_disk(), record);
  }
}

// The merge reads the file as the load does: a document the record reader loads keeps its stored
// values through a save even where a strict JSON parser would refuse it; a file that does not read
// leaves the record's own values and says why in the log.
TEST(SettingsStore, SaveMergeReadsTheFileAsTheLoadDoes) {
  const std::string kStored =
      R"(,"device_identity_created_at":17,"pending_selfheal":{"at_ms":4,"what":"identity","sentence":"S."})";
  // In turn: a number too large for a double, an escape for half of a surrogate pair, and arrays
  // nested 200 deep. The raw strings put the escape into the file as text, leaving its decoding to
  // the reader.
  const std::string kOddValues[] = {
      R"("extra":1e999)",
      R"("extra":"\ud800")",
      R"("extra":)" + std::string(200, '[') + std::string(200, ']'),
  };
  for (const std::string& odd : kOddValues) {
    Fixture f;
    f.put(kMinimal + kStored + "," + odd + "}");
    ASSERT_TRUE(ConfigFile(*f.folders).load().ok()) << odd;
    AppConfig record = deserialize_settings(kMinimal + "}").value();
    ASSERT_TRUE(ConfigFile(*f.folders).save(record).ok()) << odd;
    AppConfig disk = f.on_disk();
    // The record passed to save had neither a time nor a notice, so both values can only have come
    // from the file.
    EXPECT_EQ(disk.device_identity_created_at, 17u) << odd;
    ASSERT_TRUE(disk.pending_selfheal) << odd;
    EXPECT_EQ(disk.pending_selfheal->what, "identity") << odd;
  }

  Fixture f;
  f.put("not json");
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  AppConfig record = deserialize_settings(kMinimal + "}").value();
  record.device_identity_created_at = 5;
  const Status saved = ConfigFile(*f.folders).save(record);
  set_log_sink(previous);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(f.on_disk(), record);
  EXPECT_TRUE(
      log->contains("warn: config.json not read before the save, keeping the values held in memory: "
                    "expected ident at line 1 column 2"));
}

// Clearing must take the notice out of the file itself, because save copies a stored notice into a
// record that has none. The last save proves it: with nothing left in the file, the merge brings
// nothing back.
TEST(SettingsStore, ClearingTheNotice) {
  Fixture f;
  f.put(kMinimal + R"(,"pending_selfheal":[4,"identity","S."]})");
  ASSERT_TRUE(ConfigFile(*f.folders).clear_pending_selfheal().ok());
  EXPECT_FALSE(f.on_disk().pending_selfheal);
  const ino_t cleared = f.inode();
  ASSERT_TRUE(ConfigFile(*f.folders).clear_pending_selfheal().ok());
  EXPECT_EQ(f.inode(), cleared);  // nothing to clear: nothing written
  AppConfig record = f.on_disk();
  ASSERT_TRUE(ConfigFile(*f.folders).save(record).ok());
  EXPECT_FALSE(f.on_disk().pending_selfheal);
}

// The recorders must update the record in memory as well as the file, which the final comparison
// with copy() checks.
TEST(SettingsStore, RecordersGoThroughTheInMemoryRecord) {
  Fixture f;
  auto store = SettingsStore::open(*f.folders);
  ASSERT_TRUE(store.ok());
  SettingsStore& s = *store.value();
  ASSERT_TRUE(s.record_identity_created_at(99).ok());
  ASSERT_TRUE(s.record_selfheal_notice({7, "vault_entry", "Fixed."}).ok());
  ASSERT_TRUE(s.change([](AppConfig& c) { c.paused = true; }).ok());
  AppConfig disk = f.on_disk();
  EXPECT_EQ(disk.device_identity_created_at, 99u);
  ASSERT_TRUE(disk.pending_selfheal);
  EXPECT_EQ(disk.pending_selfheal->what, "vault_entry");
  EXPECT_TRUE(disk.paused);
  EXPECT_EQ(disk, s.copy());

  ASSERT_TRUE(s.clear_selfheal_notice().ok());
  EXPECT_FALSE(s.copy().pending_selfheal);
  EXPECT_FALSE(f.on_disk().pending_selfheal);
  // An unrelated change after the clear would bring the notice back if either place still held it:
  // from memory by writing the record out, or from the file through the merge in save.
  ASSERT_TRUE(s.change([](AppConfig& c) { c.text_only = true; }).ok());
  EXPECT_FALSE(f.on_disk().pending_selfheal);
}

// Eight threads make 20 changes each. Threads 0 and 1 set one field to rising numbers, so its last
// value must be 20; the other six append distinct names, 6 * 20 = 120 in all. A read-change-write
// cycle that overlapped another would drop some of them.
TEST(SettingsStore, ConcurrentWritersLoseNoChange) {
  Fixture f;
  auto store = SettingsStore::open(*f.folders);
  ASSERT_TRUE(store.ok());
  SettingsStore& s = *store.value();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 1; i <= kRounds; ++i) {
        Status st;
        switch (t) {
          case 0:
            st = s.record_identity_created_at(static_cast<std::uint64_t>(i));
            break;
          case 1:
            st = s.record_selfheal_notice({static_cast<std::uint64_t>(i), "identity", "S."});
            break;
          default:
            st = s.change(
                [&](AppConfig& c) { c.manual_peers.push_back("peer-" + std::to_string(t) + "-" + std::to_string(i)); });
        }
        // A failed ASSERT in here returns from the lambda alone: it marks the test failed and ends
        // this thread, while the others run on and are joined as usual.
        ASSERT_TRUE(st.ok()) << st.error().message();
      }
    });
  }
  for (auto& th : threads) th.join();

  AppConfig disk = f.on_disk();
  EXPECT_EQ(disk.device_identity_created_at, static_cast<std::uint64_t>(kRounds));
  ASSERT_TRUE(disk.pending_selfheal);
  EXPECT_EQ(disk.pending_selfheal->at_ms, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(disk.manual_peers.size(), static_cast<std::size_t>((kThreads - 2) * kRounds));
  for (int t = 2; t < kThreads; ++t)
    for (int i = 1; i <= kRounds; ++i)
      EXPECT_NE(std::find(disk.manual_peers.begin(), disk.manual_peers.end(),
                          "peer-" + std::to_string(t) + "-" + std::to_string(i)),
                disk.manual_peers.end());
  EXPECT_EQ(disk, s.copy());
  // No temporary file is left behind.
  for (auto& e : std::filesystem::directory_iterator(f.dir)) EXPECT_EQ(e.path().filename(), "config.json");
}

TEST(SettingsStore, SubscribersHearOfSavedChangesInOrder) {
  Fixture f;
  auto store = SettingsStore::open(*f.folders);
  ASSERT_TRUE(store.ok());
  SettingsStore& s = *store.value();
  std::vector<std::pair<bool, bool>> heard;  // (before, after) of `paused`
  {
    // The subscription lasts as long as the returned handle, so the inner scope is what ends it
    // before the last change.
    auto sub = s.subscribe([&](const AppConfig& before, const AppConfig& after) {
      heard.emplace_back(before.paused, after.paused);
      EXPECT_EQ(s.snapshot()->paused, after.paused);  // readers already see the saved record
    });
    ASSERT_TRUE(s.change([](AppConfig& c) { c.paused = true; }).ok());
    // The edit is made before the callback declines, so it must have been applied to a copy that
    // is then thrown away. Declining counts as success.
    ASSERT_TRUE(s.change_if([](AppConfig& c) {
                   c.paused = false;
                   return false;  // declined: nothing changes
                 }).ok());
    EXPECT_TRUE(s.copy().paused);

    // A failed save keeps the change in memory but tells no one; the next save that succeeds
    // carries it, so what subscribers hold follows the file.
    std::filesystem::remove(f.file);
    // A folder at the file's path makes the save fail, since a regular file cannot be renamed over
    // a folder. remove_all below clears the way again.
    std::filesystem::create_directories(f.file / "x");
    EXPECT_FALSE(s.change([](AppConfig& c) { c.paused = false; }).ok());
    EXPECT_FALSE(s.copy().paused);
    std::filesystem::remove_all(f.file);
    // Touches text_only alone, yet the subscriber hears paused go from true to false: its "before"
    // is the last record that was saved, not the one in memory.
    ASSERT_TRUE(s.change([](AppConfig& c) { c.text_only = true; }).ok());
  }
  ASSERT_TRUE(s.change([](AppConfig& c) { c.paused = true; }).ok());  // unsubscribed by now
  // Two calls in total: the first change, then the save that carried the failed one. The declined
  // change, the failed save and the change after unsubscribing add nothing.
  EXPECT_EQ(heard, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
}

// The subscriber runs inside change(), so blocking it keeps the writer in the middle of its
// change. The callback may run just once here, because a second set_value on the same promise
// throws.
TEST(SettingsStore, ReadersDoNotWaitForAWriter) {
  Fixture f;
  auto store = SettingsStore::open(*f.folders);
  ASSERT_TRUE(store.ok());
  SettingsStore& s = *store.value();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto sub = s.subscribe([&](const AppConfig&, const AppConfig&) {
    entered.set_value();
    released.wait();
  });
  std::thread writer([&] { ASSERT_TRUE(s.change([](AppConfig& c) { c.paused = true; }).ok()); });
  entered.get_future().wait();
  // The writer holds the settings lock; a reader still answers at once.
  auto read = std::async(std::launch::async, [&] { return s.snapshot()->paused; });
  const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The release and the join come before any assertion. Returning earlier would destroy a joinable
  // thread, which ends the process, with the writer still waiting for its release.
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(read.get());
}

TEST(SettingsStore, KilledWriterNeverLeavesAnUnreadableFile) {
  Fixture f;
  // Puts a complete file in place first, so that even a child killed before its first save leaves
  // something to read.
  ASSERT_TRUE(ConfigFile(*f.folders).load().ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int round = 0; round < 25 && std::chrono::steady_clock::now() < deadline; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child saves in a loop until it is killed.
      auto folders = platform::make_memory_known_folders({.config = f.dir});
      auto c = ConfigFile(*folders).load();
      // The child leaves through _exit, which skips destructors, so it does not clean up the
      // temporary folder it shares with the parent. The codes 2 and 3 tell a failed load from a
      // failed save.
      if (!c.ok()) ::_exit(2);
      for (std::uint64_t i = 0; i < 100000; ++i) {
        c.value().last_update_check = i;
        // The list goes from 0 to 49 entries of 100 characters, so successive files differ in
        // length and a partly written one would not parse by luck.
        c.value().manual_peers.assign(static_cast<std::size_t>(i % 50), std::string(100, 'x'));
        if (!ConfigFile(*folders).save(c.value()).ok()) ::_exit(3);
      }
      ::_exit(0);
    }
    // Waits from 2000 to 7982 microseconds, depending on the round, so that the kills land at
    // different points of the child's work.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + 997 * (round % 7)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by the signal and a normal end with code 0 are both fine; a non-zero code means the
    // child's own load or save failed.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "child failed: " << WEXITSTATUS(status);
    auto r = deserialize_settings(test::read_file(f.file));
    ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace kst::desktop::settings
