#include "desktop/sync/backend_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/flaky_proxy.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdav_servers.hpp"

namespace kst::desktop::sync {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::mutex m;
  std::vector<std::string> done;
  std::vector<std::string> failed;
  std::atomic<int> recovered{0};
  std::vector<std::string> set_aside;
  BackendWriterEvents events() {
    return {[this](std::string_view n) {
              std::lock_guard l(m);
              done.emplace_back(n);
            },
            [this](std::string_view n, const Error&) {
              std::lock_guard l(m);
              failed.emplace_back(n);
            },
            [this] { ++recovered; },
            [this](std::string_view n, const Error&) {
              std::lock_guard l(m);
              set_aside.emplace_back(n);
            }};
  }
  std::size_t done_count() {
    std::lock_guard l(m);
    return done.size();
  }
};

TEST(BackendWriter, WritesInQueueOrderAndCountsAFileAlreadyThereOrARefusedNameAsDone) {
  test::TempDir tmp;
  auto folder = vault::sync_folder_open(tmp.path());
  ASSERT_TRUE(folder.ok());
  test::write_file(folder->clips / "2-0123abcd-0002.kst", "already there");
  Seen seen;
  platform::MemoryThreadLauncher threads;
  BackendWriter writer(std::make_shared<storage::FolderBackend>(*folder), seen.events());
  ASSERT_TRUE(writer.start(threads).ok());
  EXPECT_EQ(threads.last_spec.name, "backend-writer");
  ASSERT_TRUE(writer.try_push({"1-0123abcd-0001.kst", to_bytes("one")}));
  ASSERT_TRUE(writer.try_push({"2-0123abcd-0002.kst", to_bytes("two")}));  // create-only: left as it was
  ASSERT_TRUE(writer.try_push({"../escape.kst", to_bytes("bad name")}));   // refused for good, not retried
  ASSERT_TRUE(writer.try_push({"3-0123abcd-0003.kst", to_bytes("three")}));
  writer.close();  // a closed queue ends the thread once it is drained
  EXPECT_FALSE(writer.try_push({"4-0123abcd-0004.kst", to_bytes("late")}));

  EXPECT_EQ(test::read_file(folder->clips / "1-0123abcd-0001.kst"), "one");
  EXPECT_EQ(test::read_file(folder->clips / "2-0123abcd-0002.kst"), "already there");
  EXPECT_EQ(test::read_file(folder->clips / "3-0123abcd-0003.kst"), "three");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "escape.kst"));
  EXPECT_EQ(seen.done, (std::vector<std::string>{"1-0123abcd-0001.kst", "2-0123abcd-0002.kst", "../escape.kst",
                                                 "3-0123abcd-0003.kst"}));
  EXPECT_TRUE(seen.failed.empty());
}

TEST(BackendWriter, AFailedWriteIsRetriedInOrderUntilTheLocationTakesItAgain) {
  test::TempDir tmp;
  auto folder = vault::sync_folder_open(tmp.path());
  ASSERT_TRUE(folder.ok());
  // The clips folder replaced by a plain file: every write fails until it comes back.
  std::filesystem::rename(folder->clips, tmp.path() / "clips.away");
  test::write_file(folder->clips, "not a folder");
  Seen seen;
  platform::MemoryThreadLauncher threads;
  BackendWriter writer(std::make_shared<storage::FolderBackend>(*folder), seen.events(), 5ms);
  ASSERT_TRUE(writer.start(threads).ok());
  ASSERT_TRUE(writer.try_push({"1-0123abcd-0001.kst", to_bytes("one")}));
  ASSERT_TRUE(writer.try_push({"2-0123abcd-0002.kst", to_bytes("two")}));
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        std::lock_guard l(seen.m);
        return seen.failed.size() >= 3;
      },
      10s));
  EXPECT_EQ(seen.done_count(), 0u);
  EXPECT_TRUE(writer.holds("1-0123abcd-0001.kst"));
  EXPECT_TRUE(writer.holds("2-0123abcd-0002.kst"));
  {
    std::lock_guard l(seen.m);
    // The clip behind the head is tried once; two failures in a row, and the head alone stands for all.
    EXPECT_EQ(seen.failed[1], "2-0123abcd-0002.kst");
    for (std::size_t i = 2; i < seen.failed.size(); ++i) EXPECT_EQ(seen.failed[i], "1-0123abcd-0001.kst") << i;
  }

  std::filesystem::remove(folder->clips);
  std::filesystem::rename(tmp.path() / "clips.away", folder->clips);
  ASSERT_TRUE(kst::test::wait_until([&] { return seen.done_count() == 2; }, 10s));
  EXPECT_EQ(seen.recovered.load(), 1);
  EXPECT_EQ(test::read_file(folder->clips / "1-0123abcd-0001.kst"), "one");
  EXPECT_EQ(test::read_file(folder->clips / "2-0123abcd-0002.kst"), "two");
  EXPECT_EQ(writer.queued(), 0u);
}

// A location refusing every write for dozens of attempts: one log line, then the count once it recovers.
TEST(BackendWriter, ARepeatedFailureIsLoggedOnceThenCounted) {
  auto sink = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(sink);
  test::TempDir tmp;
  auto folder = vault::sync_folder_open(tmp.path());
  ASSERT_TRUE(folder.ok());
  std::filesystem::rename(folder->clips, tmp.path() / "clips.away");
  test::write_file(folder->clips, "not a folder");
  Seen seen;
  platform::MemoryThreadLauncher threads;
  BackendWriter writer(std::make_shared<storage::FolderBackend>(*folder), seen.events(), 1ms);
  ASSERT_TRUE(writer.start(threads).ok());
  ASSERT_TRUE(writer.try_push({"1-0123abcd-0001.kst", to_bytes("one")}));
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        std::lock_guard l(seen.m);
        return seen.failed.size() >= 8;
      },
      10s));
  std::filesystem::remove(folder->clips);
  std::filesystem::rename(tmp.path() / "clips.away", folder->clips);
  ASSERT_TRUE(kst::test::wait_until([&] { return seen.done_count() == 1; }, 10s));
  writer.close();
  set_log_sink(previous);
  std::vector<std::string> lines;
  for (const auto& l : sink->lines())
    if (l.find("publish clip") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("error: publish clip 1-0123abcd-0001.kst: io error: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("; will retry")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(lines[0] + " (")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" more times, then it stopped)")) << lines[1];
}

TEST(BackendWriter, CloseDuringTheBackOffEndsAtOnceAndAThreadRefusedIsAnError) {
  test::TempDir tmp;
  auto folder = vault::sync_folder_open(tmp.path());
  ASSERT_TRUE(folder.ok());
  std::filesystem::remove_all(folder->clips);
  test::write_file(folder->clips, "not a folder");
  Seen seen;
  platform::MemoryThreadLauncher threads;
  BackendWriter writer(std::make_shared<storage::FolderBackend>(*folder), seen.events(), 60s);
  ASSERT_TRUE(writer.start(threads).ok());
  ASSERT_TRUE(writer.try_push({"1-0123abcd-0001.kst", to_bytes("one")}));
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        std::lock_guard l(seen.m);
        return !seen.failed.empty();
      },
      10s));
  const auto t0 = std::chrono::steady_clock::now();
  writer.close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // not the minute's back-off
  EXPECT_EQ(seen.done_count(), 0u);

  threads.refuse = true;
  BackendWriter refused(std::make_shared<storage::FolderBackend>(*folder), {});
  EXPECT_FALSE(refused.start(threads).ok());
  EXPECT_FALSE(refused.running());
  EXPECT_FALSE(refused.try_push({"1-0123abcd-0001.kst", to_bytes("one")}));
}

// A real WebDAV server behind a proxy that answers 500, drops connections, then hangs: the clips
// wait at the head of the queue and are all written once the server answers again.
TEST(BackendWriter, AWebdavServerThatFailsEveryWayGetsEveryClipOnceItAnswers) {
  std::string why;
  auto server = test::DavServer::start(test::DavServerKind::kApache, &why);
  if (!server) GTEST_SKIP() << "WebDAV server not available: " << why;
  ASSERT_TRUE(storage::webdav_ensure_collections(server->dav_url() + "/kst/", server->user(), server->password()).ok());
  auto proxy = test::FlakyProxy::start(server->port());
  ASSERT_NE(proxy, nullptr);
  storage::HttpOptions quick;
  quick.deadline = 1s;
  quick.connect_deadline = 1s;
  auto client = storage::webdav_client_new("http://127.0.0.1:" + std::to_string(proxy->port()) + "/dav/kst",
                                           server->user(), server->password(), quick);
  Seen seen;
  platform::MemoryThreadLauncher threads;
  BackendWriter writer(std::make_shared<storage::WebdavBackend>(client), seen.events(), 5ms);
  ASSERT_TRUE(writer.start(threads).ok());
  const auto failures = [&] {
    std::lock_guard l(seen.m);
    return seen.failed.size();
  };
  proxy->set_mode(test::ProxyMode::kServerError);
  ASSERT_TRUE(writer.try_push({"1-0123abcd-0001.kst", to_bytes("one")}));
  ASSERT_TRUE(writer.try_push({"2-0123abcd-0002.kst", to_bytes("two")}));
  for (const auto mode : {test::ProxyMode::kDrop, test::ProxyMode::kHang, test::ProxyMode::kPass}) {
    const std::size_t before = failures();
    ASSERT_TRUE(kst::test::wait_until([&] { return failures() > before; }, 10s));
    proxy->set_mode(mode);
  }
  ASSERT_TRUE(kst::test::wait_until([&] { return seen.done_count() == 2; }, 10s));
  EXPECT_EQ(test::read_file(server->data_root() / "kst" / "clips" / "1-0123abcd-0001.kst"), "one");
  EXPECT_EQ(test::read_file(server->data_root() / "kst" / "clips" / "2-0123abcd-0002.kst"), "two");
  EXPECT_GE(proxy->failed(), 3u);
}

// A server that refuses one name for good (no right to it) while it takes every other: the clips
// behind it are written at once, it is tried again on its own back-off, and once the location has
// kept refusing it while taking others it leaves the queue, named, with the publish journal keeping it.
TEST(BackendWriter, ANameTheLocationKeepsRefusingHoldsBackNoOtherClipAndIsSetAsideNamed) {
  std::string why;
  auto server = test::DavServer::start(test::DavServerKind::kApache, &why);
  if (!server) GTEST_SKIP() << "WebDAV server not available: " << why;
  ASSERT_TRUE(storage::webdav_ensure_collections(server->dav_url() + "/kst/", server->user(), server->password()).ok());
  auto proxy = test::FlakyProxy::start(server->port());
  ASSERT_NE(proxy, nullptr);
  proxy->set_status(403);
  proxy->refuse_holding("/clips/2-0123abcd-0002.kst");
  proxy->set_mode(test::ProxyMode::kRefuseMethods);
  auto client = storage::webdav_client_new("http://127.0.0.1:" + std::to_string(proxy->port()) + "/dav/kst",
                                           server->user(), server->password());
  Seen seen;
  platform::MemoryThreadLauncher threads;
  BackendWriter writer(std::make_shared<storage::WebdavBackend>(client), seen.events(), 5ms);
  ASSERT_TRUE(writer.start(threads).ok());
  for (const char* name : {"1-0123abcd-0001.kst", "2-0123abcd-0002.kst", "3-0123abcd-0003.kst"})
    ASSERT_TRUE(writer.try_push({name, to_bytes(name)}));
  ASSERT_TRUE(kst::test::wait_until([&] { return seen.done_count() == 2; }, 10s));
  EXPECT_TRUE(writer.holds("2-0123abcd-0002.kst"));
  // Later clips keep the location taking others, so the refused one counts against its limit.
  for (int i = 4; i < 400; ++i) {
    const std::string name = fmt::format("{}-0123abcd-{:04}.kst", i, i);
    ASSERT_TRUE(writer.try_push({name, to_bytes(name)}));
    const std::size_t want = static_cast<std::size_t>(i - 1);
    ASSERT_TRUE(kst::test::wait_until([&] { return seen.done_count() == want; }, 10s)) << name;
    std::lock_guard l(seen.m);
    if (!seen.set_aside.empty()) break;
  }
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        std::lock_guard l(seen.m);
        return !seen.set_aside.empty();
      },
      10s));
  std::lock_guard l(seen.m);
  EXPECT_EQ(seen.set_aside, (std::vector<std::string>{"2-0123abcd-0002.kst"}));
  EXPECT_EQ(std::count(seen.done.begin(), seen.done.end(), "2-0123abcd-0002.kst"), 0);  // the journal keeps it
  EXPECT_TRUE(writer.holds("2-0123abcd-0002.kst")) << "set aside, it waits";
  EXPECT_GE(seen.failed.size(), kPublishRefusalsMost);
  EXPECT_FALSE(std::filesystem::exists(server->data_root() / "kst" / "clips" / "2-0123abcd-0002.kst"));
  EXPECT_EQ(test::read_file(server->data_root() / "kst" / "clips" / "3-0123abcd-0003.kst"), "3-0123abcd-0003.kst");
}

// The refused name is the last one queued: once the others are written nothing else is queued, so
// only the location's answers to the polls' reads show that it still works while it refuses this
// name. It is set aside after its limit, named, and waits (not tried again) until a retry is asked,
// when it can be queued again from the journal.
TEST(BackendWriter, ANameRefusedWhileTheLocationStillAnswersIsSetAsideOnceTheOthersAreWritten) {
  std::string why;
  auto server = test::DavServer::start(test::DavServerKind::kApache, &why);
  if (!server) GTEST_SKIP() << "WebDAV server not available: " << why;
  ASSERT_TRUE(storage::webdav_ensure_collections(server->dav_url() + "/kst/", server->user(), server->password()).ok());
  auto proxy = test::FlakyProxy::start(server->port());
  ASSERT_NE(proxy, nullptr);
  proxy->set_status(403);
  proxy->refuse_holding("/clips/2-0123abcd-0002.kst");
  proxy->set_mode(test::ProxyMode::kRefuseMethods);
  auto client = storage::webdav_client_new("http://127.0.0.1:" + std::to_string(proxy->port()) + "/dav/kst",
                                           server->user(), server->password());
  Seen seen;
  platform::MemoryThreadLauncher threads;
  BackendWriter writer(std::make_shared<storage::WebdavBackend>(client), seen.events(), 5ms);
  ASSERT_TRUE(writer.start(threads).ok());
  for (const char* name : {"1-0123abcd-0001.kst", "2-0123abcd-0002.kst", "3-0123abcd-0003.kst"})
    ASSERT_TRUE(writer.try_push({name, to_bytes(name)}));
  ASSERT_TRUE(kst::test::wait_until([&] { return seen.done_count() == 2; }, 10s));
  const auto set_aside = [&] {
    std::lock_guard l(seen.m);
    return seen.set_aside.size();
  };
  // The polls' reads go on answering meanwhile, as the sync loop's do every 2 s.
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        writer.location_answered();
        return set_aside() == 1;
      },
      20s));
  const auto failures = [&] {
    std::lock_guard l(seen.m);
    return seen.failed.size();
  };
  const std::size_t failed = failures();
  EXPECT_GE(failed, kPublishRefusalsMost);
  EXPECT_TRUE(writer.holds("2-0123abcd-0002.kst")) << "set aside, it is not queued again from the journal";
  EXPECT_EQ(writer.queued(), 0u);
  // It waits: more answers bring no attempt.
  for (int i = 0; i < 20; ++i) writer.location_answered();
  ASSERT_TRUE(writer.try_push({"4-0123abcd-0004.kst", to_bytes("four")}));
  ASSERT_TRUE(kst::test::wait_until([&] { return seen.done_count() == 3; }, 10s));
  EXPECT_EQ(failures(), failed);
  // A retry the user asks for lets it be queued again.
  EXPECT_EQ(writer.release_set_aside(), 1u);
  EXPECT_FALSE(writer.holds("2-0123abcd-0002.kst"));
  EXPECT_EQ(writer.release_set_aside(), 0u);
  std::lock_guard l(seen.m);
  EXPECT_EQ(seen.set_aside, (std::vector<std::string>{"2-0123abcd-0002.kst"}));
}

}  // namespace
}  // namespace kst::desktop::sync
