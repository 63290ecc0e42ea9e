// Three kestralon programs in network namespaces of their own, members of one LAN-only vault
// (tests/support/lan_ns_mesh), and a stranger's host on the same switch that opens many
// connections to one of them and sends a byte now and then, never a hello. The real peers' new
// sessions still get in.

#include <gtest/gtest.h>

#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

// A copy reaches a peer's clipboard within this once its session gets in: a limit that tells a
// peer let in from one kept out (the slow connections once held it off for about a minute), not a
// speed, which a sanitizer build among a parallel suite on two cores does not have.
constexpr auto kOnClipboard = 15s;

// 64 connections to the address, each sent one byte at once and another every 5 s; a closed one
// is opened again. Prints "holding" once all are open.
constexpr const char* kSlowConnections = R"(
import socket, sys, time
host, port = sys.argv[1], int(sys.argv[2])
def opened():
    s = socket.create_connection((host, port), timeout=5)
    s.sendall(b"\0")
    return s
conns = [opened() for _ in range(64)]
print("holding", flush=True)
while True:
    time.sleep(5)
    for i, s in enumerate(conns):
        try:
            s.sendall(b"\0")
        except OSError:
            try:
                conns[i] = opened()
            except OSError:
                pass
)";

class LanDoorNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override { start_mesh({.program = KST_KESTRALON_BIN, .devices = 3, .extra_hosts = 1}); }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
};

TEST_F(LanDoorNamespaces, SlowConnectionsFromAStrangerNeverKeepAPeerOut) {
  const int stranger = mesh_->size() + 1;
  TempDir tmp;
  auto slow = ChildProcess::start({mesh_->hosts().inside(stranger, {"/usr/bin/python3", "-c", kSlowConnections,
                                                                    mesh_->hosts().address(a().host), "41952"}),
                                   {},
                                   tmp / "slow.out",
                                   tmp / "slow.err",
                                   std::nullopt});
  ASSERT_TRUE(slow);
  ASSERT_TRUE(wait_until([&] { return read_file(tmp / "slow.out").find("holding") != std::string::npos; }, 30s))
      << read_file(tmp / "slow.err");

  // B starts again, so none of its sessions to A is still open: every one is a new connection.
  const std::size_t logged = b().log_text().size();
  ASSERT_TRUE(b().stop()) << b().log_text();
  ASSERT_TRUE(b().start()) << b().log_text();
  const auto since_start = [&] {
    const std::string text = b().log_text();
    return text.size() > logged ? text.substr(logged) : text;
  };
  ASSERT_TRUE(
      wait_until([&] { return since_start().find("lan: manual peer " + a().id + " (") != std::string::npos; }, 30s))
      << b().log_text();
  for (const char* text : {"first after the restart", "second after the restart"}) {
    ASSERT_TRUE(b().copy("UTF8_STRING", text));
    EXPECT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == text; }, kOnClipboard)) << logs();
  }
  slow->stop();
}

}  // namespace
}  // namespace kst::test
