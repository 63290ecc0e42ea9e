// The listen ports the tests pick for programs they start: a held port is picked by no other test
// process on the machine, and a listener on it is told apart by the process that holds it.

#include "tests/support/listen_port.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/child_process.hpp"

namespace kst::test {
namespace {

// Returns a listening socket that the caller must close, or -1 with no descriptor left open. The
// port is given in host byte order.
int listen_on_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Close-on-exec keeps the listener out of programs started later; a child that inherited it
  // would hold the port too, and the check on the other process below could fail.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ListenPorts, AHeldPortIsMarkedForEveryTestUntilItsReservationEnds) {
  // Declared outside the block so the number outlives both reservations and can be checked after
  // they end.
  std::uint16_t port = 0;
  {
    PortReservation held = reserve_listen_port();
    port = held.port();
    ASSERT_NE(port, 0);
    EXPECT_LT(port, 32768) << "below the range the system hands out";
    EXPECT_TRUE(listen_port_reserved(port));
    // From here the mark belongs to `moved`, and `held` reads port 0, so the block's end releases
    // the port through `moved`.
    PortReservation moved = std::move(held);
    EXPECT_EQ(held.port(), 0);
    EXPECT_TRUE(listen_port_reserved(port)) << "a move keeps the mark";
    PortReservation second = reserve_listen_port({port});
    ASSERT_NE(second.port(), 0);
    EXPECT_NE(second.port(), port);
  }
  EXPECT_FALSE(listen_port_reserved(port)) << "the mark goes with the reservation";
}

TEST(ListenPorts, AListenerIsSeenOnlyInTheProcessThatHoldsIt) {
  PortReservation held = reserve_listen_port();
  ASSERT_NE(held.port(), 0);
  EXPECT_FALSE(process_listens_on(::getpid(), held.port())) << "nothing listens yet";
  const int fd = listen_on_loopback(held.port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(process_listens_on(::getpid(), held.port()));
  // The child shares this network, so a check that merely found the port in use would wrongly
  // report it as the listener.
  auto other = ChildProcess::start({{"sleep", "30"}, environment_with({}), {}, {}, {}});
  ASSERT_TRUE(other);
  EXPECT_FALSE(process_listens_on(other->pid(), held.port())) << "another process, the same network";
  // This process still listens, but on the first port: process and port must both match.
  PortReservation elsewhere = reserve_listen_port({held.port()});
  EXPECT_FALSE(process_listens_on(::getpid(), elsewhere.port()));
  ::close(fd);
  EXPECT_FALSE(process_listens_on(::getpid(), held.port()));
}

}  // namespace
}  // namespace kst::test
