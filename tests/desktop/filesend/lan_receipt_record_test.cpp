/*
 * Drives lan_receipt_record step by step and checks the row this leaves in a TransferBook, both as
 * the book answers and as its store holds it. Each scenario builds a fixture of its own, so its
 * row starts from nothing and changes only through the steps and set_state calls made there. Order
 * matters: a start brings the row to receiving, and what a later step may do depends on the state
 * the row has reached by then.
 */
#include "desktop/filesend/lan_receipt_record.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

struct Receipts {
  test::TempDir dir;
  ManualClock clock{5'000'000};
  // Declared after dir and clock because it is built from both; members are destroyed in reverse
  // order, so the book goes before the folder its database lies in.
  transfers::TransferBook book{dir / "transfers.db", clock, nullptr};

  void step(LanReceiptStep s, LanReceiptNote n = {}) {
    n.step = s;
    // A note without an id is about kId, the one row that row() and stored_state() look up; a test
    // of other ids sets its own.
    if (n.transfer_id.empty()) n.transfer_id = std::string(kId);
    lan_receipt_record(book, n);
  }
  // A missing row reads as a default one, so a check on it fails by comparison instead of
  // dereferencing an empty optional.
  transfers::FilesendTransfer row() { return book.find(kId).value_or(transfers::FilesendTransfer{}); }
  // The row as transfers.db holds it, which is what survives a restart.
  std::string stored_state() {
    auto r = book.store()->get(kId);
    return r.ok() && *r ? (*r)->state : "(none)";
  }
};

TEST(LanReceiptRecord, AFileFromAnotherDeviceReadsReceivingThenWaitsThenComplete) {
  Receipts r;
  r.step(LanReceiptStep::kStarted, {.from_name = "desk A", .name = "report.bin", .done = 0, .total = 3000});
  EXPECT_EQ(r.row().status, "receiving");
  EXPECT_EQ(r.row().direction, "receive");
  EXPECT_EQ(r.row().peer, "desk A");
  EXPECT_EQ(r.row().transport, "lan");
  EXPECT_EQ(r.stored_state(), "receiving");
  r.step(LanReceiptStep::kProgress, {.done = 1000, .total = 3000});
  EXPECT_EQ(r.row().progress_sent, 1000u);
  // All here: written through at once, whatever the progress throttle says.
  r.step(LanReceiptStep::kReceived, {.total = 3000});
  // The manual clock is not moved in this test, so no waiting time has run out since the progress
  // at 1000; the 3000 is in the store because of the received step itself.
  auto stored = r.book.store()->get(kId);
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_EQ((*stored)->done_bytes, 3000);
  EXPECT_EQ(r.row().status, "receiving");
  // The name under which the file was saved replaces the announced one: filename goes from
  // "report.bin" to "report (2).bin".
  r.step(LanReceiptStep::kSaved,
         {.from_name = "desk A", .name = "report (2).bin", .total = 3000, .path = "/home/u/Downloads/report (2).bin"});
  EXPECT_EQ(r.row().status, "complete");
  EXPECT_EQ(r.row().path, "/home/u/Downloads/report (2).bin");
  EXPECT_EQ(r.row().filename, "report (2).bin");
  EXPECT_EQ(r.row().bytes, 3000u);
  EXPECT_EQ(r.stored_state(), "complete");
}

TEST(LanReceiptRecord, EndsOfAReceiptAndWhatALateStepLeavesAlone) {
  struct Case {
    LanReceiptStep end;
    std::string status;
    std::optional<std::string> error;
  };
  for (const Case& c : {Case{LanReceiptStep::kParked, "interrupted", std::nullopt},
                        Case{LanReceiptStep::kFailed, "error", std::string("disk full")},
                        Case{LanReceiptStep::kWithdrawn, "cancelled_by_sender", std::nullopt},
                        Case{LanReceiptStep::kDeclined, "declined", std::nullopt}}) {
    Receipts r;
    r.step(LanReceiptStep::kStarted, {.from_name = "desk A", .name = "f.bin", .total = 10});
    // Only the failed case has a text; the others pass an empty message, which must leave the
    // row's error unset, not set to an empty string.
    r.step(c.end, {.message = c.error.value_or("")});
    EXPECT_EQ(r.row().status, c.status);
    EXPECT_EQ(r.row().error, c.error) << c.status;
    EXPECT_EQ(r.stored_state(), c.status);
  }
  // The user cancelled here: the withdrawal that follows does not turn it into the sender's.
  Receipts r;
  r.step(LanReceiptStep::kStarted, {.name = "f.bin", .total = 10});
  r.book.set_state(kId, transfers::state::kCanceled);
  r.step(LanReceiptStep::kWithdrawn);
  r.step(LanReceiptStep::kProgress, {.done = 5, .total = 10});
  EXPECT_EQ(r.row().status, "canceled");
  EXPECT_EQ(r.row().progress_sent, 0u);
  // A sender's broken attempt recorded before a restart is taken up again by its next offer.
  r.book.set_state(kId, transfers::state::kError, std::string("interrupted by restart"));
  r.step(LanReceiptStep::kStarted, {.name = "f.bin", .total = 10});
  EXPECT_EQ(r.row().status, "receiving");
  EXPECT_EQ(r.row().error, std::nullopt);
}

TEST(LanReceiptRecord, AnIdNoPageCouldNameIsNotRecorded) {
  Receipts r;
  // One id holds path characters, the other has only hex digits but is 65 long. The second comes
  // with kSaved, so a step other than the start must not create a row either.
  r.step(LanReceiptStep::kStarted, {.transfer_id = "../../x", .name = "f.bin", .total = 10});
  r.step(LanReceiptStep::kSaved, {.transfer_id = std::string(65, 'a'), .name = "f.bin", .path = "/d/f.bin"});
  EXPECT_TRUE(r.book.entries().empty());
}

}  // namespace
}  // namespace kst::desktop::filesend
