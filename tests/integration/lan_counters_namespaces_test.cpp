// Two kestralon programs in network namespaces of their own, members of one LAN-only vault that
// find each other by multicast DNS alone (no manual peer addresses), each with its own responder.
// The mesh's reliability counters read back from each program's diagnostics: B's announcement
// withdrawn when B stops is a goodbye A counts, and B, started again, hands the peer it remembers
// (from its push to A) back to its mesh (a re-seed).

#include <gtest/gtest.h>

#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LanCountersNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .all_driven = true, .manual_peers = false});
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }

  // The counter as the device's diagnostics read it; none when the page does not answer.
  static std::optional<std::uint64_t> counter(LanNsDevice& d, const std::string& name) {
    const std::string v = d.invoke("kst.invoke('diagnostics', {}).then((d) => d.reliability.find((r) => r.name === '" +
                                   name + "').value)");
    if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
    return std::stoull(v);
  }
};

TEST_F(LanCountersNamespaces, AGoodbyeAndARestartAreCountedWhereTheyHappen) {
  EXPECT_EQ(counter(a(), "peer_offline_by_goodbye"), 0u);
  EXPECT_EQ(counter(b(), "mesh_reseeds"), 0u);  // its peer book was empty at its start

  // B's push of a clip to A puts A in B's book of remembered peers.
  ASSERT_TRUE(b().copy("UTF8_STRING", "copied on B"));
  ASSERT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == "copied on B"; }, 30s)) << logs();
  const auto book = b().config_dir() / "peers.json";
  ASSERT_TRUE(wait_until([&] { return fs::exists(book) && read_file(book).find(a().id) != std::string::npos; }, 30s))
      << b().log_text();

  ASSERT_TRUE(b().stop()) << logs();
  ASSERT_TRUE(wait_until([&] { return a().log_has("lan: peer " + b().id + " went offline"); }, 30s)) << logs();
  EXPECT_EQ(counter(a(), "peer_offline_by_goodbye"), 1u);

  ASSERT_TRUE(b().start()) << logs();
  ASSERT_TRUE(wait_until([&] { return b().log_has("lan: re-seeding remembered peer " + a().id + " ("); }, 60s))
      << b().log_text();
  EXPECT_EQ(counter(b(), "mesh_reseeds"), 1u);
}

}  // namespace
}  // namespace kst::test
