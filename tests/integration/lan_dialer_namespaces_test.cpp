// Two kestralon programs in network namespaces of their own, members of one LAN-only vault that
// find each other by multicast DNS alone, each with its own responder: a device started again
// meets its peer and its LAN dialer then sleeps. Built into the optimised program tests too,
// where the program is compiled as users run it.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

// The most passes the device's dialer has logged since the program's last start (it logs its
// count at each power of two).
std::uint64_t dialer_passes(const LanNsDevice& d) {
  const std::string log = d.log_text();
  const std::string lead = "lan: dialer passes: ";
  std::uint64_t most = 0;
  for (auto at = log.find(lead, log.rfind(" starting\n")); at != std::string::npos; at = log.find(lead, at + 1))
    most = std::max<std::uint64_t>(most, std::stoull(log.substr(at + lead.size())));
  return most;
}

class LanDialerNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override { start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .manual_peers = false}); }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
};

// Started again, B finds A by its announcement, dials it and catches up; its dialer then passes
// only when the peer table gives it something to do: a handful of times in its first seconds,
// not in a spin until a sweep happens to reach the peer.
TEST_F(LanDialerNamespaces, AStartedDevicesDialerSleepsOnceItMetItsPeer) {
  ASSERT_TRUE(a().copy("UTF8_STRING", "before the restart"));
  ASSERT_TRUE(wait_until([&] { return b().paste("UTF8_STRING") == "before the restart"; }, 30s)) << logs();
  ASSERT_TRUE(b().stop()) << logs();
  ASSERT_TRUE(b().start()) << logs();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return b().log_has("lan: discovered peer " + a().id); }, 30s)) << b().log_text();
  ASSERT_TRUE(b().copy("UTF8_STRING", "after the restart"));
  ASSERT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == "after the restart"; }, 30s)) << logs();
  // The first 15 s after the start, when the device meets its peer again.
  const auto window =
      std::chrono::duration_cast<std::chrono::milliseconds>(started + 15s - std::chrono::steady_clock::now());
  EXPECT_FALSE(wait_until([&] { return !b().program_pid() || dialer_passes(b()) > 32; }, window)) << b().log_text();
  EXPECT_GE(dialer_passes(b()), 1u) << b().log_text();
  EXPECT_LE(dialer_passes(a()), 32u) << a().log_text();
}

}  // namespace
}  // namespace kst::test
