#pragma once
// Files other own devices send here, as rows of the transfers list: "receiving" with its progress
// while it arrives and while it waits for the user, "interrupted" while the sender is away
// mid-way, then "complete" with the saved path, "declined", "canceled" (here),
// "cancelled_by_sender" or "error". A finished row only changes again through a new receipt of
// the same transfer, or through the user's save or decline.

#include "desktop/filesend/lan_receipt_note.hpp"
#include "desktop/transfers/transfers_service.hpp"

namespace kst::desktop::filesend {

void lan_receipt_record(transfers::TransferBook& book, const LanReceiptNote& note);

}  // namespace kst::desktop::filesend
