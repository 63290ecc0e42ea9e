#include "desktop/service/shared_mdns.hpp"

#include <gtest/gtest.h>

#include "platform/memory/mdns_memory.hpp"

namespace kst::desktop::service {
namespace {

// Every feature gets the same responder; while none can be made each ask tries again.
TEST(SharedMdnsResponder, MadeOnceAndKeptAfterTheAsksThatFound) {
  auto net = platform::memory_mdns_network();
  int made = 0;
  bool daemon_runs = false;
  SharedMdnsResponder shared([&]() -> Result<std::unique_ptr<platform::MdnsResponder>> {
    ++made;
    if (!daemon_runs) return Error("multicast DNS responder: Daemon not running");
    return net->responder("peer1", {"10.77.0.1"});
  });
  auto none = shared.get();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string(), "multicast DNS responder: Daemon not running");
  daemon_runs = true;
  auto first = shared.get();
  auto second = shared.get();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(made, 2);
  EXPECT_FALSE(SharedMdnsResponder(nullptr).get().ok());
}

}  // namespace
}  // namespace kst::desktop::service
