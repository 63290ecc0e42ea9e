// The rules every credential store keeps, checked against both implementations: the memory store
// the tests use and the Secret Service (gnome-keyring on a private bus). A test double that
// accepted what the real store refuses would let a test pass that the program fails.

#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/memory/credential_store_memory.hpp"
#include "tests/support/child_process.hpp"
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

// Out of descriptors, a keyring call must fail and say so: GLib ends the process (SIGTRAP) when it
// cannot make the descriptor a blocking call waits on. Each case runs in a child run of this test
// binary, whose limit is lowered, so the rest of the suite keeps its descriptors: a few
// descriptors left free, in a process that has not reached the keyring yet (its bus is connected
// under the shortage, as on a new computer's first screen) and in one that has; every operation
// fails as unreachable or works (with room to spare, it works), and all work once the
// descriptors are back.
constexpr const char* kSpareDescriptorsChild = "KST_TEST_KEYRING_SPARE_DESCRIPTORS";

TEST(CredentialStoreContract, SecretServiceOutOfDescriptorsFailsAndRecovers) {
  const char* child_case = std::getenv(kSpareDescriptorsChild);
  if (child_case == nullptr) {
    for (const char* c : {"0 used", "3 fresh", "5 fresh", "24 fresh", "24 used"}) {
      const auto child = test::run_program(
          {"/proc/self/exe", "--gtest_filter=CredentialStoreContract.SecretServiceOutOfDescriptorsFailsAndRecovers"},
          test::environment_with({{kSpareDescriptorsChild, c}}), std::chrono::seconds(60));
      if (child.out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << child.out;
      EXPECT_EQ(child.exit_code, std::optional<int>(0)) << c << "\n" << child.out << child.err;
      EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << c << "\n" << child.out;
    }
    return;
  }
  const int spare = std::atoi(child_case);
  const bool used = std::string_view(child_case).ends_with("used");
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  if (!keyring) GTEST_SKIP() << "no Secret Service on this machine: " << why;
  keyring->use_in_this_process();
  auto store = make_secret_service_credential_store();
  auto opened = store->open_entry(kCredentialService, "spare-descriptors");
  ASSERT_TRUE(opened.ok());
  CredentialEntry& entry = **opened;
  if (used) {
    ASSERT_TRUE(entry.set("kept").ok());
  }

  // Every descriptor taken but `spare`.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const int top = ::dup(0);
  ASSERT_GE(top, 0);
  ::close(top);
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(top) + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
  ASSERT_GE(static_cast<int>(held.size()), spare);
  for (int i = 0; i < spare; ++i) {
    ::close(held.back());
    held.pop_back();
  }
  const auto unreachable_or_done = [](const Status& st) {
    if (!st.ok()) {
      EXPECT_EQ(platform_fault_of(st.error()), PlatformFault::kUnavailable) << st.error().message();
    }
  };
  auto got = entry.get();
  unreachable_or_done(got.ok() ? ok_status() : Status(got.error()));
  if (got.ok()) {
    EXPECT_EQ(*got, used ? std::optional<std::string>("kept") : std::nullopt);
  }
  if (spare < 6) {
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("out of file descriptors"), std::string::npos) << got.error().message();
  } else {
    EXPECT_TRUE(got.ok()) << "with room to spare the keyring answers";
  }
  unreachable_or_done(entry.set("kept"));
  unreachable_or_done(entry.remove());

  for (int fd : held) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(entry.set("kept").ok());
  got = entry.get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, std::optional<std::string>("kept"));
  store.reset();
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
