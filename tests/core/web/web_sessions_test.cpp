#include "core/web/web_sessions.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/testing/random_override.hpp"

namespace kst::web {
namespace {

TEST(WebAccessCode, NormalizesWhatPeopleTypeAndRefusesLookAlikes) {
  const std::optional<std::array<char, 6>> abc123 = std::array<char, 6>{'A', 'B', 'C', '2', '3', '4'};
  struct Case {
    std::string_view typed;
    bool ok;
  };
  const Case cases[] = {
      {"abc234", true},
      {"ABC-234", true},
      {" a b\tc-2\n3 4 ", true},
      {"abc\xC2\xA0"
       "234",
       true},
      {"ab\xE3\x80\x80"
       "c234",
       true},
      {"ABC23", false},
      {"ABC2345", false},
      {"ABO234", false},
      {"ABC204", false},
      {"ABI234", false},
      {"AB1234", false},
      {"ABL234", false},
      {"AB_234", false},
      {"\xEF\xBC\xA1"
       "BC234",
       false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto got = web_access_code_normalize(c.typed);
    EXPECT_EQ(got.has_value(), c.ok) << c.typed;
    if (c.ok && got) {
      EXPECT_EQ(*got, *abc123) << c.typed;
    }
  }
  EXPECT_EQ(web_access_code_format({'A', 'B', 'C', '2', '3', '4'}), "ABC-234");
  for (int i = 0; i < 50; ++i) {
    Result<std::array<char, 6>> drawn = web_access_code_draw();
    ASSERT_TRUE(drawn);
    for (char c : *drawn) EXPECT_NE(kWebCodeAlphabet.find(c), std::string_view::npos);
  }
}

TEST(WebSessionTable, LookupRefreshesExpiresAndBindsTheAddress) {
  WebSessionTable t;
  t.cookie_epoch = 7;
  Result<WebNewSession> s = web_session_create(t, "192.168.1.20", "Mozilla/5.0 (iPhone) Safari/604.1", 1000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cookie.size(), 48u);
  EXPECT_EQ(s->info.id.size(), 8u);
  EXPECT_EQ(s->info.agent, "Safari on iPhone");
  EXPECT_EQ(
      json::record_encode(s->info),
      "{\"id\":\"" + s->info.id +
          "\",\"ip\":\"192.168.1.20\",\"agent\":\"Safari on iPhone\",\"connected_ms\":1000,\"last_active_ms\":1000}");

  // Another machine presenting the same cookie is not signed in, and does not end the session.
  EXPECT_FALSE(web_session_lookup(t, s->cookie, "192.168.1.99", 2000));
  // Idle exactly 30 minutes still passes and refreshes.
  auto found = web_session_lookup(t, s->cookie, "192.168.1.20", 1000 + kWebSessionIdleMs);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->last_active_ms, 1000 + kWebSessionIdleMs);
  // A cookie altered in one place, padded, or of another run finds nothing.
  std::string altered = s->cookie;
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(web_session_lookup(t, altered, "192.168.1.20", 3000));
  EXPECT_FALSE(web_session_lookup(t, s->cookie + "=", "192.168.1.20", 3000));
  t.cookie_epoch = 8;
  EXPECT_FALSE(web_session_lookup(t, s->cookie, "192.168.1.20", 3000));
  t.cookie_epoch = 7;
  // One millisecond past the idle limit ends it for good.
  const std::uint64_t late = 1000 + 2 * kWebSessionIdleMs + 1;
  EXPECT_FALSE(web_session_lookup(t, s->cookie, "192.168.1.20", late));
  EXPECT_TRUE(t.by_token.empty());

  // Used every 29 minutes, a session lasts 12 hours after sign-in and not longer.
  Result<WebNewSession> k = web_session_create(t, "10.0.0.2", "", 0);
  ASSERT_TRUE(k);
  std::uint64_t now = 0;
  while (now + 29 * 60'000 <= kWebSessionAgeMs) {
    now += 29 * 60'000;
    ASSERT_TRUE(web_session_lookup(t, k->cookie, "10.0.0.2", now)) << now;
  }
  EXPECT_FALSE(web_session_lookup(t, k->cookie, "10.0.0.2", kWebSessionAgeMs + 1));
}

TEST(WebSessionTable, TheNinthSignInEvictsTheOldestConnection) {
  WebSessionTable t;
  std::vector<WebNewSession> made;
  for (std::uint64_t i = 0; i < 9; ++i) {
    Result<WebNewSession> s = web_session_create(t, "10.0.0." + std::to_string(i), "", 100 + i);
    ASSERT_TRUE(s);
    made.push_back(*s);
    if (i == 0) {
      ASSERT_TRUE(web_session_lookup(t, s->cookie, "10.0.0.0", 105));
    }  // used recently
  }
  const std::vector<WebSessionInfo> list = web_sessions_list(t);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list.front().id, made[1].info.id);
  EXPECT_EQ(list.back().id, made[8].info.id);
  EXPECT_FALSE(web_session_lookup(t, made[0].cookie, "10.0.0.0", 120));
}

TEST(WebSessionTable, ARandomSourceFailureStoresNothing) {
  WebSessionTable t;
  set_random_source_for_tests([](std::span<std::uint8_t>) -> Status { return Error("random source failed: test"); });
  Result<WebNewSession> s = web_session_create(t, "10.0.0.1", "", 1);
  set_random_source_for_tests({});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "random source failed: test");
  EXPECT_TRUE(t.by_token.empty());
}

TEST(WebStreamList, AThirdStreamEndsTheOldestAndEndingIsPerSession) {
  WebStreamList list;
  const WebAttachedStream a1 = web_session_attach_stream(list, "A");
  const WebAttachedStream a2 = web_session_attach_stream(list, "A");
  const WebAttachedStream b1 = web_session_attach_stream(list, "B");
  int woken = 0;
  a1.end->set_wake([&] { ++woken; });
  const WebAttachedStream a3 = web_session_attach_stream(list, "A");
  EXPECT_EQ(a1.end->ended(), std::optional<std::string>("replaced by a newer stream"));
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(a2.end->ended());
  EXPECT_EQ(a3.number, 4u);
  EXPECT_EQ(web_session_end_streams(list, "A", "signed out"), 2u);
  EXPECT_EQ(a2.end->ended(), std::optional<std::string>("signed out"));
  EXPECT_FALSE(b1.end->ended());
  EXPECT_EQ(web_sessions_end_all(list, "web access off"), 1u);
  EXPECT_EQ(b1.end->ended(), std::optional<std::string>("web access off"));
  b1.end->send("late");  // a reason for an ended stream is dropped
  EXPECT_EQ(b1.end->ended(), std::optional<std::string>("web access off"));
}

TEST(WebAgentLabel, TheFirstMatchingRowWins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0",
       "Edge on Windows"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Safari/604.1",
       "Safari on iPad"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36",
       "Chrome on Android"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Browser on Linux"},
      {"curl/7.88.1", "Browser"},
      {"", "Browser"},
  };
  for (const auto& [ua, label] : cases) EXPECT_EQ(web_agent_label(ua), label) << ua;
}

}  // namespace
}  // namespace kst::web
