/*
 * Checks the queue that carries mDNS events to a reader, and the in-memory network that stands in
 * for real multicast. A registration made through one responder reaches a browse started from
 * another as events on the shared queue. Registrations, browses and published host names each last
 * as long as the handle returned for them, so the test resets handles to drive the changes it
 * expects.
 */
#include "platform/mdns.hpp"

#include <gtest/gtest.h>

#include "platform/memory/mdns_memory.hpp"

namespace kst::platform {
namespace {

using namespace std::chrono_literals;

TEST(MdnsEvents, DeliversInOrderThenDrainsAfterClose) {
  MdnsEvents e;
  e.push(MdnsRemoved{"_t._tcp", "a._t._tcp.local"});
  e.push(MdnsRemoved{"_t._tcp", "b._t._tcp.local"});
  e.close();
  e.push(MdnsRemoved{"_t._tcp", "late"});  // dropped
  EXPECT_EQ(std::get<MdnsRemoved>(*e.next()).full_name, "a._t._tcp.local");
  EXPECT_EQ(std::get<MdnsRemoved>(*e.next()).full_name, "b._t._tcp.local");
  // Closing keeps what was already queued; only once that is drained does a read come back empty,
  // without blocking.
  EXPECT_FALSE(e.next());
  EXPECT_FALSE(e.next_for(1ms));
}

TEST(MemoryMdns, RegistrationsBrowsesAndHostNames) {
  auto net = memory_mdns_network();
  auto one = net->responder("one", {"10.0.0.1"});
  auto reg = one->register_service({"_t._tcp", "inst", 7, {{"k", "v"}}});
  ASSERT_TRUE(reg.ok());
  // A DNS label holds at most 63 bytes, so 64 is the first length refused.
  EXPECT_FALSE(one->register_service({"_t._tcp", std::string(64, 'i'), 7, {}}).ok());
  auto events = std::make_shared<MdnsEvents>();
  // The service was registered before this browse began, so a browse must also report what already
  // exists.
  auto browse = net->responder("two", {"10.0.0.2"})->browse("_t._tcp", events);
  ASSERT_TRUE(browse.ok());
  const auto found = std::get<MdnsResolved>(*events->next_for(1s));
  EXPECT_EQ(found.full_name, "inst._t._tcp.local");
  EXPECT_EQ(found.addresses, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(mdns_txt_find(found.txt, "k"), "v");
  EXPECT_EQ(mdns_txt_find(found.txt, "x"), std::nullopt);
  reg->reset();
  EXPECT_EQ(std::get<MdnsRemoved>(*events->next_for(1s)).full_name, "inst._t._tcp.local");
  browse->reset();
  EXPECT_TRUE(events->closed());

  // An unknown host is a successful lookup with an empty list, not an error.
  EXPECT_TRUE(one->resolve_host("office.local", 10ms)->empty());
  auto office = one->publish_host("office.local", {"10.0.0.7"});
  EXPECT_EQ(*one->resolve_host("office.local", 10ms), std::vector<std::string>{"10.0.0.7"});
  office->reset();
  EXPECT_TRUE(one->resolve_host("office.local", 10ms)->empty());
}

}  // namespace
}  // namespace kst::platform
