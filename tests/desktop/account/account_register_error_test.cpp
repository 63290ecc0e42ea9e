#include "desktop/account/account_register_error.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"

namespace kst::desktop::account {
namespace {

constexpr const char* kGeneric = "Could not create the account. Please try again.";
constexpr const char* kUnreachable = "Could not reach api.kestralon.app. Check your connection and try again.";

TEST(AccountRegisterError, Sentences) {
  struct Case {
    Error err;
    const char* sentence;
  };
  const Case cases[] = {
      {core_error(CoreError::api("rate_limited")), "Please wait a moment and try again."},
      {core_error(CoreError::api("invalid_email")), "That email looks invalid."},
      {core_error(CoreError::api("weak_password")),
       "Use 10 or more characters with upper and lowercase letters, a number and a symbol, and avoid common "
       "passwords."},
      // Only the exact codes: case and trailing space count.
      {core_error(CoreError::api("Rate_limited")), kGeneric},
      {core_error(CoreError::api("rate_limited ")), kGeneric},
      {core_error(CoreError::api("")), kGeneric},
      {core_error(CoreError::api("email_taken")).context("account_register"), kGeneric},
      {core_error(CoreError::api_rejected("weak_password", "Pick a longer password, please.")),
       "Pick a longer password, please."},
      {core_error(CoreError::transport("connection refused")), kUnreachable},
      {Error("timed out").context("POST /register"), kUnreachable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(account_register_error_text(c.err, "https://api.kestralon.app"), c.sentence) << c.err.to_string();
}

TEST(AccountRegisterError, HostOfTheConfiguredServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.kestralon.app", "api.kestralon.app"},
      {"https://eu.example.org:8443/api/v2/", "eu.example.org"},
      {"https://user:secret@eu.example.org/", "eu.example.org"},
      {"http://[fd00::5]:8080/", "[fd00::5]"},
      {"api.example.net/v1", "api.example.net"},
      {"", ""},
  };
  for (const auto& [base, host] : cases) EXPECT_EQ(account_server_host(base), host) << base;
  EXPECT_EQ(account_register_error_text(Error("no route"), "https://user:secret@eu.example.org:8443/"),
            "Could not reach eu.example.org. Check your connection and try again.");
}

}  // namespace
}  // namespace kst::desktop::account
