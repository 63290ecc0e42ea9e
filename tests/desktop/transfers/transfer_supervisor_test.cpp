// The supervisor against a memory driver and a manual clock: sends that wait for their device and
// never leave the outbox before an outcome is recorded, the retry schedule and giving up, the
// start-up reconciliation of rows, resume files and outbox entries, and retry-now requests.

#include "desktop/transfers/transfer_supervisor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/base/log.hpp"
#include "core/sqlite/connection.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/transfer_driver_memory.hpp"

namespace kst::desktop::transfers {
namespace {

namespace fsend = ::kst::filesend;
using test::MemoryTransferDriver;

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    test::write_file(dir / "report.pdf", std::string(1000, 'r'));
    driver.devices = {{"dev-b", "Laptop B"}};
    crypto::Key32 key;
    std::fill(std::begin(key.bytes), std::end(key.bytes), std::uint8_t{7});
    store = std::move(fsend::resume_store_open(dir / "state", crypto::key_view(key))).value();
  }

  SupervisorParts parts() {
    return {&book, &outbox, &driver, [this] { return std::optional<fsend::ResumeStore>(store); },
            [this](std::string_view l) { lines.emplace_back(l); }};
  }

  DeviceOutboxEntry queue(std::string id, std::uint64_t at = 10'000'000) {
    DeviceOutboxEntry e{std::move(id), "dev-b", "Laptop B", (dir / "report.pdf").string(), at, 0};
    EXPECT_TRUE(outbox.write(e).ok());
    return e;
  }

  std::string status(std::string_view id) {
    auto t = book.find(id);
    return t ? t->status : "(none)";
  }
  bool queued(std::string_view id) { return outbox.read(id).value().has_value(); }
  void advance_s(int s) { clock.advance(std::chrono::seconds(s)); }

  test::TempDir dir;
  ManualClock clock{10'000'000};
  std::vector<std::string> lines;
  TransferBook book{dir / "transfers.db", clock, nullptr};
  DeviceOutbox outbox{dir / "state"};
  MemoryTransferDriver driver;
  fsend::ResumeStore store;
};

TEST_F(SupervisorTest, AQueuedSendGoesAndLeavesTheOutboxOnlyWithItsOutcome) {
  queue("s1");
  TransferSupervisor sup(parts());
  sup.start_up();
  EXPECT_EQ(status("s1"), "queued");
  sup.pass();
  ASSERT_EQ(driver.sends().size(), 1u);
  EXPECT_EQ(driver.sends()[0].device_id, "dev-b");
  const auto done = book.find("s1");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, "complete");
  EXPECT_EQ(done->bytes, 1000u);
  EXPECT_EQ(done->peer, "Laptop B");
  EXPECT_EQ(done->filename, "report.pdf");
  EXPECT_EQ(done->transport, "lan");
  EXPECT_FALSE(queued("s1"));
}

// A device away is tried once an outbox pass, once for all its files (the second waits without a
// try of its own), and at once when the mesh hears from it after the failed try.
TEST_F(SupervisorTest, ASendToADeviceThatIsAwayWaitsAndGoesWhenItReturns) {
  queue("s1");
  queue("s2", 10'000'001);
  driver.script = {{SendEnd::kAway, "", 0}, {SendEnd::kAway, "", 0}, {SendEnd::kAway, "", 0}};
  TransferSupervisor sup(parts());
  sup.start_up();
  sup.pass();
  EXPECT_EQ(status("s1"), "queued");
  EXPECT_TRUE(queued("s1"));
  EXPECT_EQ(outbox.read("s1").value()->attempts, 1u);
  EXPECT_EQ(driver.sends().size(), 1u);
  advance_s(3);
  sup.pass();  // the outbox is tried every 30 s, not at every tick
  EXPECT_EQ(driver.sends().size(), 1u);
  advance_s(27);
  sup.pass();
  EXPECT_EQ(driver.sends().size(), 2u);
  EXPECT_EQ(status("s1"), "queued");
  // Heard from before the failed try (or within its second) is no news; after it, it is.
  driver.heard_secs = {{"dev-b", 1}};
  advance_s(1);
  sup.pass();
  EXPECT_EQ(driver.sends().size(), 2u);
  driver.heard_secs = {{"dev-b", 0}};
  advance_s(2);
  sup.pass();
  EXPECT_EQ(driver.sends().size(), 3u);
  driver.heard_secs = {{"dev-b", 3}};
  advance_s(3);
  sup.pass();  // the same contact, older now: no news
  EXPECT_EQ(driver.sends().size(), 3u);
  driver.heard_secs = {{"dev-b", 0}};
  advance_s(3);
  sup.pass();
  EXPECT_EQ(status("s1"), "complete");
  EXPECT_EQ(status("s2"), "complete");
  EXPECT_FALSE(queued("s1"));
}

TEST_F(SupervisorTest, EndsThatAreFinalTakeTheEntryOut) {
  struct Case {
    SendEnd end;
    std::string status;
    std::optional<std::string> error;
  };
  for (const Case& c :
       {Case{SendEnd::kDeclined, "declined", std::nullopt}, Case{SendEnd::kFailed, "error", std::string("disk full")},
        Case{SendEnd::kCanceled, "canceled", std::nullopt}}) {
    const std::string id = "e" + c.status;
    queue(id);
    driver.script = {{c.end, c.error.value_or(""), 0}};
    TransferSupervisor sup(parts());
    sup.pass();
    EXPECT_EQ(status(id), c.status);
    EXPECT_EQ(book.find(id)->error, c.error) << c.status;
    EXPECT_FALSE(queued(id)) << c.status;
  }
}

TEST_F(SupervisorTest, ACancelDuringTheSendWinsOverAnInterruption) {
  queue("c1");
  driver.on_send = [&](const DeviceSend& s, const SendHooks& hooks) {
    book.raise_cancel(s.transfer_id);
    EXPECT_TRUE(hooks.cancel->stop_requested());
    return SendResult{SendEnd::kInterrupted, "link lost", 0};
  };
  TransferSupervisor sup(parts());
  sup.pass();
  EXPECT_EQ(status("c1"), "canceled");
  EXPECT_FALSE(queued("c1"));
  // The device is told, so that it drops what it holds of the send.
  EXPECT_EQ(driver.withdrawn(), std::vector<std::string>{"c1"});
}

// A cancel that races the last chunk: the device already holds the whole file, so the finished
// send wins and both sides agree on it. The row reads complete, nothing is withdrawn and the
// entry is gone from the outbox.
TEST_F(SupervisorTest, ACancelThatRacesTheLastChunkLeavesTheFinishedSend) {
  queue("c2");
  driver.on_send = [&](const DeviceSend& s, const SendHooks&) {
    book.raise_cancel(s.transfer_id);
    return SendResult{SendEnd::kComplete, "", 1000};
  };
  TransferSupervisor sup(parts());
  sup.pass();
  EXPECT_EQ(status("c2"), "complete");
  EXPECT_FALSE(queued("c2"));
  EXPECT_TRUE(driver.withdrawn().empty());
}

TEST_F(SupervisorTest, AnInterruptedSendIsRetriedOnTheScheduleThenGivenUp) {
  queue("i1");
  driver.script.assign(6, {SendEnd::kInterrupted, "link lost", 0});
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  TransferSupervisor sup(parts());
  sup.pass();
  EXPECT_EQ(status("i1"), "interrupted");
  EXPECT_TRUE(queued("i1"));
  // 30 s to the first retry, then 60, 120, 300 and 300 s after each failure.
  int sent = 1;
  for (int wait : {30, 60, 120, 300, 300}) {
    advance_s(wait - 3);
    sup.pass();
    EXPECT_EQ(static_cast<int>(driver.sends().size()), sent) << wait;
    advance_s(3);
    sup.pass();
    EXPECT_EQ(static_cast<int>(driver.sends().size()), ++sent) << wait;
  }
  EXPECT_EQ(status("i1"), "error");
  EXPECT_EQ(book.find("i1")->error, std::string(kGaveUp));
  EXPECT_FALSE(queued("i1"));
  // The device, which may hold part of it waiting for the rest, hears that none comes.
  sup.pass();
  EXPECT_EQ(driver.withdrawn(), std::vector<std::string>{"i1"});
  (void)set_log_sink(previous);
  std::vector<std::string> retried;
  for (const auto& e : log->entries())
    if (e.level == LogLevel::kDebug && e.text.starts_with("filesend: transfer will be retried"))
      retried.push_back(e.text);
  EXPECT_EQ(retried, (std::vector<std::string>{"filesend: transfer will be retried in 60 s (attempt 1)",
                                               "filesend: transfer will be retried in 120 s (attempt 2)",
                                               "filesend: transfer will be retried in 300 s (attempt 3)",
                                               "filesend: transfer will be retried in 300 s (attempt 4)"}));
}

// A LAN receipt broken off waits for its sender while this device holds its part: the supervisor
// neither resumes it nor gives up on it, and the list's Cancel still finds it going. Once the part
// is no longer held (its hour is up) the row ends, saying so. An internet receive interrupted
// beside it is retried as ever.
TEST_F(SupervisorTest, AParkedLanReceiptWaitsForItsSenderUntilItsPartIsNoLongerHeld) {
  FilesendTransfer lan{"p1", "receive", "Laptop B", "big.iso", "interrupted", "link lost", 10'000'000, 0, "lan"};
  FilesendTransfer relay = lan;
  relay.transfer_id = "r1";
  relay.transport = "relay";
  book.upsert(lan);
  book.upsert(relay);
  const std::int64_t parked_at = clock.wall_ms();
  SupervisorParts p = parts();
  std::vector<std::string> asked;
  p.receipt_wait_left_ms = [&](std::string_view id) -> std::optional<std::int64_t> {
    asked.emplace_back(id);
    const std::int64_t left = 3'600'000 - (clock.wall_ms() - parked_at);
    return left > 0 ? std::optional<std::int64_t>(left) : std::nullopt;
  };
  TransferSupervisor sup(std::move(p));
  for (int s = 0; s < 30 * 60; s += 30) {
    sup.pass();
    advance_s(30);
  }
  const auto resumed = driver.resumes();
  EXPECT_EQ(std::count(resumed.begin(), resumed.end(), "p1"), 0);
  EXPECT_GT(std::count(resumed.begin(), resumed.end(), "r1"), 0);
  EXPECT_EQ(status("p1"), "interrupted");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "r1"), 0);
  EXPECT_EQ(status("r1"), "error");
  // The internet receive given up tells its sender, which would otherwise resume it into nothing.
  EXPECT_EQ(driver.told_cancelled(), std::vector<std::string>{"r1"});
  clock.advance(std::chrono::minutes(30));
  sup.pass();
  EXPECT_EQ(status("p1"), "error");
  EXPECT_EQ(book.find("p1")->error, std::string(kSenderDidNotContinue));
}

TEST_F(SupervisorTest, AnInterruptedSendWhoseDeviceWentAwayWaitsAgainAsQueued) {
  queue("w1");
  driver.script = {{SendEnd::kInterrupted, "link lost", 0}, {SendEnd::kAway, "", 0}};
  TransferSupervisor sup(parts());
  sup.pass();
  advance_s(30);
  sup.pass();
  EXPECT_EQ(status("w1"), "queued");
  EXPECT_TRUE(queued("w1"));
  advance_s(30);
  sup.pass();
  EXPECT_EQ(status("w1"), "complete");
}

TEST_F(SupervisorTest, StartUpReconcilesRowsResumeFilesAndTheOutbox) {
  auto row = [&](std::string id, std::string_view st) {
    FilesendTransfer t;
    t.transfer_id = std::move(id);
    t.direction = "receive";
    t.peer = "Desk";
    t.status = std::string(st);
    t.updated_at = 5;
    ASSERT_TRUE(book.store()->write(t).ok());
  };
  row("phantom", state::kReceiving);
  row("waiting", state::kReceiving);  // whole here, kept for the user's Save across the restart
  row("broken", state::kReceiving);
  row("done", state::kComplete);
  row("outboxed", state::kSending);
  row("resumable", state::kSending);
  queue("outboxed");
  fsend::SenderResume send;
  send.transfer_id = "resumable";
  send.file_path = "/home/u/big.iso";
  send.to_email = "a@example.org";
  ASSERT_TRUE(fsend::sender_resume_save(store, send).ok());
  fsend::ReceiverResume recv;
  recv.transfer_id = "done";
  recv.temp_path = (dir / "partial").string();
  ASSERT_TRUE(fsend::receiver_resume_save(store, recv).ok());
  test::write_file(dir / "state" / "broken.recv.enc", "not a sealed record");

  SupervisorParts p = parts();
  p.waiting_receipts = [] { return std::vector<std::string>{"waiting"}; };
  TransferSupervisor sup(std::move(p));
  sup.start_up();
  EXPECT_EQ(status("phantom"), "error");
  EXPECT_EQ(book.find("phantom")->error, std::string(kInterruptedByRestart));
  EXPECT_EQ(status("waiting"), "receiving");
  // A resume record that does not load backs nothing.
  EXPECT_EQ(status("broken"), "error");
  EXPECT_EQ(book.find("broken")->error, std::string(kInterruptedByRestart));
  EXPECT_FALSE(std::filesystem::exists(dir / "state" / "broken.recv.enc"));
  EXPECT_EQ(status("done"), "complete");
  EXPECT_FALSE(std::filesystem::exists(dir / "state" / "done.recv.enc"));
  EXPECT_EQ(status("outboxed"), "queued");
  const auto resumed = book.find("resumable");
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->status, "interrupted");
  EXPECT_EQ(resumed->transport, "relay");
  EXPECT_EQ(resumed->filename, "big.iso");
  EXPECT_EQ(resumed->peer, "a@example.org");
  EXPECT_EQ(book.store()->get("phantom").value()->state, "error");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "transfers_store: downgrading phantom active row phantom (no resume/outbox backing it after "
                      "restart)"),
            lines.end());

  // The internet transfer is the driver's to resume, 30 s after it is first seen interrupted.
  driver.resume_script = {std::nullopt};
  sup.pass();
  EXPECT_TRUE(driver.resumes().empty());
  advance_s(30);
  sup.pass();
  EXPECT_EQ(driver.resumes(), std::vector<std::string>{"resumable"});
}

// Each row keeps the route it took across a restart, so a LAN receipt does not come back as an
// internet one (whose cancel would go through the server). A file written before the route was
// kept opens, its rows reading with no route, and takes routes from then on.
TEST_F(SupervisorTest, TheRouteOfEachRowComesBackAfterARestartAndOldFilesStillOpen) {
  const auto db = dir / "old" / "transfers.db";
  std::filesystem::create_directories(db.parent_path());
  {
    auto old = sqlite::Connection::open(db);
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->exec("CREATE TABLE transfers (transfer_id TEXT PRIMARY KEY, direction TEXT NOT NULL, peer TEXT "
                          "NOT NULL, file_name TEXT, saved_path TEXT, total_bytes INTEGER NOT NULL DEFAULT 0, "
                          "done_bytes INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL, created_ms INTEGER NOT NULL, "
                          "updated_ms INTEGER NOT NULL);"
                          "INSERT INTO transfers VALUES ('before', 'receive', 'Desk', 'a.txt', NULL, 3, 3, "
                          "'complete', 1, 1);")
                    .ok());
  }
  {
    TransferBook before{db, clock, nullptr};
    for (const char* route : {"lan", "relay", "direct"}) {
      FilesendTransfer t{route, "receive", "Laptop B", "big.iso", "complete", std::nullopt, 5, 10, route};
      before.upsert(t);
    }
  }
  TransferBook after{db, clock, nullptr};
  TransferSupervisor sup({&after, &outbox, &driver, [this] { return std::optional<fsend::ResumeStore>(store); },
                          [this](std::string_view l) { lines.emplace_back(l); }});
  sup.start_up();
  for (const char* route : {"lan", "relay", "direct"}) {
    const auto t = after.find(route);
    ASSERT_TRUE(t.has_value()) << route;
    EXPECT_EQ(t->transport, route);
  }
  ASSERT_TRUE(after.find("before").has_value());
  EXPECT_EQ(after.find("before")->transport, "");
  EXPECT_EQ(after.find("before")->status, "complete");
}

TEST_F(SupervisorTest, AnExpiredEntryComesBackWithARetryNowRequest) {
  const std::uint64_t now = 10'000'000'000;
  clock.set_wall_ms(static_cast<std::int64_t>(now));
  queue("old", now - 604'800'000);
  queue("young", now - 604'799'999);
  driver.script = {{SendEnd::kAway, "", 0}};
  TransferSupervisor sup(parts());
  sup.start_up();
  EXPECT_EQ(status("old"), "expired");
  EXPECT_EQ(status("young"), "queued");
  sup.pass();
  EXPECT_EQ(status("old"), "expired");
  EXPECT_EQ(driver.sends().size(), 1u);  // only the young one was tried
  book.request_resume_now("old");
  book.request_resume_now("nothing-here");
  advance_s(3);
  sup.pass();
  EXPECT_EQ(status("old"), "complete");
  EXPECT_FALSE(book.find("nothing-here").has_value());
}

TEST_F(SupervisorTest, InternetSendsWaitInTheEmailOutboxUntilTheirRecipientCanTakeThem) {
  EmailOutbox mail{dir / "state"};
  SupervisorParts p = parts();
  p.mail = &mail;
  const std::string file = (dir / "report.pdf").string();
  ASSERT_TRUE(mail.write({"m1", "friend@example.org", {file, file, file}, 10'000'000, 2}).ok());
  ASSERT_TRUE(
      mail.write({"m2", "old@example.org", {file}, static_cast<std::uint64_t>(10'000'000 - kOutboxExpiryMs), 0}).ok());
  TransferSupervisor sup(p);
  sup.start_up();
  EXPECT_EQ(status("m1"), "queued");
  EXPECT_EQ(book.find("m1")->filename, "report.pdf (+2 more)");
  EXPECT_EQ(book.find("m1")->peer, "friend@example.org");
  EXPECT_EQ(status("m2"), "expired");

  // Without account credentials nothing is looked at; a recipient who cannot take files waits.
  sup.pass();
  EXPECT_TRUE(driver.outbox_sends().empty());
  driver.reachable.emplace();
  (*driver.reachable)["friend@example.org"] = false;
  advance_s(31);
  sup.pass();
  EXPECT_TRUE(driver.outbox_sends().empty());
  EXPECT_TRUE(mail.read("m1").value().has_value());

  // A send that cannot start puts the entry back as it was.
  (*driver.reachable)["friend@example.org"] = true;
  (*driver.reachable)["old@example.org"] = true;
  driver.outbox_sends_start = false;
  advance_s(31);
  sup.pass();
  EXPECT_TRUE(mail.read("m1").value().has_value());
  EXPECT_EQ(status("m1"), "queued");

  // Once it starts, the entry leaves the list (the send records its own transfers) but stays in
  // the outbox until the send has an outcome, and no pass starts it a second time; the expired
  // entry stays for a retry-now request.
  driver.outbox_sends_start = true;
  advance_s(31);
  sup.pass();
  ASSERT_EQ(driver.outbox_sends().size(), 1u);
  EXPECT_EQ(driver.outbox_sends()[0].id, "m1");
  EXPECT_EQ(driver.outbox_sends()[0].attempts, 2u);
  EXPECT_TRUE(mail.read("m1").value().has_value());
  EXPECT_EQ(status("m1"), "(none)");
  EXPECT_TRUE(mail.read("m2").value().has_value());
  EXPECT_EQ(status("m2"), "expired");
  advance_s(31);
  sup.pass();
  EXPECT_EQ(driver.outbox_sends().size(), 1u);

  // The program quits before the send has an outcome: the next start finds the entry queued and
  // sends it again.
  driver.outbox_send_ended("m1");
  TransferSupervisor next(p);
  next.start_up();
  EXPECT_EQ(status("m1"), "queued");
  next.pass();
  ASSERT_EQ(driver.outbox_sends().size(), 2u);
  EXPECT_EQ(driver.outbox_sends()[1].id, "m1");
}

// A cancel that lands while the pass looks the recipient up (which may take its time) takes the
// entry out under the outbox hold, and the pass, looking again under that hold, sends nothing.
TEST_F(SupervisorTest, AQueuedInternetSendCancelledDuringItsLookupNeverGoes) {
  EmailOutbox mail{dir / "state"};
  SupervisorParts p = parts();
  p.mail = &mail;
  ASSERT_TRUE(mail.write({"m1", "friend@example.org", {(dir / "report.pdf").string()}, 10'000'000, 0}).ok());
  TransferSupervisor sup(p);
  sup.start_up();
  driver.reachable.emplace();
  (*driver.reachable)["friend@example.org"] = true;
  driver.on_lookup = [&](std::string_view) {
    // What the cancel command does, from another thread: it waits for the hold if a send holds it.
    std::thread cancel([&] {
      auto held = sup.hold_outbox();
      (void)mail.remove("m1");
      book.set_state("m1", state::kCanceled);
    });
    cancel.join();
  };
  sup.pass();
  EXPECT_TRUE(driver.outbox_sends().empty());
  EXPECT_FALSE(mail.read("m1").value().has_value());
  EXPECT_EQ(status("m1"), "canceled");
}

}  // namespace
}  // namespace kst::desktop::transfers
