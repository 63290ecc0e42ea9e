#include "desktop/filesend/lan_receipt_record.hpp"

namespace kst::desktop::filesend {

namespace tr = ::kst::desktop::transfers;

namespace {

// Only an entry still going moves on by itself: a late step of a receipt the user already
// cancelled or declined leaves it as it is.
bool still_going(const tr::TransferBook& book, std::string_view id) {
  const auto t = book.find(id);
  return t && !tr::transfer_state_finished(t->status);
}

tr::FilesendTransfer receipt_row(const tr::TransferBook& book, const LanReceiptNote& n) {
  tr::FilesendTransfer t;
  t.transfer_id = n.transfer_id;
  t.direction = std::string(tr::kDirectionReceive);
  t.peer = n.from_name;
  if (!n.name.empty()) t.filename = n.name;
  t.updated_at = book.now_ms();
  t.transport = "lan";
  return t;
}

}  // namespace

void lan_receipt_record(tr::TransferBook& book, const LanReceiptNote& n) {
  // Ids come from the other device: only those a page could name again are recorded.
  if (!tr::transfer_id_valid(n.transfer_id)) return;
  switch (n.step) {
    case LanReceiptStep::kStarted: {
      tr::FilesendTransfer t = receipt_row(book, n);
      t.status = std::string(tr::state::kReceiving);
      t.progress_sent = n.done;
      t.progress_total = n.total;
      book.upsert(t);
      return;
    }
    case LanReceiptStep::kProgress:
      if (still_going(book, n.transfer_id)) book.record_progress(n.transfer_id, n.done, n.total);
      return;
    case LanReceiptStep::kReceived: {
      // Written at once, not through the progress throttle: the row must say every byte is here.
      auto t = book.find(n.transfer_id);
      if (!t || tr::transfer_state_finished(t->status)) return;
      t->status = std::string(tr::state::kReceiving);
      t->progress_sent = n.total;
      t->progress_total = n.total;
      book.upsert(*t);
      return;
    }
    case LanReceiptStep::kParked:
      if (still_going(book, n.transfer_id)) book.set_state(n.transfer_id, tr::state::kInterrupted);
      return;
    case LanReceiptStep::kFailed:
      if (still_going(book, n.transfer_id)) book.set_state(n.transfer_id, tr::state::kError, n.message);
      return;
    case LanReceiptStep::kWithdrawn:
      if (still_going(book, n.transfer_id)) book.set_state(n.transfer_id, tr::state::kCancelledBySender);
      return;
    case LanReceiptStep::kSaved: {
      tr::FilesendTransfer t = receipt_row(book, n);
      if (const auto before = book.find(n.transfer_id); before && t.peer.empty()) t.peer = before->peer;
      t.status = std::string(tr::state::kComplete);
      t.bytes = n.total;
      t.path = n.path;
      book.upsert(t);
      return;
    }
    case LanReceiptStep::kDeclined:
      if (still_going(book, n.transfer_id)) book.set_state(n.transfer_id, tr::state::kDeclined);
      return;
  }
}

}  // namespace kst::desktop::filesend
