/*
 * Checks which command names the bridge answers by itself and which texts it builds for a page.
 * The built-in answers come from one table, where an absent answer means that the name is left to
 * the caller; page addresses and generated scripts are compared directly.
 */
#include "desktop/app/web_bridge.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::app {
namespace {

TEST(WebBridge, BuiltinsAndRefusals) {
  struct Case {
    std::string_view name;
    // This flag can outweigh the name: get_status is passed on when it is true and refused when it
    // is false.
    bool own;
    std::optional<BridgeAnswer> answer;
  };
  const Case cases[] = {
      {"get_status", true, std::nullopt},  // the program's commands go to the dispatcher
      {"get_status", false, BridgeAnswer{false, R"("Command get_status not allowed")"}},
      {"plugin:event|listen", true, BridgeAnswer{true, "null"}},
      {"plugin:event|listen", false, BridgeAnswer{false, R"("Command plugin:event|listen not allowed")"}},
      {"plugin:app|version", true, BridgeAnswer{true, R"("0.21.56")"}},
      {"plugin:window|close", true, BridgeAnswer{false, R"("Command plugin:window|close not allowed")"}},
      {"plugin:notification|notify", true, BridgeAnswer{false, R"("Command plugin:notification|notify not allowed")"}},
      {"plugin:menu|nosuch", true, BridgeAnswer{false, R"("Command plugin:menu|nosuch not found")"}},
  };
  for (const auto& c : cases) {
    const auto got = web_bridge_builtin(c.name, c.own);
    // Presence must match first, because the block below reads c.answer after testing only got.
    ASSERT_EQ(got.has_value(), c.answer.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->ok, c.answer->ok) << c.name;
      EXPECT_EQ(got->json, c.answer->json) << c.name;
    }
  }
  // The name lands inside a JSON string, so its quote has to come out with a backslash.
  EXPECT_EQ(web_bridge_not_found("x\"y").json, R"("Command x\"y not found")");
}

TEST(WebBridge, OwnPagesAndScripts) {
  EXPECT_TRUE(web_bridge_own_page("kst://app/index.html"));
  EXPECT_FALSE(web_bridge_own_page("kst://other/index.html"));
  // The host has to match whole: app.evil starts with app and is still refused.
  EXPECT_FALSE(web_bridge_own_page("kst://app.evil/index.html"));
  EXPECT_FALSE(web_bridge_own_page("https://kst://app/"));
  EXPECT_NE(web_bridge_script("pi\"cker").find(R"(const label = "pi\"cker";)"), std::string::npos);
  EXPECT_EQ(web_bridge_event_script("deep-link-code", R"({"code":"A"})"),
            R"(window.kst && window.kst.__deliver("deep-link-code", {"code":"A"});)");
}

}  // namespace
}  // namespace kst::desktop::app
