#include "desktop/shell/web_bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace kst::desktop::shell {
namespace {

// A batch's answers come in any order, from the shell at once or from the dispatcher later; the
// joined answer lists them in the calls' order, once, when the last is in.
TEST(WebBridge, ABatchAnswersOnceInTheCallsOrder) {
  std::vector<BridgeAnswer> done;
  BridgeBatch batch(3, [&](const BridgeAnswer& a) { done.push_back(a); });
  batch.answer(2, {false, R"({"kind":"validation","message":"no"})"});
  batch.answer(0, {true, R"({"a":1,"b":[2]})"});
  batch.answer(2, {true, "7"});  // a second answer to one call is ignored
  EXPECT_TRUE(done.empty());
  batch.answer(1, {true, ""});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].ok);
  EXPECT_EQ(done[0].json, R"([[true,{"a":1,"b":[2]}],[true,null],[false,{"kind":"validation","message":"no"}]])");
  batch.answer(5, {true, "1"});
  EXPECT_EQ(done.size(), 1u);

  // The dispatcher's threads and the loop answer at once: still one joined answer, all in.
  std::atomic<int> joined{0};
  std::string text;
  BridgeBatch wide(64, [&](const BridgeAnswer& a) {
    ++joined;
    text = a.json;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < 64; i += 8) wide.answer(i, {true, std::to_string(i)});
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(joined.load(), 1);
  EXPECT_TRUE(text.starts_with("[[true,0],[true,1],")) << text;
  EXPECT_TRUE(text.ends_with("[true,63]]")) << text;
}

// What the handler reads from a posted text: one call, a batch, the page's drawn notice (no call),
// and texts that are none of these. The arguments keep the text the page sent, so a member given
// twice is still seen (and refused) later.
TEST(WebBridge, AMessageTextReadsAsOneCallOrABatch) {
  struct Case {
    std::string text;
    bool batch;
    std::vector<std::string> names;  // one per call read
    std::vector<std::string> args;   // their argument texts, "-" for none
    bool drawn = false;
  };
  const std::vector<Case> cases = {
      {R"(["get_status",{}])", false, {"get_status"}, {"{}"}},
      {R"(["kst:drawn",null])", false, {}, {}, true},
      {R"(["kst:drawn"])", false, {""}, {"-"}},
      {R"( [ "sync_jobs_list" , {"a":1,"a":2} ] )", false, {"sync_jobs_list"}, {R"({"a":1,"a":2})"}},
      {R"(["kst:batch",[["a",{}],["b",{"x":[1,"]"]}],[7,{}],["c"]]])",
       true,
       {"a", "b", "", ""},
       {"{}", R"({"x":[1,"]"]})", "{}", "-"}},
      {R"(["kst:batch",[]])", true, {}, {}},
      {R"(["kst:batch",{}])", true, {}, {}},
      {R"(["get_status",{]])", false, {""}, {"-"}},
      {R"(["get_status",{}] x)", false, {""}, {"-"}},
      {R"({"name":"get_status"})", false, {""}, {"-"}},
      {"", false, {""}, {"-"}},
  };
  for (const Case& c : cases) {
    const BridgeMessage m = web_bridge_read_message(c.text);
    EXPECT_EQ(m.batch, c.batch) << c.text;
    EXPECT_EQ(m.drawn, c.drawn) << c.text;
    std::vector<std::string> names, args;
    for (const BridgeCallText& call : m.calls) {
      names.push_back(call.name);
      args.push_back(call.args_text.value_or("-"));
      EXPECT_EQ(call.args.has_value(), call.args_text.has_value()) << c.text;
    }
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(args, c.args) << c.text;
  }
  // A batch reads its first kBridgeBatchMax calls, no more.
  std::string many = R"(["kst:batch",[)";
  for (std::size_t i = 0; i < kBridgeBatchMax + 3; ++i) many += std::string(i ? "," : "") + R"(["n",{}])";
  EXPECT_EQ(web_bridge_read_message(many + "]]").calls.size(), kBridgeBatchMax);

  EXPECT_EQ(web_bridge_reply_text({true, R"({"a":1})"}), R"([true,{"a":1}])");
  EXPECT_EQ(web_bridge_reply_text({true, ""}), "[true,null]");
  EXPECT_EQ(web_bridge_reply_text(web_bridge_not_found("x")), R"([false,"Command x not found"])");
}

TEST(WebBridge, RefusalsAndOwnPages) {
  EXPECT_EQ(web_bridge_not_found("x\"y").json, R"("Command x\"y not found")");
  EXPECT_EQ(web_bridge_not_allowed("plugin:window|close").json, R"("Command plugin:window|close not allowed")");
  EXPECT_EQ(web_bridge_foreign_page("get_status").json, R"("Command get_status not allowed by ACL")");
  EXPECT_FALSE(web_bridge_not_allowed("a").ok);
  EXPECT_TRUE(web_bridge_own_page("kst://app/index.html"));
  EXPECT_FALSE(web_bridge_own_page("kst://other/index.html"));
  EXPECT_FALSE(web_bridge_own_page("kst://app.evil/index.html"));
  EXPECT_FALSE(web_bridge_own_page("https://kst://app/"));
  // One text for every window; each window's copy names its label.
  EXPECT_NE(web_bridge_window_script(web_bridge_script(), "pi\"cker").find(R"(const label = "pi\"cker";)"),
            std::string::npos);
  EXPECT_EQ(web_bridge_window_script("a __KST_WINDOW_LABEL__ b __KST_WINDOW_LABEL__", "main"), R"(a "main" b "main")");
  EXPECT_EQ(web_bridge_event_script("deep-link-code", R"({"code":"A"})"),
            R"(window.kst && window.kst.__deliver("deep-link-code", {"code":"A"});)");
}

}  // namespace
}  // namespace kst::desktop::shell
