/*
 * Exercises the pairing-list helpers with plain values: a retain step that edits a vector of
 * pending requests in place against a time the caller supplies, a row collector, and a probe of a
 * connected socket. Ages are computed from one captured instant, so no test sleeps. The retain
 * test swaps the log sink and restores the previous one before its first assertion, so a fatal
 * failure cannot leave the memory sink installed for later tests.
 */
#include "desktop/general/pairing_lists.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base/log.hpp"

namespace kst::desktop::general {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct FlagConnection final : PairRequestConnection {
  explicit FlagConnection(bool open, int* closed) : open_(open), closed_(closed) {}
  // The counter lives outside the connection, so it still shows after a request is dropped that
  // its connection was destroyed with it.
  ~FlagConnection() override { ++*closed_; }
  bool still_open() override { return open_; }
  bool open_;
  int* closed_;
};

TEST(PairingLists, OldOrClosedRequestsAreDroppedAndLoggedTheRestKeepTheirOrder) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  const Clock::time_point now = Clock::now();
  int closed = 0;
  auto request = [&](std::string name, std::chrono::milliseconds age, bool open) {
    return PendingPairRequest{std::move(name), now - age, std::make_unique<FlagConnection>(open, &closed)};
  };
  std::vector<PendingPairRequest> list;
  // The limit is inclusive: 179999 ms is kept, while exactly 180 s counts as expired.
  list.push_back(request("Kitchen PC", 179999ms, true));
  list.push_back(request("  Old laptop ", 180s, true));  // expired even though still connected
  list.push_back(request("   ", 5s, false));
  list.push_back(request(std::string(60, 'n'), 1s, true));
  list.push_back(request("Evil\nline", 2s, false));
  lan_approve_candidates_retain(list, now);
  set_log_sink(previous);

  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Kitchen PC");
  EXPECT_EQ(list[1].name, std::string(60, 'n'));
  EXPECT_EQ(closed, 3);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"pair: request from Old laptop expired; dropped",
                                                    "pair: request from New device went stale; dropped",
                                                    "pair: request from Evil\\nline went stale; dropped"}));
  // Only the logged name is cut, here from 60 characters to 40; the kept entry above still holds
  // all 60.
  EXPECT_EQ(pair_request_log_name(std::string(60, 'n')), std::string(40, 'n'));

  std::vector<PendingPairRequest> empty;
  lan_approve_candidates_retain(empty, now);
  EXPECT_TRUE(empty.empty());
}

TEST(PairingLists, RowsAreOnePerWaitingDeviceInTheCallersOrder) {
  std::vector<pairing::NearbyJoiner> waiting(3);
  waiting[0].name = "b";
  waiting[1].name = "a";
  waiting[1].request_id = "r1";
  waiting[2].name = "c";
  const auto rows = lan_approve_rows_collect(waiting);
  EXPECT_EQ(rows, waiting);
}

TEST(PairingLists, APeerThatClosedTheConnectionIsSeenWithoutWaiting) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_TRUE(tcp_peer_still_open(fds[0]));  // nothing yet
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(tcp_peer_still_open(fds[0]));  // a byte waiting, left unread
  EXPECT_TRUE(tcp_peer_still_open(fds[0]));
  ::close(fds[1]);
  char b;
  // Reading the byte succeeds, which shows that the probes consumed nothing; with it drained, only
  // the end of the stream is left to see.
  ASSERT_EQ(::read(fds[0], &b, 1), 1);
  EXPECT_FALSE(tcp_peer_still_open(fds[0]));
  ::close(fds[0]);
  EXPECT_FALSE(tcp_peer_still_open(fds[0]));  // not a socket any more
}

}  // namespace
}  // namespace kst::desktop::general
