// The link's frames: messages of any content come back whole and in order however the bytes
// arrive, and a frame no sender of ours writes ends the link instead of being read as something.

#include "desktop/shell/window_link.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/gtk_display.hpp"

namespace kst::desktop::shell {
namespace {

using namespace std::chrono_literals;

TEST(WindowLinkFrames, MessagesComeBackWholeWhateverTheCutsAndABrokenFrameIsRefused) {
  const std::vector<LinkMessage> sent = {
      {LinkKind::kInvoke, 7, {"main", "get_status", "{}", "1"}},
      {LinkKind::kQuit, 0, {}},
      {LinkKind::kEvaluated, (1ull << 40) + 3, {"1", std::string("a\0b\n\"c", 6), std::string(70000, 'x')}},
      {LinkKind::kLog, 0, {""}},
  };
  std::string bytes;
  for (const auto& m : sent) bytes += link_message_encode(m);
  for (const std::size_t cut : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, bytes.size()}) {
    std::string buffer;
    std::vector<LinkMessage> got;
    for (std::size_t at = 0; at < bytes.size(); at += cut) {
      buffer.append(bytes, at, cut);
      ASSERT_TRUE(link_messages_take(buffer, got));
    }
    EXPECT_EQ(got, sent) << "cut " << cut;
    EXPECT_TRUE(buffer.empty());
  }
  // A field that runs past its frame, and a frame longer than any message.
  std::string past = link_message_encode({LinkKind::kLog, 0, {"abc"}});
  past[past.size() - 4] = 9;
  std::string huge = "\x7f\xff\xff\xff";
  for (std::string* bad : {&past, &huge}) {
    std::vector<LinkMessage> got;
    EXPECT_FALSE(link_messages_take(*bad, got));
    EXPECT_TRUE(got.empty());
  }
}

// Both ends on this loop: what one sends the other gets, a burst larger than the socket holds
// included, and the other end's close is heard once.
TEST(WindowLinkFrames, TwoEndsTalkOverTheLoopAndAClosedEndIsHeard) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::vector<LinkMessage> got;
  int closed = 0;
  auto a = std::make_unique<WindowLink>(
      sv[0], [](LinkMessage) {}, [] {});
  WindowLink b(
      sv[1], [&](LinkMessage m) { got.push_back(std::move(m)); }, [&] { ++closed; });
  const std::string big(1 << 20, 'p');
  for (std::uint64_t i = 0; i < 8; ++i) a->send({LinkKind::kReply, i, {"1", big}});
  ASSERT_TRUE(test::gtk_pump_until([&] { return got.size() == 8; }, 20s)) << got.size();
  for (std::uint64_t i = 0; i < 8; ++i) EXPECT_EQ(got[i].id, i);
  EXPECT_EQ(got[7].fields.at(1), big);
  a.reset();
  ASSERT_TRUE(test::gtk_pump_until([&] { return closed > 0; }, 10s));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(b.is_open());
}

}  // namespace
}  // namespace kst::desktop::shell
