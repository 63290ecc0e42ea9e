#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/descriptor_shortage.hpp"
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
  EXPECT_EQ(second->send(message, std::chrono::seconds(5)).reply, HandoverReply::kTaken);
  // The probe's bare connection delivered nothing; the message arrived whole, NUL included.
  std::lock_guard l(m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], message);
}

// A message over the bound is refused at once, the bound named, however much more the sender
// has to write; the next one is taken.
TEST(LinuxSingleInstance, OversizedMessagesAreRefusedAtOnceAndAStaleSocketIsReplaced) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "kst");
  ::chmod((tmp / "kst").c_str(), 0755);            // too open: closed down before use
  test::write_file(tmp / "kst" / "siw.sock", "");  // left by a copy that died
  auto running = make_linux_single_instance(tmp.path(), tmp / "kst");
  std::atomic<int> calls{0};
  ASSERT_TRUE(running->listen([&](std::string) { ++calls; }, 1 << 16).ok());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "kst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto second = make_linux_single_instance(tmp.path(), tmp / "kst");
  for (const std::size_t size : {std::size_t{1 << 16} + 1, std::size_t{64} << 20}) {
    const auto refused = second->send(std::string(size, 'a'), std::chrono::seconds(30));
    EXPECT_EQ(refused.reply, HandoverReply::kRefused) << size;
    EXPECT_EQ(refused.reason, "the message is over 65536 bytes");
  }
  EXPECT_EQ(second->send(std::string(1 << 16, 'b'), std::chrono::seconds(5)).reply, HandoverReply::kTaken);
  EXPECT_TRUE(test::wait_until([&] { return calls.load() == 1; }, std::chrono::seconds(5)));
  running->stop_listening();
  EXPECT_FALSE(std::filesystem::exists(tmp / "kst" / "siw.sock"));
  EXPECT_FALSE(second->receiver_present());
  EXPECT_EQ(calls.load(), 1);
}

// A raw connection to the receiver, as anything of this user can open.
int connect_raw(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// What the receiver answered on a connection before closing it ("" for a close alone), or nullopt
// while it is still open.
std::optional<std::string> answer_if_closed(int fd) {
  std::string got;
  char buf[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return got;
    return std::nullopt;
  }
}

// Connections that never say anything, more than are read at once, hold up no message: one sent
// meanwhile is taken at once, and they are let go with "not taken" at their deadline (the oldest
// sooner, making way for newer ones).
TEST(LinuxSingleInstance, SilentConnectionsHoldUpNoMessageAndAreTimedOut) {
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
  std::vector<int> silent;
  for (std::size_t i = 0; i < kHandoverPendingMost + 4; ++i) {
    silent.push_back(connect_raw(tmp / "run" / "kst" / "siw.sock"));
    ASSERT_GE(silent.back(), 0) << i;
  }
  auto second = make_linux_single_instance(tmp / "run", tmp / "run" / "kst");
  const auto sent_at = std::chrono::steady_clock::now();
  EXPECT_EQ(second->send("one", std::chrono::seconds(5)).reply, HandoverReply::kTaken);
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, kHandoverReceiveDeadline);
  {
    std::lock_guard l(m);
    EXPECT_EQ(got, std::vector<std::string>{"one"});
  }
  for (int fd : silent) {
    std::optional<std::string> answer;
    EXPECT_TRUE(test::wait_until([&] { return (answer = answer_if_closed(fd)).has_value(); },
                                 kHandoverReceiveDeadline + std::chrono::seconds(5)));
    EXPECT_EQ(answer, std::optional<std::string>("N"));
    ::close(fd);
  }
  std::lock_guard l(m);
  EXPECT_EQ(got.size(), 1u);
}

// Out of descriptors, a connection waiting to be accepted keeps the socket readable and every
// accept fails. The receiver pauses instead of spinning, says so once, and takes the message as
// soon as a descriptor frees.
TEST(LinuxSingleInstance, OutOfDescriptorsTheReceiverPausesSaysSoOnceAndRecovers) {
  if (test::rerun_in_child("KST_TEST_SINGLE_INSTANCE_OUT_OF_DESCRIPTORS")) return;
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  test::TempDir tmp;
  auto running = make_linux_single_instance(tmp / "run", tmp / "run" / "kst");
  std::atomic<int> calls{0};
  ASSERT_TRUE(running->listen([&](std::string) { ++calls; }, 1 << 16).ok());
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  {
    test::DescriptorShortage shortage;
    ASSERT_GT(shortage.taken(), 0u);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (tmp / "run" / "kst" / "siw.sock").string();
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(client, "message", 7, MSG_NOSIGNAL), 7);
    ::shutdown(client, SHUT_WR);
    const auto failed_lines = [&] {
      std::size_t n = 0;
      for (const auto& l : log->lines())
        n += l == "single instance: cannot accept connections (Too many open files); trying again with a pause";
      return n;
    };
    EXPECT_LT(test::cpu_share_over(std::chrono::seconds(1)), 0.25);
    EXPECT_TRUE(test::wait_until([&] { return failed_lines() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(failed_lines(), 1u);
    EXPECT_EQ(calls.load(), 0);

    shortage.free_one();
    EXPECT_TRUE(test::wait_until([&] { return calls.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(test::wait_until([&] { return answer_if_closed(client).has_value(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(log->contains("single instance: accepting connections again"));
  }
  ::close(client);
  running->stop_listening();
  set_log_sink(previous);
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
  EXPECT_EQ(second->send("/w\0/p\0\0", std::chrono::seconds(10)).reply, HandoverReply::kNotTaken);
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
