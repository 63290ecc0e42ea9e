#pragma once
// One accepted internet offer received into the download folder, and the resume attempts of
// internet transfers left "interrupted": each records its transfer from "receiving" or "sending"
// to its outcome, and a broken transfer that had saved a checkpoint keeps its resume record (and,
// for a receive, its partial file) for the transfers supervisor to continue over the relay.

#include <optional>
#include <string>
#include <string_view>

#include "core/quic/internet_engine.hpp"
#include "desktop/filesend/internet_host.hpp"

namespace kst::desktop::filesend {

inline constexpr std::uint64_t kResumeMaxAgeMs = 86'400'000;
inline constexpr std::string_view kNoDownloadFolder = "no download folder is available";
inline constexpr std::string_view kResumeExpired = "transfer expired (older than 24h)";

// How far a receive got before it failed.
enum class ReceiveStage : std::uint8_t {
  kNotStarted,  // nothing was recorded or told to the server: the offer can be answered again
  kUnanswered,  // the engine refused the offer before accepting it on the server
  kAnswered,    // the server was told the offer is accepted
};

struct ReceiveFailure {
  std::string text;
  ReceiveStage stage = ReceiveStage::kNotStarted;
};

// Blocks until the transfer ends. None on success, else why it failed and how far it got.
std::optional<ReceiveFailure> receive_into_download_folder(const InternetHost& host,
                                                           const ::kst::quic::IncomingOffer& offer);

// One resume attempt of an "interrupted" send or receive: none when the transfer is over for good
// (its final status recorded), else why this attempt failed (it stays "interrupted").
std::optional<std::string> resume_attempt_send(const InternetHost& host, std::string_view transfer_id);
std::optional<std::string> resume_attempt_receive(const InternetHost& host, std::string_view transfer_id);

}  // namespace kst::desktop::filesend
