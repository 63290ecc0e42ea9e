#include "desktop/lan/paired_key_confirm.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::lan {
namespace {

// The settings learn a member's paired key only where its trusted device holds none; a different
// key already there stays, with the warning; an id the settings do not trust is left alone.
TEST(PairedKeyConfirm, FillsAMissingKeyAndNeverReplacesOne) {
  test::TempDir tmp;
  auto folders = platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  settings::AppConfig start;
  start.trusted_devices = {{"0a000001", "Desk", std::nullopt}, {"0a000002", "Lap", std::string("b3RoZXI=")}};
  settings::SettingsStore store{*folders, start};
  auto log = std::make_shared<MemoryLogSink>();
  auto before = set_log_sink(log);
  const kst::mesh::DeviceKey key{7, 7, 7};
  const std::string text = base64_encode(ByteView(key.data(), key.size()));

  mesh_confirm_paired_key(store, "0a000001", key);
  mesh_confirm_paired_key(store, "0a000002", key);
  mesh_confirm_paired_key(store, "0a000009", key);
  set_log_sink(before);

  const auto saved = settings::SettingsStore::open(*folders);
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  const auto devices = (*saved)->copy().trusted_devices;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].device_pub, text);
  EXPECT_EQ(devices[1].device_pub, std::string("b3RoZXI="));
  EXPECT_TRUE(log->contains("lan: confirmed a paired device's key over the mesh handshake"));
  EXPECT_TRUE(log->contains("device key differs from the key already bound to its mesh id; leaving the stored key"));
}

}  // namespace
}  // namespace kst::desktop::lan
