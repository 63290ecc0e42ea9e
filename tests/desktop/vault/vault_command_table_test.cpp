#include "desktop/vault/vault_command_table.hpp"

#include <gtest/gtest.h>

#include "desktop/commands/command_registrar.hpp"
#include "desktop/vault/passphrase_reveal.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"

namespace kst::desktop::vault {
namespace {

// The family fits the fixed table, and a call reaches its body through the registry.
TEST(VaultCommandTable, RegistersAndAnswers) {
  std::vector<std::vector<commands::CommandEntry>> families{vault_command_entries()};
  auto registry = commands::command_registry_from_families(std::move(families), {});
  ASSERT_TRUE(registry.ok()) << registry.error().to_string();

  test_support::VaultDevice d;
  commands::CommandState state;
  state.provide(d.ctx);
  commands::CommandCall call{"reveal_passphrase", json::Value(json::Object{}), "main", &state};
  const auto* entry = registry.value().find("reveal_passphrase");
  ASSERT_NE(entry, nullptr);
  const commands::CommandReply reply = registry.value().run(*entry, call);
  ASSERT_TRUE(reply.resolved()) << reply.json;
  EXPECT_EQ(reply.json,
            std::string(R"({"passphrase":null,"guidance":")") + std::string(kRevealNoPassphraseGuidance) + R"("})");
}

}  // namespace
}  // namespace kst::desktop::vault
