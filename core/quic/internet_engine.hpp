#pragma once
// The file-send engine over the internet: one file to another account's devices (or this
// account's other devices), and one accepted offer received. Both block their thread for the whole
// transfer; the caller's callables run on it.
//
// The send chooses the recipient devices, checks them against the keys first seen for them, seals
// the manifest to each, offers it through the server, waits for the answer, opens the data path
// over the route ladder the caller built, and streams the sealed chunks with a checkpoint after
// each. The receive checks the sending device, opens its manifest, tells the server it accepts,
// takes the data path from the receive ladder and writes each authenticated, hash-checked chunk to
// the download sink, which publishes the file once the whole matches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/account/api_records.hpp"
#include "core/account/filesend_server.hpp"
#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/base/stop_token.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/filesend/manifest.hpp"
#include "core/filesend/resume_records.hpp"
#include "core/quic/chunk_transport.hpp"
#include "core/quic/receive_rungs.hpp"

namespace kst::quic {

inline constexpr std::size_t kOfferDevicesMax = 16;
inline constexpr std::uint64_t kOwnDeviceStaleSeconds = 2'592'000;  // 30 days

// The keys first seen for each peer device (the settings hold them; tests keep them in memory).
class PinnedKeys {
 public:
  virtual ~PinnedKeys() = default;
  virtual Result<std::optional<std::string>> get(const std::string& device_id) = 0;
  virtual Status put(const std::string& device_id, const std::string& key_b64) = 0;
};

struct EngineContext {
  account::ApiClient api;  // lookups and own devices
  std::string device_token;
  account::FilesendServer* server = nullptr;  // offers, answers and the mailbox
  std::optional<std::string> own_email;
  std::string own_device_id;  // named inside every manifest this device seals
  crypto::Key32 own_secret;   // this device's file-send secret
  std::optional<std::string> target_device;
  PinnedKeys* pins = nullptr;
  const Clock* clock = nullptr;                // required of a send: offer times and device staleness
  ReliabilityCounters* reliability = nullptr;  // the program's counters; none: not counted
};

// What the engine reports as a send goes: the recipient accepted, a chunk went out.
struct SendEvents {
  std::function<void()> accepted;
  std::function<void(std::uint64_t seq)> chunk_sent;
  // Ends the send as Cancelled, cutting its waits short; none: nothing stops it.
  const StopToken* stop = nullptr;
  // The send's resume record after acceptance and after each chunk: next_seq is where a resume
  // starts, the chunks the route proves the receiver holds or can still fetch (the transport's
  // resume_from).
  std::function<void(const filesend::SenderResume&)> checkpoint;
};

// Builds the send ladder once the recipient accepted; `rung_used` receives the winning rung.
struct SendRoute {
  std::function<std::vector<std::unique_ptr<RungConnector>>()> connectors;
  std::atomic<std::uint8_t>* rung_used = nullptr;
};

struct EngineSendArgs {
  std::string recipient_email;
  std::filesystem::path file;
  std::string transfer_id;
  std::uint32_t answer_polls = 150;
  std::chrono::milliseconds answer_interval{2000};
};

Status filesend_engine_send(const EngineContext& ctx, const EngineSendArgs& args, SendRoute route,
                            const SendEvents& events);

// One round of waiting for the answer, up to `polls` times `interval` apart: true accepted, false
// declined; CancelledByPeer, Cancelled (the stop, checked before each poll and ending the pause
// between polls), SignalingTimeout.
Result<bool> engine_await_answer(account::FilesendServer& server, const std::string& transfer_id, std::uint32_t polls,
                                 std::chrono::milliseconds interval, const StopToken* stop);

// The chunk loop from `first_seq` (the cipher stands there): each 4,194,288-byte chunk sealed,
// sent, then reported; the chunk after the file's end is never sent, so a file of whole chunks
// ends with a full chunk marked last and an empty file is one empty last chunk.
Status engine_send_chunks(const std::filesystem::path& file, filesend::ChunkCipher& cipher, std::uint64_t first_seq,
                          ChunkTransport& transport, const StopToken* stop,
                          const std::function<void(std::uint64_t seq)>& sent);

// A broken send continued over the relay from `from_seq`, the chunk the receiver confirmed it
// has next (not this side's own checkpoint, which may be ahead of what arrived). HashMismatch when
// the file changed since the send began.
Status engine_resume_send(const filesend::SenderResume& record, std::uint64_t from_seq,
                          std::unique_ptr<ChunkTransport> relay, const StopToken* stop,
                          const std::function<void(std::uint64_t next_seq)>& progress,
                          ReliabilityCounters* reliability = nullptr);

// An offer as a polled "offer" message carries it. The sender's account is the one the server
// attests on the message; the body's own fields are the sender's claims.
struct IncomingOffer {
  std::string transfer_id;
  std::string from_account;
  std::string from_email;
  Bytes sealed_manifest;
  std::optional<std::string> size_bucket;
};
std::optional<IncomingOffer> incoming_offer_parse(const account::PolledMessage& m);

enum class OfferCancelKind : std::uint8_t { kRevoked, kCancelled };
struct OfferCancel {
  OfferCancelKind kind = OfferCancelKind::kCancelled;
  std::string transfer_id;
};
std::optional<OfferCancel> offer_cancel_parse(const account::PolledMessage& m);

// Where a receive writes: a temporary file, then the file published under its own name.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // Prepares the temporary file for `manifest` (empty, or kept as it is when resuming).
  virtual Status open(const filesend::Manifest& manifest) = 0;
  virtual Status append(ByteView plaintext) = 0;
  // The whole file arrived and matched: publish it; answers its final path.
  virtual Result<std::filesystem::path> publish(const filesend::Manifest& manifest) = 0;
  // Continues the temporary file `temp` of an earlier receive, cut to `length` bytes (what the
  // resume verified); appends go after it. A sink that cannot resume says so.
  virtual Status reopen(const filesend::Manifest& manifest, const std::filesystem::path& temp, std::uint64_t length) {
    (void)manifest;
    (void)temp;
    (void)length;
    return Error("this download sink cannot resume a receive");
  }
};

struct ReceiveEvents {
  // Ends the receive as Cancelled, cutting the wait for a chunk short; none: nothing stops it.
  const StopToken* stop = nullptr;
  // After each chunk written: the next chunk expected and the bytes written so far.
  std::function<void(std::uint64_t next_seq, std::uint64_t bytes)> checkpoint;
};

// The data path of a receive once the server knows it accepts (the receive ladder the caller
// built), given the key of the sending device the seal named and the server listed: the only key
// a direct rung may accept.
using ReceiveRoute = std::function<Result<ReceivedRoute>(const crypto::Bytes32& sender_key)>;

struct EngineReceiveArgs {
  std::uint32_t stall_limit = 60;
  std::chrono::milliseconds stall_interval{2000};
  ReliabilityCounters* reliability = nullptr;  // the program's counters; none: not counted
};

struct ReceivedFile {
  std::filesystem::path path;
  std::string route_label;
};

// The sending device is the one named inside the sealed manifest: it must be among the devices the
// server lists for the sender and carry the key listed and pinned for it.
Result<ReceivedFile> filesend_engine_receive(const EngineContext& ctx, const IncomingOffer& offer,
                                             const ReceiveRoute& route, DownloadSink& sink,
                                             const EngineReceiveArgs& args, const ReceiveEvents& events);

// The receive loop from chunk 0: authenticate, check the chunk's hash and the size, write, checkpoint;
// then the whole file's digest, the acknowledgement and the publication.
Result<std::filesystem::path> engine_receive_chunks(const filesend::Manifest& manifest, crypto::KeyView content_key,
                                                    ChunkTransport& transport, DownloadSink& sink,
                                                    const EngineReceiveArgs& args, const ReceiveEvents& events);

// A receive broken off after some chunks, continued from its resume record: the sealed manifest
// opened again, the temporary file checked and cut to its verified part, then the remaining
// chunks from `relay` (made for the chunk asked for first) into `sink`, which publishes the file
// once the whole matches. A record that asks for more than its file holds is MalformedResumeState.
Result<std::filesystem::path> engine_resume_receive(
    const filesend::ReceiverResume& record, crypto::KeyView own_secret,
    const std::function<std::unique_ptr<ChunkTransport>(std::uint64_t next_seq)>& relay, DownloadSink& sink,
    const EngineReceiveArgs& args, const ReceiveEvents& events);

}  // namespace kst::quic
