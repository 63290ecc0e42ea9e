/*
 * Checks how the hardware key is probed and how small secrets are sealed with it, using a platform
 * in memory that can fail at a chosen step. The probe leaves a marker file while it touches the
 * hardware, and the markers left by probes that died decide whether a later one may run.
 * HardwareKey keeps the first verdict for its lifetime, and sealing and unsealing consult it after
 * checking the shape of their input. Faults meant for the probe must therefore be set before the
 * first question.
 */
#include "desktop/keyguard/hardware_key.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/memory/hardware_key_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::keyguard {
namespace {

using platform::MemoryHardwareKeyFaults;
using platform::MemoryHardwareKeyPlatform;

namespace fs = std::filesystem;
using kst::test::TempDir;

// Counts which of the three marker slots exist; a folder that does not exist counts as 0.
int markers(const fs::path& dir) {
  int n = 0;
  for (int i = 1; i <= 3; ++i) n += fs::exists(dir / ("keyguard-probe." + std::to_string(i)));
  return n;
}

TEST(HardwareKeyProbe, EachFailingStepGivesItsVerdictAndClearsTheMarker) {
  struct Case {
    const char* name;
    MemoryHardwareKeyFaults faults;
    std::string_view reason;
  };
  // Only a missing provider has a reason of its own. A key that cannot be opened, can be exported,
  // or fails its trial encryption or decryption is reported as failed key creation.
  const Case cases[] = {
      {"all well", {}, kHwBound},
      {"no provider", {.open_provider = platform::AlwaysFails{}}, kHwNoProvider},
      {"no key", {.open_key = platform::AlwaysFails{}}, kHwKeyCreationFailed},
      {"exportable key", {.exportable = true}, kHwKeyCreationFailed},
      {"encrypt fails", {.encrypt = platform::AlwaysFails{}}, kHwKeyCreationFailed},
      {"decrypt fails", {.decrypt = platform::AlwaysFails{}}, kHwKeyCreationFailed},
      {"decrypt gives other bytes", {.decrypt_garbles = true}, kHwKeyCreationFailed},
  };
  for (const auto& c : cases) {
    TempDir t;
    MemoryHardwareKeyPlatform p;
    p.set_faults(c.faults);
    bool marker_held = false;
    // Looks at the disk at the moment the provider is opened. The marker has to be there by then,
    // since a process that dies inside the hardware call can no longer write one.
    p.set_on_provider_open([&] { marker_held = fs::exists(t / "app" / "keyguard-probe.1"); });
    auto v = probe_hardware_key(p, t / "app");
    EXPECT_EQ(v.available, c.reason == kHwBound) << c.name;
    EXPECT_EQ(v.reason, c.reason) << c.name;
    EXPECT_TRUE(marker_held) << c.name;
    // A probe that fails but returns has not died, so it must not use up one of the three slots.
    EXPECT_EQ(markers(t / "app"), 0) << c.name;
  }
}

// Markers count probes that never came back. With one or two, the next free slot is used and a
// probe that returns clears them all; with three, the hardware is left alone.
TEST(HardwareKeyProbe, MarkersDecideWhetherTheHardwareIsTouched) {
  TempDir t;
  const fs::path app = t / "app";
  MemoryHardwareKeyPlatform p;

  // One earlier probe died: this one takes slot 2 and clears both.
  fs::create_directories(app);
  kst::test::write_file(app / "keyguard-probe.1", "");
  bool slot2 = false;
  p.set_on_provider_open([&] { slot2 = fs::exists(app / "keyguard-probe.2"); });
  EXPECT_TRUE(probe_hardware_key(p, app).available);
  EXPECT_TRUE(slot2);
  EXPECT_EQ(markers(app), 0);

  // Three died: the probe is skipped and the markers stay.
  for (int i = 1; i <= 3; ++i) kst::test::write_file(app / ("keyguard-probe." + std::to_string(i)), "");
  // Kept for comparison: an unchanged count proves that the skipped probes did not reach the
  // provider.
  const int opens = p.provider_opens();
  EXPECT_EQ(probe_hardware_key(p, app).reason, kHwProbeDisabled);
  EXPECT_EQ(p.provider_opens(), opens);
  EXPECT_EQ(markers(app), 3);

  // No folder, or one that cannot be made.
  kst::test::write_file(t / "file", "");
  EXPECT_EQ(probe_hardware_key(p, std::nullopt).reason, kHwProbeNotWritable);
  // Here "file" is a regular file, so no folder can be created beneath it. A probe that cannot
  // leave its marker does not run.
  EXPECT_EQ(probe_hardware_key(p, t / "file" / "app").reason, kHwProbeNotWritable);
  EXPECT_EQ(p.provider_opens(), opens);
}

// Eight threads ask for the first verdict together; one provider open in total shows that they
// share a single probe.
TEST(HardwareKeyState, IsProbedOnceEvenByConcurrentCallers) {
  TempDir t;
  auto p = std::make_shared<MemoryHardwareKeyPlatform>();
  HardwareKey hw(p, t / "app");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_TRUE(hw.hardware_key_state().available); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(p->provider_opens(), 1);
  p->set_faults({.open_provider = platform::AlwaysFails{}});
  EXPECT_TRUE(hw.hardware_key_state().available);  // a later change is seen only after a restart
}

TEST(HardwareKeySeal, FramesAndRefusals) {
  TempDir t;
  auto p = std::make_shared<MemoryHardwareKeyPlatform>();
  HardwareKey hw(p, t / "app");
  // The longest secret that can be sealed. Its frame has two header bytes and 256 of ciphertext,
  // 258 in all; one byte more, 191, is refused below.
  const Bytes secret(190, 0x5a);
  auto frame = hw.seal_with_hardware_key(secret);
  ASSERT_TRUE(frame.ok());
  ASSERT_EQ(frame->size(), 258u);
  EXPECT_EQ((*frame)[0], 0x01);
  EXPECT_EQ((*frame)[1], 0x02);
  auto opened = hw.unseal_with_hardware_key(*frame);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Bytes(opened->view().begin(), opened->view().end()), secret);

  const auto too_large = hw.seal_with_hardware_key(Bytes(191, 1));
  EXPECT_EQ(too_large.error().message(), kHwTooLarge);
  // The error carries a typed kind besides its text, so a caller can recognise this refusal
  // without comparing messages.
  EXPECT_EQ(*too_large.error().kind<HardwareKeyFailure>(), HardwareKeyFailure::kTooLarge);
  EXPECT_EQ(hw.seal_with_hardware_key(Bytes{}).error().message(), kHwEmptyValue);

  // Three bad shapes: another second byte, a header with nothing after it, and another first byte.
  Bytes enclave = *frame;
  enclave[1] = 0x01;
  Bytes other_version = *frame;
  other_version[0] = 0x02;
  for (const Bytes& f : {enclave, Bytes{0x01, 0x02}, other_version})
    EXPECT_EQ(hw.unseal_with_hardware_key(f).error().message(), kHwUnrecognisedFrame);

  // The probe has passed by now, so these faults strike the operation itself. A failing encryption
  // is then kHwRefused, whereas during the probe it gives kHwKeyCreationFailed.
  p->set_faults({.encrypt = platform::AlwaysFails{}});
  EXPECT_EQ(hw.seal_with_hardware_key(secret).error().message(), kHwRefused);
  p->set_faults({.open_key = platform::AlwaysFails{}});
  EXPECT_EQ(hw.seal_with_hardware_key(secret).error().message(), kHwKeyCreationFailed);
  EXPECT_EQ(hw.unseal_with_hardware_key(*frame).error().message(), kHwKeyCreationFailed);
  p->set_faults({.open_provider = platform::AlwaysFails{}});
  EXPECT_EQ(hw.unseal_with_hardware_key(*frame).error().message(), kHwNoProvider);
  p->set_faults({});
  // With the faults gone the key store works again, but the key that sealed the frame is lost, so
  // opening the frame is refused.
  p->forget_key();
  EXPECT_EQ(hw.unseal_with_hardware_key(*frame).error().message(), kHwRefused);
}

// Size and frame header are checked before the verdict: 191 bytes are too large even here, and
// only well-shaped input learns that the hardware is not available.
TEST(HardwareKeySeal, AnUnavailableVerdictRefusesEverythingAfterTheShapeChecks) {
  TempDir t;
  auto p = std::make_shared<MemoryHardwareKeyPlatform>();
  p->set_faults({.open_provider = platform::AlwaysFails{}});
  HardwareKey hw(p, t / "app");
  const auto too_large = hw.seal_with_hardware_key(Bytes(191, 1));
  EXPECT_EQ(too_large.error().message(), kHwTooLarge);
  EXPECT_EQ(*too_large.error().kind<HardwareKeyFailure>(), HardwareKeyFailure::kTooLarge);
  EXPECT_EQ(hw.seal_with_hardware_key(Bytes(10, 1)).error().message(), kHwNotAvailable);
  EXPECT_EQ(hw.unseal_with_hardware_key(Bytes{0x02, 0x02, 0x00}).error().message(), kHwUnrecognisedFrame);
  // The header is good and 256 bytes follow, so this frame passes the shape check and stops at the
  // verdict.
  EXPECT_EQ(hw.unseal_with_hardware_key(keyguard_blob_frame(1, Bytes(256, 0))).error().message(), kHwNotAvailable);
  EXPECT_EQ(p->provider_opens(), 1);  // only the probe's
}

}  // namespace
}  // namespace kst::desktop::keyguard
