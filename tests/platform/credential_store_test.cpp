// The rules every credential store keeps, checked against both implementations: the memory store
// the tests use and the Secret Service (gnome-keyring on a private bus). A test double that
// accepted what the real store refuses would let a test pass that the program fails.

#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/memory/credential_store_memory.hpp"
#include "tests/support/secret_service_fixture.hpp"

namespace kst::platform {
namespace {

void expect_invalid(const Error& e) { EXPECT_EQ(platform_fault_of(e), PlatformFault::kInvalid) << e.message(); }

void check_credential_contract(CredentialStore& store) {
  const std::string refused_names[] = {
      "", std::string(kCredentialNameMax + 1, 'a'), std::string("vault\0key", 9), "vault-\xff\xfe", "\xc3",
  };
  for (const auto& name : refused_names) {
    SCOPED_TRACE(testing::PrintToString(name));
    auto as_entry = store.open_entry(kCredentialService, name);
    ASSERT_FALSE(as_entry.ok());
    expect_invalid(as_entry.error());
    if (name.empty()) continue;
    auto as_service = store.open_entry(name, "vault-key");
    ASSERT_FALSE(as_service.ok());
    expect_invalid(as_service.error());
  }
  EXPECT_TRUE(store.open_entry(kCredentialService, std::string(kCredentialNameMax, 'a')).ok());

  auto opened = store.open_entry(kCredentialService, "contract-ключ");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  CredentialEntry& entry = **opened;
  EXPECT_EQ(entry.get().value(), std::nullopt);
  EXPECT_TRUE(entry.remove().ok());  // removing a missing entry succeeds
  auto refused_text = entry.set("secret-\xff");
  ASSERT_FALSE(refused_text.ok());
  expect_invalid(refused_text.error());
  EXPECT_EQ(entry.get().value(), std::nullopt) << "a refused write stores nothing";
  ASSERT_TRUE(entry.set("first").ok());
  ASSERT_TRUE(entry.set("second 🔑").ok());
  EXPECT_EQ(entry.get().value(), std::optional<std::string>("second 🔑"));
  ASSERT_TRUE(entry.remove().ok());
  EXPECT_EQ(entry.get().value(), std::nullopt);
}

TEST(CredentialStoreContract, MemoryStore) {
  MemoryCredentialStore store;
  check_credential_contract(store);
}

TEST(CredentialStoreContract, SecretService) {
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  if (!keyring) GTEST_SKIP() << "no Secret Service on this machine: " << why;
  check_credential_contract(keyring->store());
}

// The memory store's injected faults: a predicate per operation, with the kind asked for.
TEST(CredentialStoreContract, MemoryFaultsFollowTheirPredicates) {
  MemoryCredentialStore store;
  MemoryCredentialFaults faults;
  faults.open = credential_name_in({"closed"});
  faults.set = credential_name_in({"read-only"});
  faults.alter_write = credential_name_in({"garbled"});
  faults.kind = PlatformFault::kLocked;
  store.set_faults(faults);
  auto closed = store.open_entry(kCredentialService, "closed");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(platform_fault_of(closed.error()), PlatformFault::kLocked);
  auto read_only = store.open_entry(kCredentialService, "read-only");
  ASSERT_TRUE(read_only.ok());
  EXPECT_FALSE((*read_only)->set("x").ok());
  EXPECT_TRUE((*read_only)->get().ok());
  ASSERT_TRUE((*store.open_entry(kCredentialService, "garbled"))->set("x").ok());
  EXPECT_NE(store.peek(kCredentialService, "garbled"), std::optional<std::string>("x"));

  store.set_faults(MemoryCredentialFaults::unreachable());
  auto r = (*read_only)->get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(platform_fault_of(r.error()), PlatformFault::kUnavailable);
}

}  // namespace
}  // namespace kst::platform
