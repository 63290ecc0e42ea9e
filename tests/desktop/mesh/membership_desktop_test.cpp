#include "desktop/mesh/membership_desktop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/json/record.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::mesh {
namespace {

namespace fs = std::filesystem;
const std::string kSelf = "5e1f0000", kA = "0a000000", kB = "0b000000", kC = "0c000000";

struct MembershipDesktopFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  settings::SettingsStore store{*folders, [] {
                                  settings::AppConfig c;
                                  c.device_id = "5e1f0000";
                                  c.trusted_devices = {{"0a000000", "A", std::nullopt},
                                                       {"not-mesh", "odd", std::nullopt},
                                                       {"0b000000", "B", std::string(43, 'A') + "="}};
                                  return c;
                                }()};
  MembershipHandle handle;
  std::shared_ptr<MembershipJournal> open() { return membership_journal_open(handle, *folders, store.copy()); }
  fs::path file() { return tmp / "config" / "membership.json"; }
};

TEST_F(MembershipDesktopFixture, FirstOpenSeedsAndTheListFollows) {
  auto log = std::make_shared<kst::MemoryLogSink>();
  auto previous = set_log_sink(log);
  auto j = open();
  set_log_sink(previous);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->member_ids(), (std::vector<std::string>{kA, kB}));
  EXPECT_TRUE(j->copy()->entries.at(kB).device_key);  // 44 'A's are base64 of 32 zero bytes
  bool logged = false;
  for (const auto& e : log->entries())
    logged |=
        e.text ==
        "membership: created the mesh membership journal from the trusted device list (1 unusable row(s) skipped)";
  EXPECT_TRUE(logged);

  config_sync_trusted_from_membership(store, *j);
  auto rows = store.copy().trusted_devices;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, kA);
  EXPECT_EQ(rows[1].id, kB);

  // A member a peer admitted joins the list with its admission name; a removed one leaves it.
  ASSERT_TRUE(j->admit(kC, "Cee", std::nullopt).ok());
  ASSERT_TRUE(j->remove(kA).ok());
  config_sync_trusted_from_membership(store, *j);
  rows = store.copy().trusted_devices;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, kB);
  EXPECT_EQ(rows[1].id, kC);
  EXPECT_EQ(rows[1].name, "Cee");
  EXPECT_FALSE(rows[1].device_pub);

  // Only the names differing is no change.
  auto renamed = rows;
  renamed[0].name = "other";
  EXPECT_FALSE(trusted_devices_merge_membership(renamed, *j->copy()));
}

TEST_F(MembershipDesktopFixture, OneJournalPerProcessEvenWhenItsFileIsDeleted) {
  auto j = open();
  ASSERT_TRUE(j);
  EXPECT_EQ(open(), j);
  ASSERT_TRUE(j->admit(kC, "Cee", std::nullopt).ok());
  fs::remove(file());
  auto again = open();
  EXPECT_EQ(again, j);  // the same object, its file written again
  ASSERT_TRUE(fs::exists(file()));
  auto reread = kst::mesh::membership_journal_load_or_create(tmp / "config", kSelf, {});
  ASSERT_TRUE(reread.ok());
  EXPECT_TRUE(reread->journal->contains(kC));
  // A later change through the one object lands in the file.
  ASSERT_TRUE(j->remove(kC).ok());
  EXPECT_FALSE(kst::mesh::membership_journal_load_or_create(tmp / "config", kSelf, {})->journal->contains(kC));

  // Another device id opens a journal of its own.
  ASSERT_TRUE(store.change([](settings::AppConfig& c) { c.device_id = "77777777"; }).ok());
  EXPECT_NE(open(), j);

  ASSERT_TRUE(membership_journal_delete(handle, *folders).ok());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(membership_journal_delete(handle, *folders).ok());  // already gone
}

TEST_F(MembershipDesktopFixture, AnUnreadableJournalIsReportedAndLeftAlone) {
  fs::create_directories(tmp / "config");
  test::write_file(file(), "not json");
  EXPECT_FALSE(open());
  EXPECT_EQ(test::read_file(file()), "not json");
}

TEST(MembershipDesktop, ViewLabelsAndLists) {
  kst::mesh::JournalState j = *kst::mesh::membership_journal_new(kSelf);
  ASSERT_TRUE(kst::mesh::membership_admit(j, kA, "Laptop", std::nullopt).ok());
  // B admitted by A with its paired key; C removed by this device; this device removed by A. A has
  // no key on record: it is to be paired again.
  j.entries[kB] = {kB, kst::mesh::DeviceKey{1}, {}, kst::mesh::MembershipAdmission{{}, kA, "Bee"}};
  j.entries[kC] = {kC, std::nullopt, {{kSelf, 1}}, kst::mesh::MembershipAdmission{{}, "0d000000", ""}};
  j.entries[kSelf] = {kSelf, std::nullopt, {{kA, 1}}, std::nullopt};
  const auto v = membership_view(j);
  EXPECT_EQ(
      json::record_encode(v),
      R"({"available":true,"members":[{"device_id":"0a000000","name":"Laptop","admitted":true,"added_via":"","removed_on":[],)"
      R"("needs_pairing":true},{"device_id":"0b000000","name":"Bee","admitted":true,"added_via":"Laptop","removed_on":[],)"
      R"("needs_pairing":false}],"removed":[{"device_id":"0c000000","name":"","admitted":false,"added_via":"0d000000",)"
      R"("removed_on":["this device"],"needs_pairing":false}],)"
      R"("self_removed_by":["Laptop"],"outdated":[]})");
}

TEST(MembershipDesktop, RecordPairedFailureIsTheUserSentence) {
  struct Failing final : kst::mesh::TrustStore {
    Status save(ByteView) override { return Error("read-only file system"); }
  };
  MembershipJournal j(std::make_unique<Failing>(), *kst::mesh::membership_journal_new(kSelf));
  auto r = membership_record_paired(j, kA, "A", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("The devices paired, but this device could not save its list of trusted "
                                      "devices (membership: saving the journal failed: ",
                                      0),
            0u)
      << r.error().message();
  EXPECT_FALSE(j.contains(kA));
}

TEST(MembershipDesktop, ReadmitSlotConfirmsOnlyTheLatestRequest) {
  ReadmitSlot slot;
  slot.set({kA, "A", {"Laptop"}, std::nullopt});
  slot.set({kB, "B", {"this device"}, std::nullopt});
  EXPECT_EQ(json::record_encode(readmit_record_of(*slot.pending())),
            R"({"mesh_id":"0b000000","name":"B","removed_on":["this device"]})");
  EXPECT_FALSE(slot.confirm(kA));
  EXPECT_TRUE(slot.pending());
  EXPECT_EQ(slot.confirm(kB)->name, "B");
  EXPECT_FALSE(slot.pending());
}

// Outdated means refused at the hello: every online member below the version that proves device
// keys, by name or else id; 19 is the last one refused.
TEST(MembershipDesktop, OutdatedPeersAreTheOnesTheHelloRefuses) {
  struct Case {
    const char* name;
    bool online;
    bool trusted;
    std::optional<std::uint32_t> proto;
    bool outdated;
  };
  const Case cases[] = {
      {"Two", true, true, 2, true},        {"Eighteen", true, true, 18, true},
      {"", true, true, 19, true},          {"Twenty", true, true, 20, false},
      {"Newest", true, true, 22, false},   {"Away", false, true, 2, false},
      {"Stranger", true, false, 2, false}, {"Unknown", true, true, std::nullopt, false},
  };
  std::vector<kst::mesh::PeerStatusEntry> peers;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string id = fmt::format("{:02x}000000", i + 1);
    peers.push_back({.device_id = id, .name = c.name, .online = c.online, .trusted = c.trusted, .peer_proto = c.proto});
    if (c.outdated) expected.push_back(*c.name != '\0' ? std::string(c.name) : id);
  }
  EXPECT_EQ(membership_outdated_peers(peers), expected);
}

}  // namespace
}  // namespace kst::desktop::mesh
