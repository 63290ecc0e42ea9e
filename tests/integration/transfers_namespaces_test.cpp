// Two kestralon programs in network namespaces of their own, members of one vault with only the
// LAN between them, each driven through its page: a file queued on A for B goes through A's
// transfers manager, B's page offers it under A's name, saved it equals the source (b3sum), and
// A's transfers list reads it complete. A send queued while B is stopped waits "queued" and goes
// once B is back; one cancelled while it waits leaves nothing in A's outbox.

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The supervisor looks at the outbox every 30 s, and B's mesh needs a few seconds to answer again.
constexpr auto kBackAgain = 90s;

std::string b3sum_of(const fs::path& path) {
  const auto r = run_command("b3sum --no-names " + shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

// The text of `key` in the first record of a JSON answer that has it ("" when none).
std::string field_of(const std::string& json, const std::string& key) {
  const std::regex re("\"" + key + "\":\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(json, m, re) ? m[1].str() : "";
}

class TransfersNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    if (!find_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .all_driven = true});
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }

  // A file of `size` bytes that never repeats a block, in A's scratch folder.
  fs::path source(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ size;
    for (auto& c : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    const fs::path p = a().tmp / name;
    write_file(p, bytes);
    return p;
  }
  std::string queue(const fs::path& path) {
    return a().invoke("kst.invoke('transfers_send', {targetDeviceId: '" + b().id + "', paths: ['" + path.string() +
                      "']})");
  }
  // A's row of `id` as the transfers list reads it, once it has `status`.
  bool a_row_reads(const std::string& id, const std::string& status, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          const auto list = a().invoke("kst.invoke('filesend_transfers', {})");
          return std::regex_search(list, std::regex("\"transferId\":\"" + id + "\"[^}]*\"status\":\"" + status + "\""));
        },
        limit);
  }
  // B's page offers a file named `name` from A; the offer's id.
  std::string b_offer_of(const std::string& name, std::chrono::milliseconds limit) {
    std::string offers;
    if (!wait_until(
            [&] {
              offers = b().invoke("kst.invoke('poll_incoming_lan_files', {})");
              return offers.find("\"" + name + "\"") != std::string::npos;
            },
            limit))
      return {};
    EXPECT_EQ(field_of(offers, "fromName"), a().name) << offers;
    return field_of(offers, "transferId");
  }
  std::string b_save(const std::string& offer) {
    const auto saved = b().invoke("kst.invoke('save_incoming_lan_file', {transferId: '" + offer + "'})");
    return saved.size() > 2 && saved.front() == '"' ? saved.substr(1, saved.size() - 2) : "error: " + saved;
  }
  std::size_t outbox_entries() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mesh_->device(0).data_dir() / "filesend_state", ec))
      n += e.path().string().ends_with(".device.json");
    return n;
  }
};

TEST_F(TransfersNamespaces, AFileQueuedOnAIsOfferedOnBAndSavedWhole) {
  const fs::path file = source("report.bin", 3 << 20);
  const std::string queued = queue(file);
  const std::string id = field_of(queued, "transferId");
  ASSERT_EQ(id.size(), 32u) << queued << logs();
  EXPECT_NE(queued.find("\"status\":\"queued\""), std::string::npos) << queued;

  const std::string offer = b_offer_of("report.bin", 60s);
  ASSERT_FALSE(offer.empty()) << logs();
  // B's own page shows the card with the sender's name.
  EXPECT_TRUE(wait_until(
      [&] {
        return b().invoke("Promise.resolve(document.getElementById('lanfile-from').textContent)") ==
               "\"Save file from " + a().name + "?\"";
      },
      10s))
      << logs();
  EXPECT_TRUE(a_row_reads(id, "complete", 60s)) << a().invoke("kst.invoke('filesend_transfers', {})") << logs();
  const std::string saved = b_save(offer);
  ASSERT_TRUE(fs::exists(saved)) << saved << logs();
  EXPECT_EQ(b3sum_of(saved), b3sum_of(file));
  EXPECT_EQ(outbox_entries(), 0u);
}

TEST_F(TransfersNamespaces, ASendToAStoppedDeviceWaitsAndGoesWhenItIsBack) {
  ASSERT_TRUE(b().stop()) << logs();
  const fs::path later = source("later.bin", 1 << 20);
  const fs::path dropped = source("dropped.bin", 1 << 20);
  const std::string later_id = field_of(queue(later), "transferId");
  const std::string dropped_id = field_of(queue(dropped), "transferId");
  ASSERT_FALSE(later_id.empty()) << logs();
  ASSERT_FALSE(dropped_id.empty()) << logs();
  // Away: the supervisor tried and keeps both queued.
  EXPECT_TRUE(a_row_reads(later_id, "queued", 10s)) << logs();
  EXPECT_EQ(outbox_entries(), 2u);

  EXPECT_EQ(a().invoke("kst.invoke('filesend_cancel', {transferId: '" + dropped_id + "'})"), "null");
  EXPECT_TRUE(a_row_reads(dropped_id, "canceled", 5s)) << logs();
  EXPECT_EQ(outbox_entries(), 1u);

  ASSERT_TRUE(b().start()) << logs();
  EXPECT_TRUE(a_row_reads(later_id, "complete", kBackAgain)) << logs();
  const std::string offer = b_offer_of("later.bin", 30s);
  ASSERT_FALSE(offer.empty()) << logs();
  const std::string saved = b_save(offer);
  ASSERT_TRUE(fs::exists(saved)) << saved << logs();
  EXPECT_EQ(b3sum_of(saved), b3sum_of(later));
  EXPECT_EQ(b().invoke("kst.invoke('poll_incoming_lan_files', {})").find("dropped.bin"), std::string::npos);
  EXPECT_EQ(outbox_entries(), 0u);
}

}  // namespace
}  // namespace kst::test
