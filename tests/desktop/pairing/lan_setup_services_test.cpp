/*
 * Checks the browse functions beneath the probe commands directly, with tables of timed
 * announcements and the answer each should give. Every case gets a fresh in-memory network, so the
 * recorded calls belong to that case alone. Each presence check is also given a tempting
 * announcement under the other service type, which must not influence the result. The last test
 * separates a browse that cannot take place, which counts as nothing found, from one that breaks
 * off, which is an error.
 */
#include "desktop/pairing/lan_setup_services.hpp"

#include <gtest/gtest.h>

#include "tests/support/lan_setup_services_memory.hpp"

namespace kst::desktop::pairing {
namespace {

using std::chrono::milliseconds;
using Event = test::MemoryLanSetupServices::Event;

// Builds one announcement that appears at_ms after the browse starts; resolved tells whether its
// properties count as known.
Event mesh(int at_ms, std::string name, bool resolved, std::map<std::string, std::string> txt) {
  return Event{milliseconds(at_ms), LanServiceSeen{std::move(name), resolved, std::move(txt)}};
}

// Which mesh announcements count as another configured device, and that the browse ends at the first.
TEST(LanSetupServices, MeshServiceOfAnotherDevice) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool present;
    // How many events the browse was handed before it ended, which shows where it stopped as well
    // as what it answered.
    std::size_t reported;
  };
  // With the own device at 10 ms, another at 20 ms and a third at 30 ms, reported is 2: the browse
  // ends at the second event. An event at exactly 2500 ms is already too late for a 2500 ms
  // deadline, so nothing is reported.
  const Case cases[] = {
      {"alone on the network", {}, false, 0},
      {"only this device's own announcement",
       {mesh(10, "Desk._kestralon._tcp.local.", true, {{"id", "a1b2c3d4"}})},
       false,
       1},
      {"no id property", {mesh(10, "Lap._kestralon._tcp.local.", true, {{"name", "Lap"}})}, false, 1},
      {"an empty id", {mesh(10, "Lap._kestralon._tcp.local.", true, {{"id", ""}})}, false, 1},
      {"found but not resolved", {mesh(10, "Lap._kestralon._tcp.local.", false, {{"id", "99999999"}})}, false, 1},
      {"another device, after the own one",
       {mesh(10, "Desk._kestralon._tcp.local.", true, {{"id", "a1b2c3d4"}}),
        mesh(20, "Lap._kestralon._tcp.local.", true, {{"id", "99999999"}}),
        mesh(30, "Tab._kestralon._tcp.local.", true, {{"id", "77777777"}})},
       true,
       2},
      {"another device only after the deadline",
       {mesh(2500, "Lap._kestralon._tcp.local.", true, {{"id", "9"}})},
       false,
       0},
  };
  for (const Case& c : cases) {
    test::MemoryLanSetupServices net;
    net.network[std::string(kLanMeshServiceType)] = c.events;
    // The waiting-service type is not the one browsed.
    net.network[std::string(kSetupWaitingServiceType)] = {
        mesh(1, "Other._kestralon-setup._tcp.local.", true, {{"id", "5"}})};
    auto present = lan_setup_present_browse(net, "a1b2c3d4", milliseconds(2500));
    ASSERT_TRUE(present.ok()) << c.what;
    EXPECT_EQ(present.value(), c.present) << c.what;
    const auto calls = net.calls();
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].service_type, kLanMeshServiceType) << c.what;
    EXPECT_EQ(calls[0].reported, c.reported) << c.what;
  }
}

// Waiting devices are told apart by service name, not by an id property, so one that has merely
// been found is enough. An empty name identifies nobody and is ignored.
TEST(LanSetupServices, AnotherWaitingDeviceNeedNotBeResolved) {
  const std::string own = "kestralon-setup-1._kestralon-setup._tcp.local.";
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool present;
  };
  const Case cases[] = {
      {"only the own announcement", {mesh(5, own, true, {})}, false},
      {"an empty name", {mesh(5, "", false, {})}, false},
      {"another, found only",
       {mesh(5, own, true, {}), mesh(6, "kestralon-setup-2._kestralon-setup._tcp.local.", false, {})},
       true},
  };
  for (const Case& c : cases) {
    test::MemoryLanSetupServices net;
    net.network[std::string(kSetupWaitingServiceType)] = c.events;
    net.network[std::string(kLanMeshServiceType)] = {mesh(1, "Lap._kestralon._tcp.local.", true, {{"id", "9"}})};
    auto present = setup_waiting_present_browse(net, own, milliseconds(2500));
    ASSERT_TRUE(present.ok()) << c.what;
    EXPECT_EQ(present.value(), c.present) << c.what;
    EXPECT_EQ(net.calls().at(0).service_type, kSetupWaitingServiceType) << c.what;
  }
}

TEST(LanSetupServices, NoBrowseIsNoFailureAndABrokenOneIs) {
  auto none = lan_setup_services_unavailable();
  // The result is ok and holds false; value() is read directly because a missing browse is an
  // ordinary answer here.
  EXPECT_EQ(lan_setup_present_browse(*none, "a1b2c3d4", milliseconds(2500)).value(), false);
  EXPECT_EQ(setup_waiting_present_browse(*none, "x", milliseconds(2500)).value(), false);
  EXPECT_EQ(none->lan_vault_probe_browse(milliseconds(1500)).value(), std::nullopt);

  test::MemoryLanSetupServices refused;
  refused.can_start = false;
  // Another device is announced, yet the answer stays false because the browse never starts.
  refused.network[std::string(kLanMeshServiceType)] = {mesh(1, "Lap._kestralon._tcp.local.", true, {{"id", "9"}})};
  EXPECT_EQ(lan_setup_present_browse(refused, "a1b2c3d4", milliseconds(2500)).value(), false);

  test::MemoryLanSetupServices broken;
  broken.break_off = "the browse thread went away";
  auto r = setup_waiting_present_browse(broken, "x", milliseconds(2500));
  ASSERT_FALSE(r.ok());
  // The text of the broken browse reaches the caller unchanged, which is what lets the commands
  // show it.
  EXPECT_EQ(r.error().message(), "the browse thread went away");
}

}  // namespace
}  // namespace kst::desktop::pairing
