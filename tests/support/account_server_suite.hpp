#pragma once
// A test suite that shares one stand-in account server among its tests: started once for the suite,
// its request log emptied before each test; every test is skipped when the server cannot start.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tests/support/account_server.hpp"

namespace kst::test {

class AccountServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<std::optional<AccountServer>>(AccountServer::start()); }
  static void TearDownTestSuite() { server_.reset(); }
  // Derived set-ups call this first and return when `IsSkipped()`.
  void SetUp() override {
    if (!*server_) GTEST_SKIP() << "python3 or openssl missing";
    srv().clear_requests();
  }
  static const AccountServer& srv() { return **server_; }

 private:
  inline static std::unique_ptr<std::optional<AccountServer>> server_;
};

}  // namespace kst::test
