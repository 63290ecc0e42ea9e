#pragma once
// What the internet send and receive drivers need of the program: the settings, the linked
// account (credentials, this device's key, a client), the transfer list, the resume store, the
// shared mailbox link, the routes' view of this computer, and the side effects of a finished
// transfer (usage, notification, the recently received list). The service fills it once; the
// drivers only read it, on whichever thread runs them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/filesend_server.hpp"
#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/base/stop_token.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/resume_store.hpp"
#include "core/quic/route_network.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "platform/mdns.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::filesend {

// The chunk size of every internet transfer, for progress in bytes.
inline constexpr std::uint64_t kInternetChunkBytes = 4'194'288;
inline constexpr std::uint32_t kAnswerRounds = 150;
inline constexpr std::uint32_t kChunkPatience = 60;
inline constexpr std::string_view kReceivedTitle = "Kestralon file received";

// The account's base and token with the mailbox link made for that token.
struct InternetLink {
  std::string api_base;
  std::string token;
  std::shared_ptr<::kst::account::FilesendServer> server;
};

struct InternetHost {
  std::shared_ptr<settings::SettingsStore> settings;
  // This device's file-send key (the account's error text without one) and a server client.
  std::function<Result<account::DeviceKey>()> device_key;
  std::function<::kst::account::ApiClient(std::string_view base)> client;
  transfers::TransferBook* book = nullptr;
  const transfers::EmailOutbox* mail = nullptr;
  // The transfers supervisor's outbox hold, taken while an outbox send checks or rewrites its entry
  // (a cancel takes it to take the entry out); none: nothing to hold against.
  std::function<std::unique_lock<std::mutex>()> hold_outbox;
  // The resume store under the vault key; none while no key is available.
  std::function<std::optional<::kst::filesend::ResumeStore>()> resume_store;
  // The shared mailbox link for the account's current token; the account's error text without one.
  std::function<Result<InternetLink>()> link;
  // The user's download folder when no save folder is set; none when there is none.
  std::function<std::optional<std::filesystem::path>()> downloads;
  std::function<void(std::string_view line)> log;
  const Clock* clock = nullptr;  // required: the service hands in the program's
  // The punch and helper rungs' view of this computer; none: only the LAN rung and the relay.
  std::function<std::unique_ptr<::kst::quic::RouteNetwork>()> route_network;
  // The LAN rung's network and announcer; either none: no LAN rung.
  platform::TcpNetwork* tcp = nullptr;
  std::function<std::shared_ptr<platform::MdnsResponder>()> mdns;
  // A finished transfer's bytes in this device's usage (category "filesend").
  std::function<void(std::string_view transport, std::string_view direction, std::uint64_t bytes)> usage;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // A received file for the recently received list.
  std::function<void(std::string name, std::string path)> received;
  // The program's reliability counters and its telemetry events (sent only where the user turned
  // telemetry on); either none: not counted, not sent.
  ReliabilityCounters* reliability = nullptr;
  std::function<void(std::string_view event, std::string_view detail)> telemetry;
  // Requested when the program quits: running transfers stop where they are and record nothing,
  // so the next start finds them backed by their resume records.
  const StopToken* quitting = nullptr;
  // How long an offer waits for its answer, and a receive for a chunk not uploaded yet.
  std::uint32_t answer_rounds = kAnswerRounds;
  std::chrono::milliseconds answer_interval{2000};
  std::uint32_t chunk_patience = kChunkPatience;
  std::chrono::milliseconds chunk_interval{2000};

  bool quit_asked() const { return stop_requested(quitting); }
  // Whether the quit, not the transfer's own cancel, is what stopped `transfer` (a token over both
  // the quit and `flag`), or a device reset halted it (`flag`): the transfer ends as at a quit.
  bool quit_stopped(const StopToken& transfer, const transfers::TransferStop& flag) const {
    return (quitting != nullptr && transfer.stopped_by() == quitting) || flag.halted.load();
  }

  void log_line(std::string_view line) const {
    if (log) log(line);
  }
  void telemetry_event(std::string_view event, std::string_view detail) const {
    if (telemetry) telemetry(event, detail);
  }
  std::uint64_t now_ms() const;
};

// "lan" for the LAN rung, "direct" for punching and the helper, "relay", or "" when no rung won.
std::string_view internet_transport_label(std::uint8_t rung);
// The failures after which a transfer with a saved checkpoint waits to be resumed instead of
// ending in error: Io, Api, QuotaExceeded, RelayFull, Transport, TransferTruncated, SignalingTimeout.
bool internet_error_transient(const Error& e);
// The detail of an "xfer_failed" event: "network" for Io, LanProtocol and Transport, "peer_gone"
// for PeerNotAvailable, "storage" for any other failure of the storage category, else "internal".
std::string_view transfer_failure_detail(const Error& e);
// Whether the failure is that core error.
bool internet_error_is(const Error& e, CoreErrorCode code);
// A file's length, 0 when it cannot be read.
std::uint64_t internet_file_size(const std::filesystem::path& path);
// A new transfer or outbox id: 16 random bytes as 32 lowercase hexadecimal digits.
Result<std::string> internet_random_id();
// The download folder: the save folder when set, else the user's Downloads folder.
std::optional<std::filesystem::path> internet_download_folder(const InternetHost& host);

// Whether the direct rungs may carry a transfer with this peer, by the file-send privacy settings.
bool internet_direct_allowed(const settings::AppConfig& config, const std::string& peer_email);

}  // namespace kst::desktop::filesend
