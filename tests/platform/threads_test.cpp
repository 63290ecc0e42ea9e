/*
 * Checks that a launched thread gets its name, shortened to what Linux accepts, and its stack
 * size, and that a bad request comes back as a failed result.
 */
#include "platform/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace kst::platform {
namespace {

TEST(ThreadSystemName, CutAtFifteenBytesNeverInsideACharacter) {
  EXPECT_EQ(thread_system_name("keep-awake"), "keep-awake");
  EXPECT_EQ(thread_system_name("kestralon-web-addr"), "kestralon-web-a");
  // Fourteen letters and a two-byte character make 16 bytes; cutting at 15 would split the
  // character, so it goes whole.
  EXPECT_EQ(thread_system_name("abcdefghijklmn\xc3\xa9x"), "abcdefghijklmn");
}

TEST(LinuxThreadLauncher, AppliesTheNameAndTheStackSize) {
  std::string name;
  std::size_t stack = 0;
  // The thread writes to these locals by reference, so they are read only after the join.
  auto t = linux_thread_launcher().start(ThreadSpec{"kestralon-web-addr", 8'388'608}, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(t.ok());
  (*t)->join();
  EXPECT_EQ(name, "kestralon-web-a");
  EXPECT_GE(stack, 8'388'608u);
}

TEST(LinuxThreadLauncher, AnImpossibleStackIsAFailureNotACrash) {
  auto t = linux_thread_launcher().start(ThreadSpec{"", 1}, [] {});
  EXPECT_FALSE(t.ok());
}

}  // namespace
}  // namespace kst::platform
