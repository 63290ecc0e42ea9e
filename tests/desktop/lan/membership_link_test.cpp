#include "desktop/lan/membership_link.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::lan {
namespace {

// A peer's reply removed the laptop: when the change is saved the laptop leaves the peer book and
// the trusted list, the desk stays in both.
TEST(SettingsMembershipLink, ADeviceAPeerRemovedLeavesThePeerBookWhenTheChangeIsSaved) {
  const std::string kSelfId = "5e1f0000", kDeskId = "0a000000", kLaptopId = "0b000000";
  test::TempDir tmp;
  ManualClock clock{1'765'000'000'000};
  auto folders = platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  settings::SettingsStore store{
      *folders, [&] {
        settings::AppConfig c;
        c.device_id = kSelfId;
        c.trusted_devices = {{kDeskId, "Desk", std::nullopt}, {kLaptopId, "Laptop", std::nullopt}};
        return c;
      }()};
  mesh::MembershipHandle handle;
  auto journal = mesh::membership_journal_open(handle, *folders, store.copy());
  ASSERT_TRUE(journal);
  auto book = std::make_shared<peerbook::PeerCache>(tmp / "config" / "peers.json", clock);
  for (const auto& [id, addr] : {std::pair{kDeskId, "10.0.0.2:41952"}, std::pair{kLaptopId, "10.0.0.3:41952"}})
    book->record_success(id, id, *kst::mesh::parse_socket_address(addr), peerbook::AddressSource::kMdns);

  ASSERT_TRUE(journal->remove(kLaptopId).ok());  // as the merge of the reply left it
  SettingsMembershipLink link(store, journal, book);
  link.membership_changed_persist({kLaptopId});
  const auto seen = book->snapshot();
  EXPECT_TRUE(seen.contains(kDeskId));
  EXPECT_FALSE(seen.contains(kLaptopId));
  const auto rows = store.copy().trusted_devices;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, kDeskId);
  // What is on disk says so too: a fresh load no longer names the laptop.
  EXPECT_FALSE(peerbook::PeerCache(tmp / "config" / "peers.json", clock).snapshot().contains(kLaptopId));
}

}  // namespace
}  // namespace kst::desktop::lan
