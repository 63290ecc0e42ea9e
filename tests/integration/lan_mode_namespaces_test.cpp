// Two kestralon programs in network namespaces of their own, members of one LAN-only vault, each
// with a folder of its own: a switch to cloud-folder sync made on A is pushed to B as a member's
// "mode" request, which B serves, and B follows.

#include <gtest/gtest.h>

#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LanModeNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override { start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .driven = 0}); }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
};

TEST_F(LanModeNamespaces, ASwitchMadeOnOneReachesTheOtherAsAMembersRequest) {
  const fs::path folder = a().tmp / "cloud";
  fs::create_directories(folder);
  ASSERT_EQ(a().invoke("kst.invoke('set_sync_mode', {mode: 'folder', syncRoot: '" + folder.string() +
                       "'}).then(() => 'switched')"),
            R"("switched")")
      << a().log_text();
  ASSERT_TRUE(wait_until([&] { return b().log_has("sync method switched to folder"); }, 60s)) << logs();
  // Each side served the other's requests (a push, a sweep) itself.
  EXPECT_FALSE(b().log_has("lan: no handler for request mode")) << b().log_text();
  EXPECT_FALSE(a().log_has("lan: no handler for request mode")) << a().log_text();
}

}  // namespace
}  // namespace kst::test
