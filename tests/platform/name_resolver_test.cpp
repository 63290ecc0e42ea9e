#include "platform/name_resolver.hpp"

#include <gtest/gtest.h>

#include "platform/memory/name_resolver_memory.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {
namespace {

// Both resolvers: numeric addresses of either family answer themselves with the port. (An unknown
// name is asked of the memory one only: the system's would wait on whatever DNS the machine has.)
void expect_resolver_contract(const NameResolver& r) {
  auto v4 = r.resolve("192.168.1.20", 41952);
  ASSERT_TRUE(v4.ok()) << v4.error().message();
  EXPECT_EQ(*v4, (std::vector<TcpAddress>{{"192.168.1.20", 41952}}));
  auto v6 = r.resolve("fe80::1", 5000);
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  ASSERT_FALSE(v6->empty());
  EXPECT_EQ(v6->front(), (TcpAddress{"fe80::1", 5000}));
}

TEST(NameResolverContract, LinuxResolver) {
  expect_resolver_contract(linux_name_resolver());
  // A name from the hosts file, without the network.
  auto local = linux_name_resolver().resolve("localhost", 7);
  ASSERT_TRUE(local.ok()) << local.error().message();
  ASSERT_FALSE(local->empty());
  EXPECT_EQ(local->front().port, 7);
}

TEST(NameResolverContract, MemoryResolver) {
  MemoryNameResolver r;
  expect_resolver_contract(r);
  auto unknown = r.resolve("no-such-host.invalid", 1);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(platform_fault_of(unknown.error()), PlatformFault::kUnavailable);
  EXPECT_FALSE(unknown.error().message().empty());
  r.set("desk.local", {"192.168.1.30"});
  EXPECT_EQ(*r.resolve("desk.local", 9), (std::vector<TcpAddress>{{"192.168.1.30", 9}}));
}

}  // namespace
}  // namespace kst::platform
