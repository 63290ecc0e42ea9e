/*
 * Exercises the mDNS advertiser on an in-memory network, so name conflicts and address changes are
 * checked without real multicast. Each test first gives other machines their names, then announces
 * through a responder on the same network and reads back what came of it. One registration is
 * followed from announce through update to withdraw, and a second case leaves no name free.
 */
#include "desktop/web/web_advertiser.hpp"

#include <gtest/gtest.h>

#include "core/web/web_shared.hpp"
#include "platform/memory/mdns_memory.hpp"

namespace kst::desktop::web {
namespace {

AdvertiseInfo desk(std::vector<std::string> ips = {"192.168.1.20"}) {
  return AdvertiseInfo{"desk-pc", "Desk PC", "0.9.1", 7777, std::move(ips)};
}

TEST(WebMdnsAdvertiser, TakesTheFirstFreeNumberedNameAndFollowsTheAddresses) {
  auto net = platform::memory_mdns_network();
  net->set_host("desk-pc.local", {"192.168.1.99"});  // another machine has the plain name
  auto adv = web_mdns_advertiser(std::shared_ptr<platform::MdnsResponder>(net->responder("vm", {"192.168.1.20"})));
  auto reg = adv->announce(desk());
  ASSERT_TRUE(reg) << reg.error().to_string();
  EXPECT_EQ(reg->host, "desk-pc-2.local");
  EXPECT_EQ(reg->name, "Desk PC");
  EXPECT_EQ(net->host_addresses("desk-pc-2.local"), std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(net->registrations(), 1u);
  // Nothing changed: nothing to do. New addresses: the name answers with them.
  EXPECT_EQ(adv->update(desk()).value(), std::nullopt);
  // The result wraps an optional, where an empty one means no change, so both layers are tested
  // before the registration is read.
  auto moved = adv->update(desk({"10.0.0.7"}));
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(net->host_addresses((*moved)->host), std::vector<std::string>{"10.0.0.7"});
  adv->withdraw();
  EXPECT_EQ(net->registrations(), 0u);
}

TEST(WebMdnsAdvertiser, EveryNameTakenIsNameTaken) {
  auto net = platform::memory_mdns_network();
  net->set_host("desk-pc.local", {"10.9.9.9"});
  // The loop has to cover every suffix the advertiser tries; one free number would let announce
  // succeed.
  for (int n = 2; n <= 9; ++n) net->set_host("desk-pc-" + std::to_string(n) + ".local", {"10.9.9.9"});
  auto adv = web_mdns_advertiser(std::shared_ptr<platform::MdnsResponder>(net->responder("vm", {"10.0.0.7"})));
  auto reg = adv->announce(desk({"10.0.0.7"}));
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().message(), "the name desk-pc.local is already taken on this network");
  ASSERT_NE(::kst::web::web_error_of(reg.error()), nullptr);
  EXPECT_EQ(::kst::web::web_error_of(reg.error())->kind, ::kst::web::WebErrorKind::kNameTaken);
}

}  // namespace
}  // namespace kst::desktop::web
