#include "desktop/filesend/lan_send.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "desktop/filesend/lan_offer_save.hpp"
#include "tests/desktop/filesend/lan_send_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kf = ::kst::filesend;
using test_support::kMemberId;
using test_support::PipeMesh;

const crypto::Key32 kSendKey{Bytes(32, 0x3C)};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

void resumed_send_arrives_whole(std::uint32_t version);

struct LanSendRun {
  test::TempDir dir;
  std::shared_ptr<kf::LanOfferInbox> inbox;
  std::shared_ptr<PipeMesh> mesh;
  LanSendParts parts;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::vector<std::string> lines;

  explicit LanSendRun(std::uint32_t version) {
    kf::LanOfferInbox::Parts p;
    p.session_key = [] { return std::optional<crypto::Key32>(kSendKey); };
    p.spool_folder = dir / "spool";
    p.log = [](std::string_view) {};
    inbox = std::make_shared<kf::LanOfferInbox>(std::move(p));
    mesh = std::make_shared<PipeMesh>(inbox, version);
    parts.runtime = [m = mesh]() -> std::shared_ptr<sync::LanRuntime> { return m; };
    parts.session_key = [] { return std::optional<crypto::Key32>(kSendKey); };
    parts.from_name = [] { return std::string("Desk"); };
    parts.retry_pause = std::chrono::milliseconds(10);
    parts.threads = &platform::linux_thread_launcher();
    parts.log = [this](std::string_view line) { lines.emplace_back(line); };
  }

  std::filesystem::path source(const std::string& content) {
    const auto path = dir / "report.pdf";
    test::write_file(path, content);
    return path;
  }

  // The one offer the receiver queued, saved, read back.
  std::string received() {
    mesh->join();
    auto pending = inbox->take_pending();
    if (pending.size() != 1) return "<" + std::to_string(pending.size()) + " offers>";
    auto saved = save_lan_offer_file(dir / "saved", pending[0].name, pending[0]);
    return saved.ok() ? test::read_file(*saved) : saved.error().message();
  }
};

TEST(LanSend, AFileReachesTheMemberAndABrokenLinkContinuesFromTheConfirmedChunks) {
  // From protocol 22 the file's digest, read on a thread of its own, follows the last chunk and the
  // save checks it.
  for (const std::uint32_t version : {kf::kResumableOfferProtocol, kf::kDigestOfferProtocol}) {
    SCOPED_TRACE(version);
    resumed_send_arrives_whole(version);
  }
}

void resumed_send_arrives_whole(std::uint32_t version) {
  LanSendRun run(version);
  const std::string content = pattern(5 * kf::kOfferChunkSize + 1234);
  const auto path = run.source(content);
  bool broke = false;
  auto sink = [&](std::uint64_t done, std::uint64_t total) {
    run.progress.emplace_back(done, total);
    // The link drops once two chunks are through, and the device answers no dial for a while
    // (more than the fruitless attempts a send makes of a device that answers).
    if (!broke && done >= 2 * kf::kOfferChunkSize) {
      broke = true;
      run.mesh->absent_dials = 5;
      run.mesh->last_link->stream().shutdown();
    }
  };
  const StopToken cancel;
  auto sent = lan_send_file(run.parts, kMemberId, path, sink, cancel);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(sent->attempts, 2u);
  EXPECT_EQ(sent->size, content.size());
  EXPECT_FALSE(sent->transfer_id.empty());
  EXPECT_EQ(run.received(), content);
  // The second attempt starts where the receiver's parked chunks end, never at zero.
  std::uint64_t lowest_after_break = content.size();
  bool after = false;
  for (const auto& [done, total] : run.progress) {
    EXPECT_EQ(total, content.size());
    if (after) lowest_after_break = std::min(lowest_after_break, done);
    if (done >= 2 * kf::kOfferChunkSize) after = true;
  }
  EXPECT_GE(lowest_after_break, kf::kOfferChunkSize);
  EXPECT_EQ(run.progress.back().first, content.size());
  // The log says where the first attempt broke and where the second went on.
  ASSERT_EQ(run.lines.size(), 2u);
  const std::string broken = "lan: file send to " + std::string(kMemberId) + " at ";
  EXPECT_EQ(run.lines[0].rfind(broken, 0), 0u) << run.lines[0];
  EXPECT_NE(run.lines[0].find(" chunk(s) confirmed: "), std::string::npos) << run.lines[0];
  EXPECT_TRUE(run.lines[1].starts_with("lan: resumed at chunk ")) << run.lines[1];
  EXPECT_TRUE(run.lines[1].ends_with(" of 6 to " + std::string(kMemberId))) << run.lines[1];
}

// A launcher that has no threads to give: the digest is then read after the last chunk, on the
// send's own thread, which makes what it reads certain.
struct NoThreads final : platform::ThreadLauncher {
  Result<std::unique_ptr<platform::ThreadHandle>> start(const platform::ThreadSpec&, std::function<void()>) override {
    return Error("no threads here");
  }
};

// The source is rewritten in place at the same size while the link is down between two attempts.
// With a new last-write time the send ends at the next attempt and the receiver is left nothing;
// with the old time put back (nothing the sender can see) the receiver's chunks are old ones
// followed by new ones, and the sender's digest keeps that mixture from being saved.
TEST(LanSend, ASourceRewrittenBetweenAttemptsNeverArrivesMixed) {
  struct Case {
    std::uint32_t version;
    bool keep_time;
    std::string want_send, want_received;
  };
  const std::string changed = "the source file changed while it was being sent";
  const std::string mismatch = "the received file does not match the digest its sender sent";
  const std::vector<Case> cases = {
      {kf::kResumableOfferProtocol, false, changed, "<0 offers>"},
      {kf::kDigestOfferProtocol, false, changed, "<0 offers>"},
      {kf::kDigestOfferProtocol, true, "", mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.keep_time ? " time kept" : " time moved"));
    LanSendRun run(c.version);
    NoThreads no_threads;
    run.parts.threads = &no_threads;
    const std::string before = pattern(5 * kf::kOfferChunkSize), after(before.size(), 'N');
    const auto path = run.source(before);
    const auto written = std::filesystem::last_write_time(path);
    bool broke = false;
    auto sink = [&](std::uint64_t done, std::uint64_t) {
      if (broke || done < 2 * kf::kOfferChunkSize) return;
      broke = true;
      test::write_file(path, after);
      std::filesystem::last_write_time(path, c.keep_time ? written : written + std::chrono::seconds(2));
      run.mesh->last_link->stream().shutdown();
    };
    const StopToken cancel;
    auto sent = lan_send_file(run.parts, kMemberId, path, sink, cancel);
    const std::string said = sent.ok() ? std::string() : sent.error().message();
    if (c.want_send.empty())
      EXPECT_TRUE(sent.ok()) << said;
    else
      EXPECT_NE(said.find(c.want_send), std::string::npos) << said;
    const std::string received = run.received();
    EXPECT_NE(received.find(c.want_received), std::string::npos) << received;
  }
}

TEST(LanSend, ACancelledSendIsWithdrawnAndTheReceiverKeepsNothingOfIt) {
  LanSendRun run(kf::kResumableOfferProtocol);
  const auto path = run.source(pattern(5 * kf::kOfferChunkSize));
  StopToken cancel;
  // The user cancels once two chunks are through; the link goes with it, the receiver parks them.
  auto sink = [&](std::uint64_t done, std::uint64_t) {
    if (done < 2 * kf::kOfferChunkSize || cancel.stop_requested()) return;
    cancel.request_stop();
    run.mesh->last_link->stream().shutdown();
  };
  const std::string id = "0f0e0d0c0b0a09080706050403020100";
  auto sent = lan_send_file(run.parts, kMemberId, path, id, sink, cancel);
  ASSERT_FALSE(sent.ok());
  run.mesh->join();
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(run.dir / "spool"), {}), 1);

  // Told under the id the send used: the receiver drops the parked chunks, spool file and all.
  auto told = lan_withdraw_offer(run.parts, kMemberId, id);
  run.mesh->join();
  ASSERT_TRUE(told.ok()) << told.error().message();
  EXPECT_TRUE(*told);
  EXPECT_TRUE(std::filesystem::is_empty(run.dir / "spool"));
  told = lan_withdraw_offer(run.parts, kMemberId, id);
  run.mesh->join();
  ASSERT_TRUE(told.ok());
  EXPECT_FALSE(*told);
}

TEST(LanSend, AbsentMemberCancelAndOlderReceivers) {
  {
    LanSendRun run(kf::kResumableOfferProtocol);
    run.mesh->member_absent = true;
    const StopToken cancel;
    auto sent = lan_send_file(run.parts, kMemberId, run.source("x"), {}, cancel);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(as_core_error(sent.error())->code, CoreErrorCode::kPeerNotAvailable);
    run.parts.runtime = [] { return std::shared_ptr<sync::LanRuntime>(); };
    sent = lan_send_file(run.parts, kMemberId, run.source("x"), {}, cancel);
    EXPECT_EQ(as_core_error(sent.error())->code, CoreErrorCode::kPeerNotAvailable);
  }
  {
    LanSendRun run(kf::kResumableOfferProtocol);
    StopToken cancel;
    auto sink = [&](std::uint64_t done, std::uint64_t) {
      if (done >= kf::kOfferChunkSize) cancel.request_stop();
    };
    auto sent = lan_send_file(run.parts, kMemberId, run.source(pattern(3 * kf::kOfferChunkSize)), sink, cancel);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(as_core_error(sent.error())->code, CoreErrorCode::kCancelled);
    EXPECT_EQ(run.mesh->dials, 1);
  }
  {
    // Before chunked offers a device takes whole files of up to 52,428,800 bytes.
    LanSendRun run(kf::kChunkedOfferProtocol - 1);
    const StopToken cancel;
    auto sent = lan_send_file(run.parts, kMemberId, run.source("whole"), {}, cancel);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_EQ(run.received(), "whole");
    const auto big = run.dir / "big.bin";
    test::write_file(big, "");
    std::filesystem::resize_file(big, kf::kWholeOfferMax + 1);
    sent = lan_send_file(run.parts, kMemberId, big, {}, cancel);
    ASSERT_FALSE(sent.ok());
    const CoreError* e = as_core_error(sent.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, CoreErrorCode::kTooLarge);
    EXPECT_EQ(e->num, kf::kWholeOfferMax + 1);
    EXPECT_EQ(e->num2, kf::kWholeOfferMax);
  }
}

// The pause between attempts after a broken link waits on the cancel: a cancel ends an hour's pause
// at once and the send says it was cancelled.
TEST(LanSend, ACancelEndsThePauseBetweenAttempts) {
  LanSendRun run(kf::kResumableOfferProtocol);
  run.parts.retry_pause = std::chrono::hours(1);
  const auto path = run.source(pattern(5 * kf::kOfferChunkSize));
  std::atomic<bool> broke{false};
  auto sink = [&](std::uint64_t done, std::uint64_t) {
    if (broke || done < 2 * kf::kOfferChunkSize) return;
    broke = true;
    run.mesh->last_link->stream().shutdown();
  };
  StopToken cancel;
  std::thread canceller([&] {
    while (!broke) std::this_thread::yield();
    cancel.request_stop();
  });
  auto sent = lan_send_file(run.parts, kMemberId, path, sink, cancel);
  broke = true;  // a send that never broke lets the canceller end too
  canceller.join();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(as_core_error(sent.error())->code, CoreErrorCode::kCancelled);
}

// A cancel reaches a send blocked on a device that went silent: the send ends as cancelled long
// before the link's time-out, and the other end sees the connection closed.
TEST(LanSend, ACancelEndsASendBlockedOnADeadLinkAtOnce) {
  LanSendRun run(kf::kResumableOfferProtocol);
  run.mesh->member_dead = true;
  const auto path = run.source(pattern(8 * kf::kOfferChunkSize));
  StopToken cancel;
  std::promise<Result<LanSendOutcome>> result;
  auto outcome = result.get_future();
  std::thread sender([&] { result.set_value(lan_send_file(run.parts, kMemberId, path, {}, cancel)); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!run.mesh->dead_dialled && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(run.mesh->dead_dialled.load()) << "the send never dialled";
  // Once the request and the offer's header are here, the sender waits for the answer of how much
  // the member holds, with no look at the flag before it.
  kst::lan::Session far(*run.mesh->dead_end, {"0a000000", "Desk", kf::kResumableOfferProtocol, std::nullopt},
                        std::nullopt);
  ASSERT_TRUE(lan_read_op_frame(far).ok());
  ASSERT_TRUE(kf::lan_offer_read_header(far).ok());
  cancel.request_stop();
  const bool ended = outcome.wait_until(give_up) == std::future_status::ready;
  if (!ended) run.mesh->last_link->stream().shutdown();  // lets the old behaviour's thread end
  sender.join();
  ASSERT_TRUE(ended) << "the cancel waited for the link's time-out";
  auto sent = outcome.get();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(as_core_error(sent.error())->code, CoreErrorCode::kCancelled);
  EXPECT_EQ(run.mesh->dials, 1);
  std::array<std::uint8_t, 16> rest{};
  auto n = run.mesh->dead_end->read_some(rest);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 0u) << "the far end reads the end of the stream";
}

TEST(LanSend, BytesGoAsOneWholeOffer) {
  LanSendRun run(kf::kResumableOfferProtocol);
  auto sent = lan_send_bytes(run.parts, kMemberId, "note.txt", "text/plain", as_bytes(std::string_view("hello")));
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(run.received(), "hello");
  const Bytes over(kf::kWholeOfferMax + 1, 0);
  EXPECT_EQ(as_core_error(lan_send_bytes(run.parts, kMemberId, "x", "y", over).error())->code,
            CoreErrorCode::kTooLarge);
}

}  // namespace
}  // namespace kst::desktop::filesend
