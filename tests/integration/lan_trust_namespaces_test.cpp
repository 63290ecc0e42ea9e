// Three kestralon programs in network namespaces of their own, members of one LAN-only vault
// (tests/support/lan_ns_mesh): a device removed on one of them is cut off from the LAN mesh. Its
// next sessions are refused by the device that removed it and, once they hear of the removal, by
// the others, so neither its clips nor its deletions reach them again.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/encoding.hpp"
#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kOnClipboard = 3s;
// The removal reaches the third device with the first membership exchange after A restarted.
constexpr auto kHeardOf = 120s;

class LanTrustNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 3, .all_driven = true});  // A removes, B deletes
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
  LanNsDevice& c() { return mesh_->device(2); }

  static std::string last_own_clip(const LanNsDevice& from, std::size_t count) {
    std::vector<std::string> names;
    if (!wait_until([&] { return (names = from.own_clips()).size() >= count; }, 10s)) return {};
    std::sort(names.begin(), names.end());
    return names.back();
  }
};

TEST_F(LanTrustNamespaces, ADeviceRemovedOnOneReachesNoneOfTheOthers) {
  // Before: B's copy is everywhere.
  ASSERT_TRUE(b().copy("UTF8_STRING", "from B while a member"));
  for (auto* d : {&a(), &c()})
    ASSERT_TRUE(wait_until([&] { return d->paste("UTF8_STRING") == "from B while a member"; }, kOnClipboard)) << logs();
  const std::string kept = last_own_clip(b(), 1);
  ASSERT_FALSE(kept.empty()) << b().log_text();
  ASSERT_TRUE(wait_until([&] { return a().history_rows(kept) == 1 && c().history_rows(kept) == 1; }, 10s)) << logs();

  // A removes B; its page is told that B left the mesh.
  const std::string b_pub = base64_encode(ByteView(b().pub->data(), b().pub->size()));
  EXPECT_EQ(a().invoke("kst.invoke('remove_trusted_device_v3', {devicePub: '" + b_pub +
                       "'}).then((r) => r.removed + ' ' + r.meshRemoved)"),
            "\"true true\"")
      << a().log_text();
  EXPECT_TRUE(a().log_has("recorded the removal of 1 mesh device(s) in the membership journal")) << a().log_text();
  ASSERT_TRUE(wait_until([&] { return c().log_has("1 removed"); }, kHeardOf)) << logs();

  // After: B's new copy and its delete of the kept clip reach neither. A's copy that follows still
  // reaches C, so the mesh of A and C works while B is shut out.
  ASSERT_TRUE(b().copy("UTF8_STRING", "from B after its removal"));
  const std::string late = last_own_clip(b(), 2);
  ASSERT_FALSE(late.empty()) << b().log_text();
  EXPECT_EQ(b().invoke("kst.invoke('get_history', {}).then((h) => kst.invoke('delete_history_item', {id: h.find((e) => "
                       "e.name === '" +
                       kept + "').id})).then(() => 'deleted')"),
            "\"deleted\"")
      << b().log_text();
  ASSERT_TRUE(wait_until([&] { return b().history_rows(kept) == 0; }, 10s)) << b().log_text();
  ASSERT_TRUE(a().copy("UTF8_STRING", "from A after the removal"));
  ASSERT_TRUE(wait_until([&] { return c().paste("UTF8_STRING") == "from A after the removal"; }, 30s)) << logs();
  // B pushed before A copied; its push, had it been taken, would be in by now.
  EXPECT_TRUE(wait_until([&] { return b().log_has("lan: push to"); }, 10s)) << b().log_text();
  for (auto* d : {&a(), &c()}) {
    EXPECT_EQ(d->history_rows(late), 0) << d->name << "\n" << d->log_text();
    EXPECT_EQ(d->history_rows(kept), 1) << d->name << "\n" << d->log_text();
  }
  EXPECT_NE(c().paste("UTF8_STRING"), "from B after its removal");
  // A says why it closes B's sessions; B's address left A's manual peers with B.
  EXPECT_TRUE(
      a().log_has("lan: authenticated peer " + b().id + " (" + b().name + ") was removed from this mesh; closing"))
      << a().log_text();
  EXPECT_FALSE(a().log_has("lan: authenticated peer " + b().id + " (" + b().name + ") is not trusted yet"))
      << a().log_text();
  const std::string b_address = a().hosts->address(b().host) + ":";
  EXPECT_TRUE(a().log_has("removed 1 manual peer address(es) of " + b().id)) << a().log_text();
  EXPECT_EQ(read_file(a().config_dir() / "config.json").find("\"" + b_address), std::string::npos);

  // A's next start neither dials B nor completes a hello with it.
  const std::string verified_b = "lan: manual peer " + b().id + " (";
  const auto count = [](const std::string& text, const std::string& s) {
    std::size_t n = 0;
    for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
    return n;
  };
  const std::size_t verified_before = count(a().log_text(), verified_b);
  const std::size_t started_before = count(a().log_text(), "lan mesh active on port");
  const std::string verified_c = "lan: manual peer " + c().id + " (";
  const std::size_t c_before = count(a().log_text(), verified_c);
  ASSERT_TRUE(a().stop()) << a().log_text();
  ASSERT_TRUE(a().start()) << a().log_text();
  ASSERT_TRUE(wait_until([&] { return count(a().log_text(), "lan mesh active on port") > started_before; }, 60s))
      << a().log_text();
  ASSERT_TRUE(wait_until([&] { return count(a().log_text(), verified_c) > c_before; }, 60s)) << a().log_text();
  EXPECT_EQ(count(a().log_text(), verified_b), verified_before) << a().log_text();
}

}  // namespace
}  // namespace kst::test
