#include "core/filesend/lan_offer_inbox.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/tcp.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

const crypto::Key32 kInboxKey{Bytes(32, 0x77)};

// A sender's stream that takes at most `budget` bytes and then ends the link, as a dropped
// connection does; given `stall`, the link hangs there until it is ready, as a link that stops
// carrying anything does before either side's time-out.
class CutStream final : public ByteStream {
 public:
  CutStream(platform::TcpStream& inner, std::size_t budget, std::shared_future<void> stall = {})
      : inner_(inner), budget_(budget), stall_(std::move(stall)) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override { return inner_.read_some(out); }
  Status write_all(ByteView data) override {
    if (data.size() > budget_) {
      if (stall_.valid()) stall_.wait();
      inner_.shutdown();
      return Error("link dropped");
    }
    budget_ -= data.size();
    return inner_.write_all(data);
  }

 private:
  platform::TcpStream& inner_;
  std::size_t budget_;
  std::shared_future<void> stall_;
};

// A receiver's stream whose first write waits until `go` is ready, telling `held` when it does.
class HeldFirstWrite final : public ByteStream {
 public:
  HeldFirstWrite(ByteStream& inner, std::promise<void>& held, std::shared_future<void> go)
      : inner_(inner), held_(held), go_(std::move(go)) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override { return inner_.read_some(out); }
  Status write_all(ByteView data) override {
    if (!written_) {
      written_ = true;
      held_.set_value();
      go_.wait();
    }
    return inner_.write_all(data);
  }

 private:
  ByteStream& inner_;
  std::promise<void>& held_;
  std::shared_future<void> go_;
  bool written_ = false;
};

struct InboxRun {
  test::TempDir dir;
  std::vector<std::string> lines;

  LanOfferInbox::Parts parts(bool with_key, bool with_spool) {
    LanOfferInbox::Parts p;
    if (with_key) p.session_key = [] { return std::optional<crypto::Key32>(kInboxKey); };
    if (with_spool) p.spool_folder = dir / "spool";
    p.log = [this](std::string_view line) { lines.emplace_back(line); };
    return p;
  }

  // A withdrawal of `id` from the device `from`, served by `inbox`: what the sender was told.
  Result<bool> withdraw(LanOfferInbox& inbox, const std::string& id, const std::string& from) {
    auto pair = platform::linux_stream_pair();
    for (auto* s : {pair->first.get(), pair->second.get()})
      (void)s->set_timeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    lan::Session out(*pair->first, {"dev-b", "B", 11, std::nullopt}, std::nullopt);
    lan::Session in(*pair->second, {from, "A", 11, std::nullopt}, std::nullopt);
    Result<bool> told = Error("not sent");
    std::thread sender([&] { told = lan_offer_send_withdraw(out, id); });
    EXPECT_TRUE(inbox.serve(in).ok());
    sender.join();
    return told;
  }

  // One offer of `content` from a chunked sender at protocol 11, served by `inbox`.
  Status offer(LanOfferInbox& inbox, const std::string& content, std::string* id = nullptr) {
    const auto file = dir / "f.txt";
    test::write_file(file, content);
    auto state = chunked_offer_state_new("f.txt", "text/plain", "A", content.size());
    if (id) *id = state->transfer_id;
    return offer_attempt(inbox, *state, file);
  }

  // One attempt of the send `state` of `file`, its link cut after `budget` bytes (after `stall`,
  // when given); `receiving`, when given, wraps the receiver's end.
  Status offer_attempt(LanOfferInbox& inbox, ChunkedOfferState& state, const std::filesystem::path& file,
                       std::size_t budget = SIZE_MAX, std::shared_future<void> stall = {},
                       const std::function<std::unique_ptr<ByteStream>(ByteStream&)>& receiving = {}) {
    auto pair = platform::linux_stream_pair();
    for (auto* s : {pair->first.get(), pair->second.get()})
      (void)s->set_timeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    CutStream cut(*pair->first, budget, std::move(stall));
    const std::unique_ptr<ByteStream> wrapped = receiving ? receiving(*pair->second) : nullptr;
    lan::Session out(cut, {"dev-b", "B", 11, std::nullopt}, std::nullopt);
    lan::Session in(wrapped ? *wrapped : *pair->second, {"dev-a", "A", 11, std::nullopt}, std::nullopt);
    std::thread sender([&] {
      (void)lan_offer_send_chunked(out, crypto::key_view(kInboxKey), 11, state, file, {});
      pair->first->shutdown();
    });
    Status served = inbox.serve(in);
    pair->second->shutdown();
    sender.join();
    return served;
  }
};

TEST(LanOfferInbox, QueuesSpooledOrInMemoryAndRefusesWithoutAKey) {
  InboxRun run;
  LanOfferInbox spooling(run.parts(true, true));
  ASSERT_TRUE(run.offer(spooling, "spooled").ok());
  auto got = spooling.take_pending();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SpooledBody>(got[0].body));
  EXPECT_TRUE(spooling.take_pending().empty());
  EXPECT_EQ(run.lines.back(), "lan: received file offer (7 bytes) from dev-a");

  LanOfferInbox memory(run.parts(true, false));
  ASSERT_TRUE(run.offer(memory, "in memory").ok());
  got = memory.take_pending();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(got[0].body), to_bytes("in memory"));

  LanOfferInbox keyless(run.parts(false, true));
  EXPECT_FALSE(run.offer(keyless, "x").ok());
  EXPECT_EQ(run.lines.back(), "lan: file offer from dev-a but no vault key wired; dropping");
  EXPECT_TRUE(keyless.take_pending().empty());
  EXPECT_EQ(keyless.receiving(), 0);
}

// What the inbox's owner hears of each receipt, in order.
struct HeardReceipts {
  std::vector<std::string> events;
  void listen(LanOfferInbox::Parts& parts) {
    parts.on_start = [this](const LanOfferSummary& s) {
      events.push_back("start " + s.transfer_id + " " + s.name + " " + s.from_name + " " + std::to_string(s.size));
    };
    parts.on_progress = [this](std::string_view id, std::uint64_t done, std::uint64_t total) {
      events.push_back("progress " + std::string(id) + " " + std::to_string(done) + "/" + std::to_string(total));
    };
    parts.on_error = [this](std::string_view id, std::string_view message) {
      events.push_back("error " + std::string(id) + (message.empty() ? "" : " (text)"));
    };
    parts.on_received = [this](std::string_view id, std::uint64_t size) {
      events.push_back("received " + std::string(id) + " " + std::to_string(size));
    };
  }
};

// A chunked file arriving is reported alike whether it goes to the spool or, without one, into
// memory: its start, its progress up to the whole size, the file held; a receipt into memory
// that breaks part-way reports its failure and queues nothing.
TEST(LanOfferInbox, AChunkedReceiptReportsItsWayInTheSpoolAndInMemory) {
  constexpr std::uint64_t kSize = 10'000;
  for (const bool spooled : {true, false}) {
    SCOPED_TRACE(spooled ? "spooled" : "in memory");
    InboxRun run;
    HeardReceipts heard;
    auto parts = run.parts(true, spooled);
    heard.listen(parts);
    LanOfferInbox inbox(std::move(parts));
    const auto file = run.dir / "f.bin";
    test::write_file(file, std::string(kSize, 'k'));
    auto state = chunked_offer_state_new("f.bin", "application/octet-stream", "Laptop", kSize);
    ASSERT_TRUE(state.ok());
    state->chunk_size = 4096;
    const std::string id = state->transfer_id;
    ASSERT_TRUE(run.offer_attempt(inbox, *state, file).ok());
    ASSERT_EQ(inbox.take_pending().size(), 1u);

    ASSERT_GE(heard.events.size(), 3u);
    EXPECT_EQ(heard.events.front(), "start " + id + " f.bin Laptop 10000");
    EXPECT_EQ(heard.events[heard.events.size() - 2], "progress " + id + " 10000/10000");
    EXPECT_EQ(heard.events.back(), "received " + id + " 10000");
    if (!spooled) {
      EXPECT_EQ(heard.events,
                (std::vector<std::string>{"start " + id + " f.bin Laptop 10000", "progress " + id + " 4096/10000",
                                          "progress " + id + " 8192/10000", "progress " + id + " 10000/10000",
                                          "received " + id + " 10000"}));
    }
  }

  InboxRun run;
  HeardReceipts heard;
  auto parts = run.parts(true, false);
  heard.listen(parts);
  LanOfferInbox inbox(std::move(parts));
  const auto file = run.dir / "f.bin";
  test::write_file(file, std::string(kSize, 'k'));
  auto state = chunked_offer_state_new("f.bin", "application/octet-stream", "Laptop", kSize);
  ASSERT_TRUE(state.ok());
  state->chunk_size = 4096;
  const std::string id = state->transfer_id;
  // The header and the first chunk get through; the link drops in the second.
  ASSERT_TRUE(run.offer_attempt(inbox, *state, file, 7000).ok());
  EXPECT_TRUE(inbox.take_pending().empty());
  ASSERT_GE(heard.events.size(), 2u) << ::testing::PrintToString(heard.events);
  EXPECT_EQ(heard.events.front(), "start " + id + " f.bin Laptop 10000");
  EXPECT_EQ(heard.events.back(), "error " + id + " (text)");
}

// This device's cancel reaches a receipt into memory too: it stops before its next chunk, queues
// nothing, is reported as withdrawn rather than failed, and a later offer of the id is refused.
TEST(LanOfferInbox, ACancelStopsAReceiptIntoMemoryPartWay) {
  InboxRun run;
  HeardReceipts heard;
  auto parts = run.parts(true, false);
  heard.listen(parts);
  LanOfferInbox* inbox = nullptr;
  const auto progress = parts.on_progress;
  parts.on_progress = [&](std::string_view id, std::uint64_t done, std::uint64_t total) {
    progress(id, done, total);
    if (done == 4096) {
      EXPECT_TRUE(inbox->cancel(std::string(id)));
    }
  };
  parts.on_withdrawn = [&](std::string_view id, std::string_view peer, bool cancelled_here) {
    heard.events.push_back("withdrawn " + std::string(id) + " " + std::string(peer) + (cancelled_here ? " here" : ""));
  };
  LanOfferInbox receiver(std::move(parts));
  inbox = &receiver;
  const auto file = run.dir / "f.bin";
  test::write_file(file, std::string(10'000, 'k'));
  auto state = chunked_offer_state_new("f.bin", "application/octet-stream", "Laptop", 10'000);
  ASSERT_TRUE(state.ok());
  state->chunk_size = 4096;
  const std::string id = state->transfer_id;
  ASSERT_TRUE(run.offer_attempt(receiver, *state, file).ok());
  EXPECT_TRUE(receiver.take_pending().empty());
  EXPECT_EQ(heard.events,
            (std::vector<std::string>{"start " + id + " f.bin Laptop 10000", "progress " + id + " 4096/10000",
                                      "withdrawn " + id + " dev-a here"}));
  EXPECT_EQ(run.lines.back(), "lan: file offer from dev-a was cancelled part-way");

  heard.events.clear();
  ASSERT_TRUE(run.offer_attempt(receiver, *state, file).ok());
  EXPECT_TRUE(receiver.take_pending().empty());
  EXPECT_EQ(heard.events, std::vector<std::string>{"withdrawn " + id + " dev-a here"})
      << "a withdrawn id is refused before it starts";
}

TEST(LanOfferInbox, TheSendingDeviceWithdrawsAnOfferNotYetTakenAndOnlyIt) {
  InboxRun run;
  auto parts = run.parts(true, true);
  std::vector<std::string> withdrawn, received;
  parts.on_withdrawn = [&](std::string_view id, std::string_view peer, bool cancelled_here) {
    withdrawn.push_back(std::string(id) + " " + std::string(peer) + (cancelled_here ? " here" : ""));
  };
  parts.on_received = [&](std::string_view id, std::uint64_t size) {
    received.push_back(std::string(id) + " " + std::to_string(size));
  };
  LanOfferInbox inbox(std::move(parts));
  std::string id;
  ASSERT_TRUE(run.offer(inbox, "whole file", &id).ok());
  EXPECT_EQ(received, std::vector<std::string>{id + " 10"});

  auto other = run.withdraw(inbox, id, "dev-c");
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_FALSE(*other);
  auto own = run.withdraw(inbox, id, "dev-a");
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_TRUE(*own);
  EXPECT_TRUE(inbox.take_pending().empty());
  EXPECT_EQ(withdrawn, (std::vector<std::string>{id + " dev-c", id + " dev-a"}));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(run.dir / "spool", ec));
}

// Parked receipts hold spool files too: the budget counts them, but not the one a receipt
// continues (its own file is the one that grows). A reservation is refused once what is committed
// already passes the budget.
TEST(LanOfferInbox, TheSpoolBudgetCountsParkedReceiptsButTheOneContinued) {
  InboxRun run;
  auto parts = run.parts(true, true);
  parts.spool_reservation = 16 * 1024;
  parts.spool_budget = 24 * 1024;
  LanOfferInbox inbox(std::move(parts));
  const auto big = run.dir / "big.bin";
  test::write_file(big, std::string(20 * 1024, 'p'));
  auto broken = chunked_offer_state_new("big.bin", "application/octet-stream", "A", 20 * 1024);
  ASSERT_TRUE(broken.ok());
  broken->chunk_size = 1024;
  // The header and twelve chunks get through: about 12 KiB of spool waits for the sender.
  ASSERT_TRUE(run.offer_attempt(inbox, *broken, big, 4 + 600 + 12 * (4 + 1024 + 16) + 10).ok());
  ASSERT_EQ(run.lines.back().find("keeping the partial for resume") != std::string::npos, true) << run.lines.back();
  ASSERT_TRUE(run.offer(inbox, std::string(16 * 1024, 'w')).ok());  // 16 KiB spooled, waiting for the user
  // 16 KiB waiting and 12 KiB parked pass 24 KiB; the receipt continued counts only the 16 waiting.
  EXPECT_FALSE(run.offer(inbox, "more").ok());
  EXPECT_EQ(run.lines.back(), "lan: file offer refused: spool disk budget full (from dev-a)");
  ASSERT_TRUE(run.offer_attempt(inbox, *broken, big).ok());
  const auto got = inbox.take_pending();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].size, 20u * 1024);
}

// A receipt broken off waits for its sender for an hour from its break: asked how long is left, the
// inbox says so, and once the hour is up it drops the part, spool file and all, without waiting
// for another receipt to come.
TEST(LanOfferInbox, APartWaitingForItsSenderIsDroppedWhenItsHourIsUp) {
  InboxRun run;
  auto now = std::chrono::steady_clock::now();
  auto parts = run.parts(true, true);
  parts.now = [&now] { return now; };
  LanOfferInbox inbox(std::move(parts));
  const auto big = run.dir / "big.bin";
  test::write_file(big, std::string(20 * 1024, 'p'));
  auto broken = chunked_offer_state_new("big.bin", "application/octet-stream", "A", 20 * 1024);
  ASSERT_TRUE(broken.ok());
  broken->chunk_size = 1024;
  ASSERT_TRUE(run.offer_attempt(inbox, *broken, big, 4 + 600 + 3 * (4 + 1024 + 16) + 10).ok());
  const std::string id = broken->transfer_id;
  EXPECT_EQ(inbox.waiting_for_sender(id), std::chrono::milliseconds(3'600'000));
  now += std::chrono::minutes(59);
  EXPECT_EQ(inbox.waiting_for_sender(id), std::chrono::milliseconds(60'000));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.dir / "spool"), {}), 1);
  now += std::chrono::minutes(1);
  EXPECT_EQ(inbox.waiting_for_sender(id), std::nullopt);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.dir / "spool"), {}), 0);
  EXPECT_EQ(inbox.waiting_for_sender("never-seen"), std::nullopt);
}

// A sender that saw its link break comes again while this side's read of the first receipt still
// hangs: when that one then breaks, its end is not the transfer's. Nothing is parked nor reported
// for it, the receipt under way is not due for its sender (however it is asked), and it ends whole
// with its own progress.
TEST(LanOfferInbox, AReceiptThatBreaksWhileAnotherOfItRunsLeavesThatOneAlone) {
  InboxRun run;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> heard;
  bool first_ended = false;
  int starts = 0;
  auto parts = run.parts(true, true);
  const auto note = [&](std::string event) {
    std::lock_guard g(m);
    heard.push_back(std::move(event));
    cv.notify_all();
  };
  parts.on_start = [&](const LanOfferSummary&) {
    std::lock_guard g(m);
    ++starts;
    heard.emplace_back("start");
    cv.notify_all();
  };
  parts.on_progress = [&](std::string_view, std::uint64_t done, std::uint64_t) {
    std::unique_lock g(m);
    heard.push_back("progress " + std::to_string(done));
    cv.notify_all();
    // The second receipt runs on until the first has ended.
    if (starts == 2) cv.wait(g, [&] { return first_ended; });
  };
  parts.on_parked = [&](std::string_view, std::string_view) { note("parked"); };
  parts.on_error = [&](std::string_view, std::string_view) { note("error"); };
  parts.on_received = [&](std::string_view, std::uint64_t size) { note("received " + std::to_string(size)); };
  LanOfferInbox inbox(std::move(parts));
  const auto big = run.dir / "big.bin";
  test::write_file(big, std::string(20 * 1024, 'p'));
  auto first = chunked_offer_state_new("big.bin", "application/octet-stream", "A", 20 * 1024);
  ASSERT_TRUE(first.ok());
  first->chunk_size = 1024;
  ChunkedOfferState again = *first;
  const std::string id = first->transfer_id;
  const auto heard_has = [&](const std::string& event) {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(20),
                       [&] { return std::find(heard.begin(), heard.end(), event) != heard.end(); });
  };

  std::promise<void> cut;
  std::thread stalled([&] {
    (void)run.offer_attempt(inbox, *first, big, 4 + 600 + 3 * (4 + 1024 + 16) + 10, cut.get_future().share());
  });
  ASSERT_TRUE(heard_has("progress 3072"));
  std::thread second([&] { EXPECT_TRUE(run.offer_attempt(inbox, again, big).ok()); });
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return starts == 2 && heard.back() != "start"; }));
  }
  EXPECT_EQ(inbox.waiting_for_sender(id), std::chrono::milliseconds(3'600'000));
  cut.set_value();
  stalled.join();
  EXPECT_EQ(inbox.waiting_for_sender(id), std::chrono::milliseconds(3'600'000));
  EXPECT_NE(run.lines.back().find("while another receipt of it runs"), std::string::npos) << run.lines.back();
  {
    std::lock_guard g(m);
    first_ended = true;
    cv.notify_all();
  }
  second.join();
  std::lock_guard g(m);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "parked"), 0) << ::testing::PrintToString(heard);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "error"), 0) << ::testing::PrintToString(heard);
  EXPECT_EQ(heard.back(), "received 20480");
  const auto taken = inbox.take_pending();
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_EQ(inbox.waiting_for_sender(id), std::nullopt);
  // The first one's part went: only the whole file's spool is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.dir / "spool"), {}), 1);
}

// The sender continues a part that waited for it: from the moment its offer is read, before the
// receipt takes the part up and runs, the part is not "no longer held".
TEST(LanOfferInbox, APartTheSenderContinuesIsHeldThroughoutItsTakingUp) {
  InboxRun run;
  LanOfferInbox inbox(run.parts(true, true));
  const auto big = run.dir / "big.bin";
  test::write_file(big, std::string(20 * 1024, 'p'));
  auto broken = chunked_offer_state_new("big.bin", "application/octet-stream", "A", 20 * 1024);
  ASSERT_TRUE(broken.ok());
  broken->chunk_size = 1024;
  const std::string id = broken->transfer_id;
  ASSERT_TRUE(run.offer_attempt(inbox, *broken, big, 4 + 600 + 3 * (4 + 1024 + 16) + 10).ok());
  ASSERT_NE(inbox.waiting_for_sender(id), std::nullopt);

  // The receipt's first answer (what it holds) waits: the part is out of the parked ones by then.
  std::promise<void> held, go;
  std::thread resumed([&] {
    EXPECT_TRUE(run.offer_attempt(inbox, *broken, big, SIZE_MAX, {},
                                  [&](ByteStream& inner) {
                                    return std::make_unique<HeldFirstWrite>(inner, held, go.get_future().share());
                                  })
                    .ok());
  });
  held.get_future().wait();
  EXPECT_NE(inbox.waiting_for_sender(id), std::nullopt);
  go.set_value();
  resumed.join();
  ASSERT_EQ(inbox.take_pending().size(), 1u);
  EXPECT_EQ(inbox.waiting_for_sender(id), std::nullopt);
}

// The queue of offers waiting for the desktop takes sixteen; the seventeenth is refused after its
// header, before any byte of it is taken, and its sender is told why (and may try again). A place
// beyond the inbox is asked of its owner too.
TEST(LanOfferInbox, AnOfferWithNoRoomIsRefusedToItsSenderBeforeItsBytes) {
  InboxRun run;
  LanOfferInbox inbox(run.parts(true, false));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(run.offer(inbox, "offer " + std::to_string(i)).ok()) << i;
  Status told = Error("not sent");
  {
    const auto file = run.dir / "late.txt";
    test::write_file(file, "the seventeenth");
    auto state = chunked_offer_state_new("late.txt", "text/plain", "A", 15);
    auto pair = platform::linux_stream_pair();
    for (auto* s : {pair->first.get(), pair->second.get()})
      (void)s->set_timeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    lan::Session out(*pair->first, {"dev-b", "B", 11, std::nullopt}, std::nullopt);
    lan::Session in(*pair->second, {"dev-a", "A", 11, std::nullopt}, std::nullopt);
    std::thread sender([&] { told = lan_offer_send_chunked(out, crypto::key_view(kInboxKey), 11, *state, file, {}); });
    EXPECT_FALSE(inbox.serve(in).ok());
    pair->second->shutdown();
    sender.join();
    EXPECT_EQ(state->sent, 0u);
  }
  ASSERT_FALSE(told.ok());
  EXPECT_EQ(told.error().message(), kInboxFullText);
  EXPECT_EQ(run.lines.back(), "lan: incoming file offer dropped: queue full (from dev-a)");
  const auto got = inbox.take_pending();
  ASSERT_EQ(got.size(), kPendingOffersMax);
  EXPECT_EQ(std::get<Bytes>(got.back().body), to_bytes("offer 15"));
  ASSERT_TRUE(run.offer(inbox, "after the desktop took them").ok());
  EXPECT_EQ(inbox.take_pending().size(), 1u);

  // The owner's place: asked by the header (the spooled offer's chunk size with it), held for as
  // long as the receipt runs, and handed back once it has ended.
  std::vector<OfferPlace> asked;
  std::vector<std::uint64_t> handed_back;
  auto parts = run.parts(true, true);
  parts.place = [&](const OfferPlace& offer) -> std::uint64_t {
    asked.push_back(offer);
    return asked.size() == 1 ? 7 : 0;
  };
  parts.unplace = [&](std::uint64_t ticket) { handed_back.push_back(ticket); };
  LanOfferInbox owned(std::move(parts));
  ASSERT_TRUE(run.offer(owned, "first").ok());
  EXPECT_FALSE(run.offer(owned, "second").ok());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].size, 6u);
  EXPECT_TRUE(asked[1].spooled);
  EXPECT_EQ(asked[1].chunk_size, kOfferChunkSize);
  EXPECT_EQ(handed_back, std::vector<std::uint64_t>{7});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.dir / "spool"), {}), 1);  // only "first"
  EXPECT_EQ(owned.take_pending().size(), 1u);
}

}  // namespace
}  // namespace kst::filesend
