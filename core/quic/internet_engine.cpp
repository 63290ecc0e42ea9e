/*
 * Runs a file transfer from the offer to the saved file. A send finds the recipient's devices,
 * checks their keys, seals the manifest for each, posts the offer, waits for the answer and
 * streams encrypted chunks over the first route that connects. A receive opens the sealed
 * manifest, matches the sender's device against the server's list, accepts, then checks, hashes
 * and writes chunk after chunk. Both directions can resume: they check what is on disk and enter
 * the same chunk loop at a later sequence number, under the same content key and nonce prefix.
 */
#include "core/quic/internet_engine.hpp"

#include <algorithm>
#include <fstream>

#include "core/account/account_endpoints.hpp"
#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/crypto/blake3.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/identity.hpp"
#include "core/filesend/sealed_manifest.hpp"

namespace kst::quic {
namespace {

namespace fs = std::filesystem;
namespace kf = ::kst::filesend;

Error plain(CoreErrorCode code) { return core_error(CoreError::plain(code)); }

struct RecipientDevice {
  std::string device_id;
  std::string pubkey;  // base64 text, as the server lists it
};

// A lookup that says it has devices but lists none also ends here, and reads as not available.
Error lookup_failure(account::LookupKind kind) {
  return plain(kind == account::LookupKind::kNoDevice ? CoreErrorCode::kPeerNoDevice
                                                      : CoreErrorCode::kPeerNotAvailable);
}

// Gives the devices an offer is sealed for; a success is never an empty list, which the callers
// rely on. The user's own address, compared without ASCII case, is answered from the account's
// device list instead of the directory, and only there does `target_device` narrow the result.
Result<std::vector<RecipientDevice>> recipient_devices(const EngineContext& ctx, const std::string& email) {
  std::vector<RecipientDevice> out;
  if (ctx.own_email && ascii_iequals(*ctx.own_email, email)) {
    KST_TRY(const auto own, account::api_devices(ctx.api, ctx.device_token));
    const std::string own_key = kf::x25519_public_b64_from_secret(crypto::key_view(ctx.own_secret));
    // A clock before 1970 would be negative and wrap to a huge unsigned time that makes every
    // device look stale, so it is raised to 0.
    const auto now_s = static_cast<std::uint64_t>(std::max<std::int64_t>(ctx.clock->wall_ms(), 0) / 1000);
    for (const auto& d : own) {
      // A device that was never seen is judged by its creation time, and one with neither time is
      // skipped below.
      const auto seen = d.last_seen_at ? d.last_seen_at : d.created_at;
      if (d.revoked || d.pubkey == own_key || !seen) continue;
      // A last-seen time ahead of this clock counts as age 0; a plain unsigned subtraction would
      // wrap and drop the device.
      if ((*seen >= now_s ? 0 : now_s - *seen) > kOwnDeviceStaleSeconds) continue;
      out.push_back({d.id, d.pubkey});
    }
    if (out.empty()) return plain(CoreErrorCode::kNoOtherDevices);
    if (ctx.target_device) {
      // The search runs over the filtered list, so a target that exists but is revoked or stale is
      // unavailable too.
      const auto it = std::ranges::find(out, *ctx.target_device, &RecipientDevice::device_id);
      if (it == out.end()) return plain(CoreErrorCode::kTargetDeviceUnavailable);
      return std::vector<RecipientDevice>{*it};
    }
    return out;
  }
  KST_TRY(const account::LookupOutcome found, account::api_lookup(ctx.api, ctx.device_token, email));
  if (found.kind != account::LookupKind::kDevices || found.devices.empty()) return lookup_failure(found.kind);
  for (const auto& d : found.devices) out.push_back({d.device_id, d.pubkey});
  return out;
}

// Every device is checked before any is pinned, so one changed key pins nothing.
Status check_and_pin(PinnedKeys& pins, const std::vector<RecipientDevice>& devices) {
  // Points into `devices`, which stays unchanged until the second loop has run.
  std::vector<const RecipientDevice*> unpinned;
  for (const auto& d : devices) {
    KST_TRY(const std::optional<std::string> pinned, pins.get(d.device_id));
    if (!pinned)
      unpinned.push_back(&d);
    else if (*pinned != d.pubkey)
      return plain(CoreErrorCode::kPeerKeyChanged);
  }
  // A failing put ends the loop, and pins stored before it remain.
  for (const RecipientDevice* d : unpinned) KST_TRY_STATUS(pins.put(d->device_id, d->pubkey));
  return {};
}

// The result of sealing one offer: the manifest and content key stay here to encrypt the chunks,
// while the entries, one per device in list order, go to the server.
struct SealedOffer {
  kf::Manifest manifest;
  crypto::Key32 content_key;
  std::vector<account::SealedManifestEntry> entries;
};

// Seals one manifest for every device under a single content key, so the chunks are encrypted once
// whichever device takes them. `to` must not be empty, or the content key is never set.
Result<SealedOffer> seal_for(const EngineContext& ctx, const fs::path& file, const std::vector<RecipientDevice>& to) {
  KST_TRY(const auto prefix, crypto::random_bytes12());
  SealedOffer out;
  KST_TRY(out.manifest, kf::manifest_from_file(file, prefix));
  for (const RecipientDevice& d : to) {
    KST_TRY(const crypto::Bytes32 key, kf::device_pubkey_decode_b64(d.pubkey));
    Bytes blob;
    // An entry is added at the end of each round, so an empty list means the first device: its
    // seal creates the content key, and the later ones reuse it.
    if (out.entries.empty()) {
      KST_TRY(auto first,
              kf::seal_manifest_with_new_key(key, crypto::key_view(ctx.own_secret), ctx.own_device_id, out.manifest));
      out.content_key = std::move(first.content_key);
      blob = std::move(first.blob);
    } else {
      KST_TRY(blob, kf::seal_manifest(key, crypto::key_view(ctx.own_secret), ctx.own_device_id, out.manifest,
                                      crypto::key_view(out.content_key)));
    }
    out.entries.push_back({d.device_id, base64_encode(blob)});
  }
  return out;
}

// A stream can fail without setting errno, and an error built from 0 would read as success, so EIO
// takes its place.
Error io_error() { return core_error(CoreError::from_errno(errno != 0 ? errno : EIO)); }

// Fills `buf` up to a whole chunk or the file's end; false on a read error.
bool read_full_chunk(std::ifstream& in, Bytes& buf) {
  // Reaching the end sets eofbit and failbit but not badbit, so a short last read is a success
  // whose length comes from gcount. Further calls at the end give an empty buffer, which is how
  // the send loop finds the last chunk.
  buf.resize(kf::kManifestChunkSize);
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  if (in.bad()) return false;
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

// Stops at the maximum instead of wrapping round to a small total that would pass the size check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// Polls until the peer answers: true for accepted, false for declined. A cancelled offer, a stop,
// a failed poll or running out of polls is an error. Waits fall between polls only, so 3 polls
// wait twice, and 0 polls count as 1.
Result<bool> engine_await_answer(account::FilesendServer& server, const std::string& transfer_id, std::uint32_t polls,
                                 std::chrono::milliseconds interval, const StopToken* stop) {
  const std::uint32_t n = std::max<std::uint32_t>(polls, 1);
  for (std::uint32_t i = 1; i <= n; ++i) {
    if (stop_requested(stop)) return plain(CoreErrorCode::kCancelled);
    KST_TRY(const account::OfferAnswer a, server.await_answer(transfer_id));
    if (a == account::OfferAnswer::kAccepted) return true;
    if (a == account::OfferAnswer::kDeclined) return false;
    if (a == account::OfferAnswer::kCancelled) return plain(CoreErrorCode::kCancelledByPeer);
    if (i < n && !stop_wait_for(stop, interval)) return plain(CoreErrorCode::kCancelled);
  }
  return plain(CoreErrorCode::kSignalingTimeout);
}

// Reads one chunk ahead, because each seal carries the last flag and the end shows only when the
// next read is empty. A file of exactly two chunks sends 0 and then 1 as last; an empty file still
// sends one empty chunk marked last. The cipher has to start at the same `first_seq`.
Status engine_send_chunks(const fs::path& file, kf::ChunkCipher& cipher, std::uint64_t first_seq,
                          ChunkTransport& transport, const StopToken* stop,
                          const std::function<void(std::uint64_t)>& sent) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return io_error();
  if (first_seq > 0) {
    // Without this the byte offset could wrap, and the wrong part of the file would be sealed
    // under this sequence number.
    if (first_seq > UINT64_MAX / kf::kManifestChunkSize) return plain(CoreErrorCode::kChunkOutOfOrder);
    in.seekg(static_cast<std::streamoff>(first_seq * kf::kManifestChunkSize));
    if (!in) return io_error();
  }
  Bytes current, ahead, sealed;
  if (!read_full_chunk(in, current)) return io_error();
  for (std::uint64_t seq = first_seq;; ++seq) {
    if (stop_requested(stop)) return plain(CoreErrorCode::kCancelled);
    if (!read_full_chunk(in, ahead)) return io_error();
    const bool last = ahead.empty();
    KST_TRY_STATUS(cipher.seal_into(seq, last, current, sealed));
    KST_TRY_STATUS(transport.send_chunk(seq, last, sealed));
    if (sent) sent(seq);
    if (last) return {};
    // The chunk read ahead is sent next, and the old buffer is reused for the following read.
    std::swap(current, ahead);
  }
}

namespace {

// The whole send apart from the start and end counters. Keys are checked before anything is sealed
// for them, and no route is opened until the peer has accepted.
Status engine_send(const EngineContext& ctx, const EngineSendArgs& args, SendRoute route, const SendEvents& events) {
  if (!ctx.clock) return Error("the file-send engine needs the clock");
  KST_TRY(const std::vector<RecipientDevice> devices, recipient_devices(ctx, args.recipient_email));
  // Tested before pinning, so an offer refused for its size pins nothing.
  if (devices.size() > kOfferDevicesMax) return core_error(CoreError::too_many_devices(devices.size()));
  if (ctx.pins) KST_TRY_STATUS(check_and_pin(*ctx.pins, devices));
  KST_TRY(SealedOffer sealed, seal_for(ctx, args.file, devices));

  // An offer to the user's own devices leaves the single sealed manifest empty; to anyone else it
  // repeats the first device's seal. The entries cover every device in both cases.
  const bool own = ctx.own_email && ascii_iequals(*ctx.own_email, args.recipient_email);
  account::OfferSend offer{args.recipient_email, sealed.entries,
                           own ? std::string() : sealed.entries.front().sealed_manifest, sealed.manifest.size,
                           args.transfer_id};
  KST_TRY_STATUS(ctx.server->offer_send(offer));
  KST_TRY(const bool accepted,
          engine_await_answer(*ctx.server, args.transfer_id, args.answer_polls, args.answer_interval, events.stop));
  if (!accepted) return plain(CoreErrorCode::kOfferDeclined);
  if (events.accepted) events.accepted();

  kf::SenderResume checkpoint;
  checkpoint.transfer_id = args.transfer_id;
  checkpoint.file_path = args.file.string();
  checkpoint.to_email = args.recipient_email;
  std::copy_n(sealed.content_key.bytes, 32, checkpoint.content_key.begin());
  checkpoint.nonce_prefix = sealed.manifest.nonce_prefix;
  checkpoint.plaintext_hash = sealed.manifest.plaintext_hash;
  checkpoint.started_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ctx.clock->wall_ms(), 0));
  // Wipes this copy of the content key on every way out, including the early returns inside
  // KST_TRY.
  struct Wipe {
    kf::SenderResume& r;
    ~Wipe() { secure_wipe(std::span<std::uint8_t>(r.content_key)); }
  } wipe{checkpoint};
  // Handed out before a route is tried, so a send whose whole ladder fails has already reported a
  // record.
  if (events.checkpoint) events.checkpoint(checkpoint);

  // Takes the rung number when the caller passed no cell, since the ladder needs one to write to.
  std::atomic<std::uint8_t> unused{kNoRung};
  KST_TRY(std::unique_ptr<ChunkTransport> transport,
          try_send_rungs(route.connectors ? route.connectors() : std::vector<std::unique_ptr<RungConnector>>{},
                         route.rung_used ? *route.rung_used : unused, ctx.reliability));
  kf::ChunkCipher cipher(crypto::key_view(sealed.content_key), sealed.manifest.nonce_prefix);
  KST_TRY_STATUS(engine_send_chunks(args.file, cipher, 0, *transport, events.stop, [&](std::uint64_t seq) {
    reliability_add(ctx.reliability, Reliability::kXferChunksSent);
    if (events.chunk_sent) events.chunk_sent(seq);
    // Records what the route can prove, not what was sent. A transport that keeps the default
    // `resume_from` gives 0, so its resume starts at the first chunk.
    checkpoint.next_seq = transport->resume_from(seq + 1);
    if (events.checkpoint) events.checkpoint(checkpoint);
  }));
  return transport->finish();
}

}  // namespace

// Counts one start and exactly one end for each send, however `engine_send` returns; a declined or
// cancelled offer counts as failed.
Status filesend_engine_send(const EngineContext& ctx, const EngineSendArgs& args, SendRoute route,
                            const SendEvents& events) {
  reliability_add(ctx.reliability, Reliability::kXferStarted);
  Status sent = engine_send(ctx, args, std::move(route), events);
  reliability_add(ctx.reliability, sent.ok() ? Reliability::kXferCompleted : Reliability::kXferFailed);
  return sent;
}

Status engine_resume_send(const kf::SenderResume& record, std::uint64_t from_seq, std::unique_ptr<ChunkTransport> relay,
                          const StopToken* stop, const std::function<void(std::uint64_t)>& progress,
                          ReliabilityCounters* reliability) {
  reliability_add(reliability, Reliability::kXferResumed);
  reliability_add(reliability, Reliability::kXferResumeChunksSkipped, from_seq);
  KST_TRY(const kf::Manifest now, kf::manifest_from_file(record.file_path, record.nonce_prefix));
  // The file is read again under the recorded nonce prefix and must still have the recorded hash.
  // Changed content would be encrypted under a key and nonces already used, and could not match
  // the manifest the receiver holds.
  if (now.plaintext_hash != record.plaintext_hash) return plain(CoreErrorCode::kHashMismatch);
  // With 5 chunks and `from_seq` 5 nothing is left to send, and only the closing step runs.
  if (from_seq < kf::manifest_chunk_count(now.size)) {
    crypto::Key32 key(ByteView(record.content_key.data(), record.content_key.size()));
    kf::ChunkCipher cipher(crypto::key_view(key), record.nonce_prefix, from_seq);
    KST_TRY_STATUS(engine_send_chunks(record.file_path, cipher, from_seq, *relay, stop, [&](std::uint64_t seq) {
      reliability_add(reliability, Reliability::kXferChunksSent);
      // `seq` counts from 0 while progress is a number of chunks: after chunk 4 it reports 5.
      if (progress) progress(seq + 1);
    }));
  }
  return relay->finish();
}

std::optional<IncomingOffer> incoming_offer_parse(const account::PolledMessage& m) {
  if (m.type != "offer" || m.body.if_object() == nullptr) return std::nullopt;
  // Null for a missing key and for a value that is not text, so both are treated alike below.
  const auto text = [&](std::string_view key) -> const std::string* {
    const json::Value* v = m.body.find(key);
    return v ? v->if_string() : nullptr;
  };
  const std::string* tid = text("transfer_id");
  const std::string* email = text("from_email");
  const std::string* sealed = text("sealed_manifest");
  if (!tid || !email || !sealed) return std::nullopt;
  auto blob = base64_decode(*sealed);
  if (!blob.ok()) return std::nullopt;
  IncomingOffer out{*tid, {}, *email, std::move(*blob), std::nullopt};
  // The server's word on who sent it comes first; the body's is used only when the message has none.
  if (m.from_account)
    out.from_account = *m.from_account;
  else if (const std::string* body_account = text("from_account"))
    out.from_account = *body_account;
  // An empty account in the message itself ends here too: the body's value replaces a missing one,
  // not an empty one.
  if (out.from_account.empty()) return std::nullopt;
  if (const std::string* bucket = text("size_bucket")) out.size_bucket = *bucket;
  return out;
}

// The message type tells a revoked offer from a cancelled transfer; without a text transfer_id
// there is nothing to match it to, so it is dropped.
std::optional<OfferCancel> offer_cancel_parse(const account::PolledMessage& m) {
  OfferCancelKind kind;
  if (m.type == "offer_revoked")
    kind = OfferCancelKind::kRevoked;
  else if (m.type == "transfer_cancelled")
    kind = OfferCancelKind::kCancelled;
  else
    return std::nullopt;
  const json::Value* tid = m.body.find("transfer_id");
  if (tid == nullptr || tid->if_string() == nullptr) return std::nullopt;
  return OfferCancel{kind, *tid->if_string()};
}

namespace {

// The receive loop from `first_seq`, with `digest` and `bytes` over what the file already holds.
Result<fs::path> receive_from(const kf::Manifest& manifest, crypto::KeyView content_key, ChunkTransport& transport,
                              DownloadSink& sink, const EngineReceiveArgs& args, const ReceiveEvents& events,
                              std::uint64_t first_seq, crypto::Sha256& digest, std::uint64_t bytes) {
  // The cipher and the loop start at the same number, so a resumed receive opens the chunk it asks
  // for.
  kf::ChunkCipher cipher(content_key, manifest.nonce_prefix, first_seq);
  const std::uint32_t patience = std::max<std::uint32_t>(args.stall_limit, 1);
  // The cipher decides when the stream is over, not a count from the manifest.
  for (std::uint64_t seq = first_seq; !cipher.closed(); ++seq) {
    std::optional<Bytes> sealed;
    // Patience is per chunk: a `stall_limit` of 3 allows three asks with two waits between them,
    // and the count starts again at the next chunk.
    for (std::uint32_t ask = 1;; ++ask) {
      if (stop_requested(events.stop)) return plain(CoreErrorCode::kCancelled);
      KST_TRY(sealed, transport.recv_chunk(seq));
      if (sealed) break;
      if (ask >= patience) return plain(CoreErrorCode::kReceiveStalled);
      if (!stop_wait_for(events.stop, args.stall_interval)) return plain(CoreErrorCode::kCancelled);
    }
    auto open = cipher.open_any(seq, *sealed);
    if (!open.ok()) {
      reliability_add(args.reliability, Reliability::kXferChunkVerifyFail);
      return std::move(open).error();
    }
    kf::ChunkCipher::Opened opened = std::move(open).value();
    bytes = saturating_add(bytes, opened.plaintext.size());
    // Tested before the append, so the sink is never handed more than the manifest's size.
    if (bytes > manifest.size) return core_error(CoreError::too_large(bytes, manifest.size));
    // The range test comes first to keep the index valid; a chunk past the end of the hash list is
    // refused like one with a wrong hash.
    if (manifest.chunk_hashes &&
        (seq >= manifest.chunk_hashes->size() || crypto::blake3(opened.plaintext) != (*manifest.chunk_hashes)[seq])) {
      reliability_add(args.reliability, Reliability::kXferChunkVerifyFail);
      return core_error(CoreError::chunk_hash_mismatch(seq));
    }
    digest.update(opened.plaintext);
    KST_TRY_STATUS(sink.append(opened.plaintext));
    secure_wipe(std::span<std::uint8_t>(opened.plaintext));
    // Reported after the append, so a checkpoint never covers a chunk the sink has not taken.
    if (events.checkpoint) events.checkpoint(seq + 1, bytes);
  }
  // The loop only bounds the total from above, so this is what catches a stream that ended early.
  // Nothing is published before it passes.
  if (digest.finish() != manifest.plaintext_hash) return plain(CoreErrorCode::kHashMismatch);
  (void)transport.acknowledge();
  // The acknowledgement's result is ignored: the content is complete and verified by now, and a
  // failed closing step should not cost the user the file.
  return sink.publish(manifest);
}

constexpr std::size_t kResumeReadBlock = 1'048'576;

// The sink is reopened at `bytes` and the loop starts at `next_seq`, so both have to describe the
// same point in the file.
struct ResumePoint {
  std::uint64_t next_seq = 0;
  std::uint64_t bytes = 0;
};

// What the temporary file of a broken receive still proves, fed into `digest`.
Result<ResumePoint> resume_point(const kf::Manifest& manifest, const kf::ReceiverResume& record,
                                 crypto::Sha256& digest) {
  std::ifstream in(record.temp_path, std::ios::binary);
  if (!in) return io_error();
  ResumePoint at;
  Bytes buf;
  if (!manifest.chunk_hashes) {
    // Without chunk hashes only the length can be checked: the whole file is what it says it is.
    buf.resize(kResumeReadBlock);
    std::uint64_t read = 0;
    // The last read comes back short and ends the loop, but its bytes are still hashed, because
    // the stream is tested again only after the body.
    while (in) {
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      if (in.bad()) return io_error();
      const auto n = static_cast<std::size_t>(in.gcount());
      digest.update(ByteView(buf.data(), n));
      read += n;
    }
    // A longer file is refused as well as a shorter one, since its extra bytes are already in the
    // digest.
    if (read != record.bytes_done)
      return core_error(CoreError::malformed_resume_state("temp file length does not match the persisted bytes_done"));
    return ResumePoint{record.next_seq, read};
  }
  const auto& hashes = *manifest.chunk_hashes;
  // Keeps the longest run of chunks that still match and never looks past the recorded `next_seq`.
  // With a record of 10 and a damaged chunk 7, the result is 7, and the transfer goes on from
  // there.
  for (std::uint64_t i = 0; i < record.next_seq; ++i) {
    if (!read_full_chunk(in, buf)) return io_error();
    if (buf.empty()) break;
    if (i >= hashes.size())
      return core_error(CoreError::malformed_resume_state("resume next_seq exceeds the manifest's chunk count"));
    // Compared before the digest is fed, so bytes that will be fetched again never enter the
    // whole-file hash.
    if (crypto::blake3(buf) != hashes[i]) break;
    digest.update(buf);
    at.next_seq = i + 1;
    at.bytes += buf.size();
  }
  secure_wipe(std::span<std::uint8_t>(buf));
  return at;
}

}  // namespace

Result<fs::path> engine_receive_chunks(const kf::Manifest& manifest, crypto::KeyView content_key,
                                       ChunkTransport& transport, DownloadSink& sink, const EngineReceiveArgs& args,
                                       const ReceiveEvents& events) {
  crypto::Sha256 digest;
  // A fresh receive is the shared loop from chunk 0 with an empty digest and no bytes held.
  return receive_from(manifest, content_key, transport, sink, args, events, 0, digest, 0);
}

Result<fs::path> engine_resume_receive(const kf::ReceiverResume& record, crypto::KeyView own_secret,
                                       const std::function<std::unique_ptr<ChunkTransport>(std::uint64_t)>& relay,
                                       DownloadSink& sink, const EngineReceiveArgs& args, const ReceiveEvents& events) {
  KST_TRY(const Bytes blob, base64_decode(record.sealed_manifest_b64));
  KST_TRY(const kf::OpenedManifest opened, kf::open_sealed_blob(own_secret, blob));
  KST_TRY_STATUS(kf::manifest_check(opened.manifest));
  crypto::Sha256 digest;
  KST_TRY(const ResumePoint at, resume_point(opened.manifest, record, digest));
  // The sink gets the verified length, so that it and the digest agree on where the next chunk
  // goes.
  KST_TRY_STATUS(sink.reopen(opened.manifest, record.temp_path, at.bytes));
  // Opened only after the local state has held up, and asked for the first chunk still needed.
  std::unique_ptr<ChunkTransport> transport = relay(at.next_seq);
  if (!transport) return core_error(CoreError::transport("no relay for the resumed receive"));
  transport->count_into(args.reliability);
  return receive_from(opened.manifest, crypto::key_view(opened.content_key), *transport, sink, args, events,
                      at.next_seq, digest, at.bytes);
}

Result<ReceivedFile> filesend_engine_receive(const EngineContext& ctx, const IncomingOffer& offer,
                                             const ReceiveRoute& route, DownloadSink& sink,
                                             const EngineReceiveArgs& args, const ReceiveEvents& events) {
  KST_TRY(const kf::OpenedManifest opened,
          kf::open_sealed_blob(crypto::key_view(ctx.own_secret), offer.sealed_manifest));
  // The sending device named inside the seal, among the sender's devices as the server lists them.
  if (!opened.sender) return plain(CoreErrorCode::kAuthFailed);
  KST_TRY(const account::LookupOutcome found, account::api_lookup(ctx.api, ctx.device_token, offer.from_email));
  if (found.kind != account::LookupKind::kDevices || found.devices.empty()) return lookup_failure(found.kind);
  const auto device = std::ranges::find(found.devices, opened.sender->device_id, &account::DirectoryDevice::device_id);
  if (device == found.devices.end()) return plain(CoreErrorCode::kAuthFailed);
  KST_TRY(const crypto::Bytes32 listed, kf::device_pubkey_decode_b64(device->pubkey));
  // The key inside the seal must be the one the server lists for that device; the device id alone
  // proves nothing.
  if (listed != opened.sender->public_key) return plain(CoreErrorCode::kAuthFailed);
  std::optional<crypto::Bytes32> pinned;
  if (ctx.pins) {
    KST_TRY(const std::optional<std::string> pin, ctx.pins->get(device->device_id));
    if (pin) {
      // The pin is compared as base64 text, the form in which it was stored.
      if (*pin != device->pubkey) return plain(CoreErrorCode::kPeerKeyChanged);
      pinned = listed;
    }
  }
  KST_TRY_STATUS(kf::sealed_sender_check(opened, device->device_id, pinned, false));
  // A device met for the first time is pinned only after the sender check has passed; an existing
  // pin is left as it is.
  if (ctx.pins && !pinned) KST_TRY_STATUS(ctx.pins->put(device->device_id, device->pubkey));
  KST_TRY_STATUS(kf::manifest_check(opened.manifest));

  // Opened before the offer is answered, so a sink that cannot take the file fails without the
  // sender being told yes.
  KST_TRY_STATUS(sink.open(opened.manifest));
  KST_TRY_STATUS(ctx.server->offer_respond(offer.transfer_id, true));
  // The route gets the key that was just matched against the seal, which ties the connection to
  // the device that made the offer.
  KST_TRY(ReceivedRoute path, route(listed));
  path.transport->count_into(args.reliability);
  KST_TRY(fs::path saved, engine_receive_chunks(opened.manifest, crypto::key_view(opened.content_key), *path.transport,
                                                sink, args, events));
  return ReceivedFile{std::move(saved), std::move(path.label)};
}

}  // namespace kst::quic
