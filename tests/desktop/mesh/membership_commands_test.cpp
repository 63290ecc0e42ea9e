#include "desktop/mesh/membership_commands.hpp"

#include <gtest/gtest.h>

#include "desktop/commands/command_registrar.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::mesh {
namespace {

struct MembershipCommandsFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  settings::SettingsStore store{*folders, [] {
                                  settings::AppConfig c;
                                  c.device_id = "5e1f0000";
                                  c.trusted_devices = {{"0a000000", "Laptop", std::nullopt}};
                                  return c;
                                }()};
  MembershipHandle handle;
  ReadmitSlot readmit;
  MembershipContext ctx{store, *folders, handle, readmit};
  commands::CommandRegistry registry =
      commands::command_registry_from_families({membership_command_entries(ctx)}, {}).value();

  std::string call(const char* name) {
    const commands::CommandEntry* entry = registry.find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return {};
    return registry.run(*entry, commands::CommandCall{name, json::Value(json::Object{}), "main"}).json;
  }
};

TEST_F(MembershipCommandsFixture, ViewAndReadmitSlot) {
  EXPECT_EQ(call("membership_view_cmd"),
            R"({"available":true,"members":[{"device_id":"0a000000","name":"Laptop","admitted":true,"added_via":"",)"
            R"("removed_on":[],"needs_pairing":true}],"removed":[],"self_removed_by":[],"outdated":[]})");
  EXPECT_EQ(call("pending_readmit_cmd"), "null");
  readmit.set({"0b000000", "Old desk", {"this device"}, std::nullopt, std::nullopt});
  EXPECT_EQ(call("pending_readmit_cmd"), R"({"mesh_id":"0b000000","name":"Old desk","removed_on":["this device"]})");
  EXPECT_EQ(call("dismiss_readmit_cmd"), "null");
  EXPECT_FALSE(readmit.pending());
}

TEST_F(MembershipCommandsFixture, TheViewNamesTheMeshPeersTooOldToLearnOfNewDevices) {
  auto peer = [](std::string id, std::string name, bool online, bool trusted, std::optional<std::uint32_t> proto) {
    kst::mesh::PeerStatusEntry e;
    e.device_id = std::move(id);
    e.name = std::move(name);
    e.online = online;
    e.trusted = trusted;
    e.peer_proto = proto;
    return e;
  };
  ctx.mesh_peers = [&] {
    return std::vector{
        peer("0a000000", "Laptop", true, true, 18), peer("0c000000", "", true, true, 17),
        peer("0d000000", "Away", false, true, 12),  peer("0e000000", "Stranger", true, false, 12),
        peer("0f000000", "New", true, true, 22),    peer("01000000", "Unknown", true, true, std::nullopt)};
  };
  EXPECT_NE(call("membership_view_cmd").find(R"("outdated":["Laptop","0c000000"])"), std::string::npos)
      << call("membership_view_cmd");
}

TEST_F(MembershipCommandsFixture, AJournalThatCannotBeOpenedIsUnavailable) {
  std::filesystem::create_directories(tmp / "config");
  test::write_file(tmp / "config" / "membership.json", "{");
  EXPECT_EQ(call("membership_view_cmd"),
            R"({"available":false,"members":[],"removed":[],"self_removed_by":[],"outdated":[]})");
}

}  // namespace
}  // namespace kst::desktop::mesh
