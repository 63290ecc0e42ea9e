/*
 * Sends datagrams between loopback sockets to check sizes, source addresses and how a wait ends. A
 * wait that reaches its limit and one cut short by a wake both return success with no datagram, so
 * only the elapsed time tells them apart.
 */
#include "platform/udp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace kst::platform {
namespace {

TEST(UdpSocket, CarriesDatagramsWithTheirSourceAndDropsOnesTooLongForTheBuffer) {
  // Port 0 lets the kernel choose a free port, which is why the real address is read back before
  // sending.
  auto a = linux_udp_bind({"127.0.0.1", 0});
  auto b = linux_udp_bind({"127.0.0.1", 0});
  ASSERT_TRUE(a.ok() && b.ok());
  const UdpAddress a_at = *(*a)->local_address();
  const UdpAddress b_at = *(*b)->local_address();
  EXPECT_NE(a_at.port, 0);
  // The oversized datagram goes first, so one receive has to skip it and still deliver the next.
  ASSERT_TRUE((*a)->send_to(b_at, Bytes(100, 1)).ok());
  ASSERT_TRUE((*a)->send_to(b_at, Bytes(3, 2)).ok());
  std::array<std::uint8_t, 16> buf{};
  auto got = (*b)->receive(buf, std::chrono::milliseconds(1000));
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->size, 3u);  // the 100-byte one did not fit and was dropped
  EXPECT_EQ((*got)->from, a_at);
  EXPECT_EQ(buf[0], 2);
  // Nothing more: the wait ends empty at its limit.
  auto none = (*b)->receive(buf, std::chrono::milliseconds(20));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE((*a)->send_to({"not an address", 1}, Bytes(1)).ok());
  EXPECT_FALSE(linux_udp_bind({"nowhere", 0}).ok());
}

TEST(UdpSocket, WakeEndsAWaitFromAnotherThread) {
  auto s = linux_udp_bind({"127.0.0.1", 0});
  ASSERT_TRUE(s.ok());
  std::array<std::uint8_t, 16> buf{};
  const auto start = std::chrono::steady_clock::now();
  std::thread waker([&] {
    // The pause gives the main thread time to be waiting already.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*s)->wake();
  });
  auto got = (*s)->receive(buf, std::chrono::milliseconds(10'000));
  waker.join();
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  // Well under the 10-second limit, so the wake ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kst::platform
