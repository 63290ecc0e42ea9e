#pragma once
// Sending one file to one of the user's own devices over the LAN mesh: the member is dialled the
// way the mesh dials it (the hello proves both devices), the file goes as a chunked offer sealed
// under the session key (a whole-file offer, at most 52,428,800 bytes, to a device that predates
// chunks), and a link that breaks part-way is dialled again and the offer continued from the
// chunks the receiver confirmed, as long as attempts make headway.
//
// This is the one call the transfer supervisor makes for an own-device send; it blocks its thread
// for the whole transfer, so it runs on a worker, never on the window thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/stop_token.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/lan_offer.hpp"
#include "desktop/filesend/p2p_activity.hpp"
#include "desktop/sync/lan_seam.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::filesend {

// What a send needs of the program; each call copies what it reads.
struct LanSendParts {
  // The running mesh; none: the member is not available (PeerNotAvailable).
  std::function<std::shared_ptr<sync::LanRuntime>()> runtime;
  // The running sync engine's session key, or none (the send fails with "no session key").
  std::function<std::optional<crypto::Key32>()> session_key;
  // This device's display name, written into the offer.
  std::function<std::string()> from_name;
  // The pause between attempts after a broken link (tests shorten it).
  std::chrono::milliseconds retry_pause{1000};
  // How long a device that went away part-way (a pulled cable, a restart) is dialled again, every
  // two pauses, before the send gives up and waits for its list's next pass.
  std::chrono::milliseconds away_patience{60'000};
  // Where the send's helper threads (the digest read, the cancel watch) come from; required of a send.
  platform::ThreadLauncher* threads = nullptr;
  // Raised for as long as a send runs; none: not counted.
  P2pActivity* activity = nullptr;
  ReliabilityCounters* reliability = nullptr;  // the program's counters; none: not counted
  // A whole line for the log (an attempt that broke, a send that continued); none: kst::log_line.
  std::function<void(std::string_view line)> log;
};

struct LanSendOutcome {
  std::string transfer_id;  // the offer's id, the receiver's key for it
  std::uint64_t size = 0;
  std::uint32_t attempts = 0;  // sessions used, 1 when nothing broke
};

// The file at `path` to the trusted member `device_id`. `progress` gets (bytes done, size) after
// each chunk (and once at each attempt's start); a set `cancel` ends the send at once, even one
// blocked on a link that went dead (its connection is closed; the receiver keeps what it stored). Failures: CoreError
// PeerNotAvailable (no mesh, not a trusted member, no address answered at the first attempt), TooLarge (size, cap) from
// a receiver that takes whole files only, Cancelled, the receiver's refusal (kind `OfferRefused`: it has no room for
// the file now, and is not asked again by this call), Io "the source file changed while it was being sent" (its size or
// last-write time differ at an attempt or after the last chunk: never continued, never retried), and the last
// attempt's error when the link kept breaking without headway. A receiver of protocol 22 also gets the file's digest,
// read once per send on a thread of its own, and keeps the file only when it matches.
Result<LanSendOutcome> lan_send_file(const LanSendParts& parts, std::string_view device_id,
                                     const std::filesystem::path& path, const ::kst::filesend::ProgressSink& progress,
                                     const StopToken& cancel);
// The same under the transfer id `transfer_id` (the receiver's key for it; 1 to 64 of A-Z a-z 0-9
// - _), so that both devices name the transfer alike.
Result<LanSendOutcome> lan_send_file(const LanSendParts& parts, std::string_view device_id,
                                     const std::filesystem::path& path, const std::string& transfer_id,
                                     const ::kst::filesend::ProgressSink& progress, const StopToken& cancel);

// Tells `device_id` that the send `transfer_id` was cancelled here, so that it drops what it holds
// of it (a partial receipt waits for the sender otherwise); whether it held anything.
Result<bool> lan_withdraw_offer(const LanSendParts& parts, std::string_view device_id, const std::string& transfer_id);

// The first `size` bytes of the file at `path`; Io UnexpectedEof when it is shorter.
Result<Bytes> file_bytes_read(const std::filesystem::path& path, std::uint64_t size);

// File bytes handed over by the page: one whole-file offer (at most 52,428,800 bytes), one attempt.
Result<LanSendOutcome> lan_send_bytes(const LanSendParts& parts, std::string_view device_id, std::string_view name,
                                      std::string_view mime, ByteView bytes);

}  // namespace kst::desktop::filesend
