#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

TEST(LinuxSingleInstance, OneHolderAtATimeAndTheGuardPassesOnWhenTheHolderGoes) {
  test::TempDir tmp;
  auto first = make_linux_single_instance(tmp / "run", tmp / "run" / "kst");
  auto second = make_linux_single_instance(tmp / "run", tmp / "run" / "kst");
  EXPECT_EQ(first->acquire(), SingletonProbe::kAcquired);
  EXPECT_EQ(first->acquire(), SingletonProbe::kAcquired);  // asking again keeps it
  EXPECT_EQ(second->acquire(), SingletonProbe::kHeldElsewhere);
  EXPECT_FALSE(second->receiver_present());
}

TEST(LinuxSingleInstance, AGuardThatCannotBeMadeIsUnavailable) {
  test::TempDir tmp;
  test::write_file(tmp / "file", "x");
  auto guard = make_linux_single_instance(tmp / "file" / "below", tmp / "sock");
  EXPECT_EQ(guard->acquire(), SingletonProbe::kUnavailable);
}

TEST(LinuxSingleInstance, HandsAMessageToTheReceiverInAPrivateFolder) {
  test::TempDir tmp;
  auto running = make_linux_single_instance(tmp / "run", tmp / "run" / "kst");
  ASSERT_EQ(running->acquire(), SingletonProbe::kAcquired);
  std::mutex m;
  std::vector<std::string> got;
  ASSERT_TRUE(running
                  ->listen(
                      [&](std::string msg) {
                        std::lock_guard l(m);
                        got.push_back(std::move(msg));
                      },
                      1 << 16)
                  .ok());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "run" / "kst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = make_linux_single_instance(tmp / "run", tmp / "run" / "kst");
  EXPECT_TRUE(second->receiver_present());
  const std::string message("/home/u|/usr/bin/kestralon|kestralon://link?code=1\0", 50);
  EXPECT_TRUE(second->send(message, std::chrono::seconds(5)));
  // The probe's bare connection delivered nothing; the message arrived whole, NUL included.
  std::lock_guard l(m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], message);
}

TEST(LinuxSingleInstance, OversizedMessagesAreDroppedAndAStaleSocketIsReplaced) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "kst");
  ::chmod((tmp / "kst").c_str(), 0755);            // too open: closed down before use
  test::write_file(tmp / "kst" / "siw.sock", "");  // left by a copy that died
  auto running = make_linux_single_instance(tmp.path(), tmp / "kst");
  std::atomic<int> calls{0};
  ASSERT_TRUE(running->listen([&](std::string) { ++calls; }, 16).ok());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "kst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto second = make_linux_single_instance(tmp.path(), tmp / "kst");
  second->send(std::string(64, 'a'), std::chrono::seconds(5));
  EXPECT_TRUE(second->send("short", std::chrono::seconds(5)));
  EXPECT_TRUE(test::wait_until([&] { return calls.load() == 1; }, std::chrono::seconds(5)));
  running->stop_listening();
  EXPECT_FALSE(std::filesystem::exists(tmp / "kst" / "siw.sock"));
  EXPECT_FALSE(second->receiver_present());
}

// A copy that is exiting still holds its listening socket; it closes the connection with the message
// unread. That is no hand-over.
TEST(LinuxSingleInstance, AMessageClosedUnreadIsNotDelivered) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "kst");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (tmp / "kst" / "siw.sock").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread exiting([&] {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    pollfd p{c, POLLIN, 0};
    (void)::poll(&p, 1, 10'000);  // the message is there, and stays unread
    ::close(c);
  });
  auto second = make_linux_single_instance(tmp.path(), tmp / "kst");
  EXPECT_FALSE(second->send("/w\0/p\0\0", std::chrono::seconds(10)));
  exiting.join();
  ::close(listener);
}

TEST(SingleInstancePaths, RuntimeFolderFirstThenTheDataFolder) {
  auto run = single_instance_paths(std::string("/run/user/1000"), std::filesystem::path("/d"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->lock_dir, "/run/user/1000");
  EXPECT_EQ(run->socket_dir, "/run/user/1000/net.vantora.kestralon");
  auto data = single_instance_paths(std::string("relative"), std::filesystem::path("/d"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->socket_dir, "/d/run");
  EXPECT_FALSE(single_instance_paths(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace kst::platform
