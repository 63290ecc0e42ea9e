#include "desktop/settings/status_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/settings/app_config.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::settings {
namespace {

using test_support::SettingsFixture;

// Counts the heal retries because get_status is expected to ask for one before it answers. The
// fixed device_id shows that the source's snapshot reaches the caller.
struct FakeStatus final : StatusSource {
  void vault_heal_retry_if_no_proof() override { ++heal_retries; }
  commands::StatusSnapshot build_status_snapshot() override {
    commands::StatusSnapshot s;
    s.device_id = "d1";
    return s;
  }
  int heal_retries = 0;
};

// An error and a plain false are separate answers here, and calls shows whether the storage was
// asked at all.
struct FakeProbe final : VaultProbe {
  Result<bool> has_v2_vault(const AppConfig&) override {
    ++calls;
    if (error) return Error("storage unreachable");
    return v2;
  }
  bool v2 = true;
  bool error = false;
  int calls = 0;
};

TEST(StatusCommand, AutostartAnswerAndItsFailure) {
  SettingsFixture f;
  FakeStatus source;
  f.autostart.enabled = true;
  auto s = get_status(f.rt, source);
  EXPECT_TRUE(s.autostart);
  EXPECT_EQ(s.device_id, "d1");
  EXPECT_EQ(source.heal_retries, 1);
  f.autostart.fail = "no session bus";
  // enabled is still true at this point, so the false comes from the failed question: an unknown
  // state is shown as off.
  EXPECT_FALSE(get_status(f.rt, source).autostart);
  EXPECT_TRUE(f.log->lines().empty());  // the failed question is not reported
}

TEST(StatusCommand, NamesTheWebdavAddressOnlyWhenOneIsSet) {
  SettingsFixture f;
  FakeStatus source;
  EXPECT_EQ(get_status(f.rt, source).webdav_url, std::nullopt);
  ASSERT_TRUE(f.store->change([](AppConfig& c) { c.webdav_url = "https://dav.example/kst/"; }));
  EXPECT_EQ(get_status(f.rt, source).webdav_url, "https://dav.example/kst/");
}

// A shortcut the desktop left unbound is told with the way to bind it by hand, while it is enabled.
TEST(StatusCommand, AShortcutTheDesktopLeftUnboundIsToldWithTheWayToBindIt) {
  SettingsFixture f;
  FakeStatus source;
  EXPECT_EQ(get_status(f.rt, source).hotkey_attention, std::nullopt);
  f.hotkey.unbound = "the desktop bound no shortcut for the clip picker";
  EXPECT_EQ(get_status(f.rt, source).hotkey_attention,
            "the desktop bound no shortcut for the clip picker: add a shortcut in the desktop's keyboard settings "
            "that runs \"kestralon kestralon://picker\"");
  // The unbound reason stays set; switching the shortcut off in the settings is enough to drop the
  // hint.
  ASSERT_TRUE(f.store->change([](AppConfig& c) { c.hotkey_enabled = false; }));
  EXPECT_EQ(get_status(f.rt, source).hotkey_attention, std::nullopt);
}

TEST(StatusCommand, SetAutostart) {
  SettingsFixture f;
  ASSERT_TRUE(set_autostart(f.rt, false).ok());
  // Switching autostart off sets the flag as well, since a choice by the user must not be
  // overridden by the first-run default.
  EXPECT_TRUE(f.on_disk().autostart_default_applied);
  EXPECT_TRUE(f.log->contains("autostart set to false"));

  SettingsFixture g;
  g.autostart.fail = "could not write the autostart entry: read-only file system";
  auto r = set_autostart(g.rt, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kInternal);
  EXPECT_EQ(r.error().context, "set_autostart");
  EXPECT_EQ(r.error().message, *g.autostart.fail);
  EXPECT_EQ(r.error().detail, *g.autostart.fail);
  EXPECT_FALSE(r.error().retryable);
  // The same failure through the command layer, where the error's fields become the JSON the
  // caller receives. The log line checked below has the context in front of the message.
  EXPECT_EQ(g.call("set_autostart", R"({"enabled":true})").json,
            R"({"context":"set_autostart","detail":"could not write the autostart entry: read-only file system",)"
            R"("kind":"internal","message":"could not write the autostart entry: read-only file system",)"
            R"("pairing":null,"retryable":false})");
  EXPECT_TRUE(g.log->contains("error: set_autostart: could not write the autostart entry"));
  // A change that failed does not count as a choice, so the flag stays clear and the default may
  // still act later.
  EXPECT_FALSE(g.store->copy().autostart_default_applied);
}

TEST(StatusCommand, MarkingTheDefaultSavesOnce) {
  SettingsFixture f;
  autostart_mark_default_applied(f.rt);
  struct stat first {};
  ASSERT_EQ(::stat(f.file().c_str(), &first), 0);
  autostart_mark_default_applied(f.rt);
  struct stat second {};
  ASSERT_EQ(::stat(f.file().c_str(), &second), 0);
  // The same inode means the second call found the flag set and wrote nothing.
  EXPECT_EQ(first.st_ino, second.st_ino);

  SettingsFixture g;
  g.break_saves();
  autostart_mark_default_applied(g.rt);
  // A failed save is a warning only: the flag holds in memory for the rest of the run.
  EXPECT_TRUE(g.store->copy().autostart_default_applied);
  EXPECT_TRUE(g.log->contains("warn: autostart default flag not saved: "));
}

TEST(StatusCommand, FirstRunDefault) {
  struct Case {
    const char* name;
    bool location;
    bool v2, probe_error;
    bool already_enabled;
    std::optional<std::string> enable_fails;
    bool want_enabled, want_flag;
    const char* want_log;
  };
  // The default acts only when a sync location is set and the probe finds a v2 vault. Without
  // that, or when enabling fails, the flag stays clear so a later start can try again. An entry
  // that is already on gets the flag with no further change to the system.
  const Case kCases[] = {
      {"no location yet", false, true, false, false, std::nullopt, false, false, nullptr},
      {"v2 vault", true, true, false, false, std::nullopt, true, true, "autostart enabled by default (first run)"},
      {"v3 vault only", true, false, false, false, std::nullopt, false, false, nullptr},
      {"location unreachable", true, true, true, false, std::nullopt, false, false, nullptr},
      {"already enabled", true, true, false, true, std::nullopt, true, true, nullptr},
      {"enable fails", true, true, false, false, std::string("denied"), false, false,
       "warn: autostart default not applied: denied"},
  };
  for (const Case& c : kCases) {
    SettingsFixture f;
    if (c.location) {
      ASSERT_TRUE(f.store->change([](AppConfig& a) { a.sync_root = "/srv/sync"; }).ok());
    }
    FakeProbe probe;
    probe.v2 = c.v2;
    probe.error = c.probe_error;
    f.autostart.enabled = c.already_enabled;
    f.autostart.fail_enable = c.enable_fails;
    autostart_apply_first_run_default(f.rt, probe);
    EXPECT_EQ(f.autostart.enabled, c.want_enabled) << c.name;
    EXPECT_EQ(f.on_disk().autostart_default_applied, c.want_flag) << c.name;
    // With no location there is nothing to look at, so the probe must not be called.
    EXPECT_EQ(probe.calls, c.location ? 1 : 0) << c.name;
    if (c.want_log) {
      EXPECT_TRUE(f.log->contains(c.want_log)) << c.name;
    }
    if (c.already_enabled) {
      EXPECT_EQ(f.autostart.changes, 0) << c.name;
    }
  }
  // Once applied (or set by the user), the default never acts again.
  SettingsFixture f;
  // A webdav address is set so that a location exists; the flag left by set_autostart is then what
  // keeps the probe count at 0.
  ASSERT_TRUE(f.store->change([](AppConfig& a) { a.webdav_url = "https://dav.example"; }).ok());
  ASSERT_TRUE(set_autostart(f.rt, false).ok());
  FakeProbe probe;
  autostart_apply_first_run_default(f.rt, probe);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_FALSE(f.autostart.enabled);
}

}  // namespace
}  // namespace kst::desktop::settings
