#include "core/filesend/lan_offer_inbox.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tcp.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

const crypto::Key32 kInboxKey{Bytes(32, 0x77)};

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
    auto pair = platform::linux_stream_pair();
    for (auto* s : {pair->first.get(), pair->second.get()})
      (void)s->set_timeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    lan::Session out(*pair->first, {"dev-b", "B", 11, std::nullopt}, std::nullopt);
    lan::Session in(*pair->second, {"dev-a", "A", 11, std::nullopt}, std::nullopt);
    const auto file = dir / "f.txt";
    test::write_file(file, content);
    auto state = chunked_offer_state_new("f.txt", "text/plain", "A", content.size());
    if (id) *id = state->transfer_id;
    std::thread sender([&] {
      (void)lan_offer_send_chunked(out, crypto::key_view(kInboxKey), 11, *state, file, {});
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

TEST(LanOfferInbox, TheSendingDeviceWithdrawsAnOfferNotYetTakenAndOnlyIt) {
  InboxRun run;
  auto parts = run.parts(true, true);
  std::vector<std::string> withdrawn, received;
  parts.on_withdrawn = [&](std::string_view id, std::string_view peer) {
    withdrawn.push_back(std::string(id) + " " + std::string(peer));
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

}  // namespace
}  // namespace kst::filesend
