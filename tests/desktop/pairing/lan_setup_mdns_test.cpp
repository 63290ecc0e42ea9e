/*
 * Checks how devices find each other by mDNS during set-up, using an in-memory network in place of
 * real multicast. An MdnsFactory supplies a responder for one host, and hosts that share a network
 * see each other's services. The probes browse through services built from such a factory, while
 * setup_waiting_start puts an announcement into a guarded slot that holds it until
 * setup_waiting_stop or a second start. A responder that records destruction checks the order in
 * which an announcement is torn down.
 */
#include "desktop/pairing/lan_setup_mdns.hpp"

#include <gtest/gtest.h>

#include "platform/memory/mdns_memory.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

// Network and host are captured by value, so the factory stays usable after the caller's arguments
// are gone. Factories given the same network with different hosts act as separate devices on one
// LAN.
MdnsFactory memory_factory(const std::shared_ptr<platform::MemoryMdnsNetwork>& network, std::string host) {
  return [network, host]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
    return std::shared_ptr<platform::MdnsResponder>(network->responder(host, {"127.0.0.1"}));
  };
}

TEST(LanSetupMdns, TheProbesSeeAnotherDeviceOverTheResponderAndNotThisOne) {
  auto network = platform::memory_mdns_network();
  auto desk = network->responder("desk", {"192.168.1.4"});
  // The keys ID and id count as one key, and the first value, 0a1b2c3d, is kept.
  auto mesh = desk->register_service({"_kestralon._tcp", "Desk", 41952, {{"ID", "0a1b2c3d"}, {"id", "ignored"}}});
  ASSERT_TRUE(mesh.ok());
  auto services = lan_setup_services_mdns(memory_factory(network, "laptop"));
  auto found = lan_setup_present_browse(*services, "9f8e7d6c", 2s);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(*found) << "the first of a repeated key, in lower case";
  // The only service carries the id being left out, so nothing remains. Had the second value,
  // "ignored", been kept, the service would pass for another device and this would be true.
  EXPECT_FALSE(*lan_setup_present_browse(*services, "0a1b2c3d", 100ms)) << "this device's own announcement";
  // An empty factory gives a successful result holding false, not an error, so the result can be
  // dereferenced.
  EXPECT_FALSE(*lan_setup_services_mdns({})->browse(kLanMeshServiceType, 1s, [](const LanServiceSeen&) {
    return true;
  })) << "no responder: no browse started";

  // Two devices waiting for set-up each see the other, never themselves.
  Guarded<std::optional<SetupWaitingAnnouncement>> laptop_slot, phone_slot;
  ASSERT_TRUE(setup_waiting_start(memory_factory(network, "laptop"), laptop_slot, "kestralon-setup-laptop").ok());
  // The full name is the instance name, the service type and "local" joined by dots. The probes
  // below use it to leave out the laptop's own announcement, so false turns to true only when the
  // phone appears.
  EXPECT_EQ((*laptop_slot.lock())->full_name, "kestralon-setup-laptop._kestralon-setup._tcp.local");
  EXPECT_FALSE(*setup_waiting_present_browse(*services, (*laptop_slot.lock())->full_name, 100ms));
  ASSERT_TRUE(setup_waiting_start(memory_factory(network, "phone"), phone_slot, "kestralon-setup-phone").ok());
  EXPECT_TRUE(*setup_waiting_present_browse(*services, (*laptop_slot.lock())->full_name, 2s));
  setup_waiting_stop(phone_slot);
  EXPECT_FALSE(phone_slot.lock()->has_value());
  EXPECT_FALSE(*setup_waiting_present_browse(*services, (*laptop_slot.lock())->full_name, 100ms))
      << "a stopped announcement is withdrawn";
}

// A responder that notes when it and its registrations go: a registration withdraws itself
// through its responder (the system one takes the responder's lock), so it must go first.
class NotingResponder final : public platform::MdnsResponder {
 public:
  explicit NotingResponder(std::shared_ptr<std::vector<std::string>> gone) : gone_(std::move(gone)) {}
  ~NotingResponder() override { gone_->push_back("responder"); }
  // The handle keeps its own share of the list and no pointer to the responder. If the responder
  // went first, the handle could still record itself, and the wrong order would show up in the
  // list instead of as a crash.
  Result<std::unique_ptr<platform::MdnsHandle>> register_service(const platform::MdnsService&) override {
    struct Noted final : platform::MdnsHandle {
      explicit Noted(std::shared_ptr<std::vector<std::string>> g) : gone(std::move(g)) {}
      ~Noted() override { gone->push_back("registration"); }
      std::shared_ptr<std::vector<std::string>> gone;
    };
    return std::unique_ptr<platform::MdnsHandle>(new Noted(gone_));
  }
  // Announcing needs only register_service, so this and the remaining operations simply return
  // errors.
  Result<std::unique_ptr<platform::MdnsHandle>> browse(std::string_view,
                                                       std::shared_ptr<platform::MdnsEvents>) override {
    return Error("not browsed here");
  }
  Result<std::vector<std::string>> resolve_host(std::string_view, std::chrono::milliseconds) override {
    return Error("not resolved here");
  }
  Result<std::unique_ptr<platform::MdnsHandle>> publish_host(std::string_view,
                                                             const std::vector<std::string>&) override {
    return Error("not published here");
  }
  Result<std::unique_ptr<platform::MdnsHandle>> watch_others(std::shared_ptr<std::atomic<bool>>) override {
    return Error("not watched here");
  }

 private:
  std::shared_ptr<std::vector<std::string>> gone_;
};

// The create guard's question is answered by looking: a device with a vault nearby is found by its
// announcement; where no browse can start there is none to offer.
TEST(LanSetupMdns, TheVaultProbeLooksAndFindsNoneWhereItCannot) {
  auto network = platform::memory_mdns_network();
  auto services = lan_setup_services_mdns(memory_factory(network, "laptop"));
  EXPECT_EQ(*services->lan_vault_probe_browse(100ms), std::nullopt) << "nobody nearby";
  auto desk = network->responder("desk", {"192.168.1.4"});
  // The instance name here is the id, so the "Desk" expected below can only come from the name
  // entry.
  auto mesh = desk->register_service({"_kestralon._tcp", "0a1b2c3d", 41952, {{"id", "0a1b2c3d"}, {"name", "Desk"}}});
  ASSERT_TRUE(mesh.ok());
  auto found = services->lan_vault_probe_browse(2s);
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->device_name, "Desk");
  // Without a responder the probe still succeeds and reports no vault, so a caller need not treat
  // this as a failure.
  const auto unlooked = lan_setup_services_mdns({})->lan_vault_probe_browse(100ms);
  ASSERT_TRUE(unlooked.ok()) << unlooked.error().message();
  EXPECT_EQ(*unlooked, std::nullopt);
}

TEST(LanSetupMdns, AWaitingAnnouncementIsWithdrawnBeforeItsResponderGoes) {
  auto gone = std::make_shared<std::vector<std::string>>();
  const MdnsFactory noting = [gone]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
    return std::shared_ptr<platform::MdnsResponder>(std::make_shared<NotingResponder>(gone));
  };
  Guarded<std::optional<SetupWaitingAnnouncement>> slot;
  ASSERT_TRUE(setup_waiting_start(noting, slot, "kestralon-setup-laptop").ok());
  ASSERT_TRUE(setup_waiting_start(noting, slot, "kestralon-setup-laptop").ok());
  // The second start has released the first announcement and its responder, while the new pair is
  // still alive in the slot. One pair in the list is therefore right here, and the stop below adds
  // the second.
  EXPECT_EQ(*gone, (std::vector<std::string>{"registration", "responder"})) << "replaced by a second start";
  setup_waiting_stop(slot);
  EXPECT_EQ(*gone, (std::vector<std::string>{"registration", "responder", "registration", "responder"}));
}

TEST(LanSetupMdns, TypesLoseTheirDomainForTheResponder) {
  // Both the final dot and the local domain are cut off. A type that has neither comes back
  // unchanged, as the next line checks.
  EXPECT_EQ(mdns_type_without_domain("_kestralon-setup._tcp.local."), "_kestralon-setup._tcp");
  EXPECT_EQ(mdns_type_without_domain("_kestralon._tcp"), "_kestralon._tcp");
}

}  // namespace
}  // namespace kst::desktop::pairing
