/*
 * Carries file offers over a LAN session, with a sending and a receiving half for the frames they
 * exchange. A chunked send writes its header, reads how many chunks the receiver has when the
 * protocol allows resuming, runs the rest through a read, seal and send pipeline, and closes with
 * a digest on newer protocols. Both halves rebuild the same associated data from the header, so a
 * field it covers cannot differ between them without the seal failing to open. ChunkedOfferState
 * carries keys and chunk counts between attempts, and the counts hold only under those keys.
 */
#include "core/filesend/lan_offer.hpp"

#include <algorithm>
#include <fstream>

#include "core/base/encoding.hpp"
#include "core/base/ordered_pipeline.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/resume_ack.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"

namespace kst::filesend {
namespace {

// The labels differ, so associated data built for one form can never equal that of the other, and
// a seal made for a whole file does not open as a key wrap.
constexpr std::string_view kBindingV1 = "kestralon/v1/lan-file-offer";
constexpr std::string_view kBindingV2 = "kestralon/v2/lan-file-offer-chunked";
constexpr std::uint64_t kWithdrawAckMax = 1024;
constexpr std::uint64_t kDigestFrameMax = 1024;

// Little-endian at a fixed eight bytes on any platform: 258 becomes 02 01 and six zero bytes.
// Sender and receiver must agree on this to the byte, or no seal opens.
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length in front keeps neighbouring fields apart: without it a name "ab" with mime "c" would
// bind to the same bytes as "a" with "bc".
void put_text(Bytes& out, std::string_view text) {
  put_u64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

Bytes binding_head(std::string_view label, const FileOfferHeader& h) {
  Bytes out(label.begin(), label.end());
  put_text(out, h.name);
  put_text(out, h.mime);
  put_text(out, h.transfer_id);
  put_text(out, h.from_name);
  return out;
}

Result<crypto::Nonce24> fresh_nonce() {
  auto nonce = crypto::random_nonce24();
  if (!nonce.ok()) return to_core_error(std::move(nonce).error());
  return *nonce;
}

Result<std::string> fresh_transfer_id() {
  auto id = crypto::uuid_v4();
  if (!id.ok()) return to_core_error(std::move(id).error());
  return crypto::uuid_text(*id);
}

Error io_text(IoKind kind, std::string text) {
  return core_error(CoreError::from_io(io_failure(kind, std::move(text))));
}

// Chunks `start` to n - 1 as frames: read in order on a thread of their own, sealed on the
// workers in place (the chunk cipher, and at protocol 20 the session's seal; from 21 on the chunk
// frames go bare), and written in order on the caller's thread, so the file, the ciphers and the
// socket run side by side.
Status send_chunks(lan::Session& s, ChunkedOfferState& state, std::ifstream& in, std::uint64_t start, std::uint64_t n,
                   const ProgressSink& progress, const std::atomic<bool>* cancel) {
  const lan::BareFrames bare(s, s.peer().version >= lan::kLanBareChunksVersion);
  const crypto::Aes256Gcm gcm(crypto::key_view(state.content_key));
  const std::uint64_t chunk = state.chunk_size;
  const auto plain_size = [&](std::uint64_t i) { return offer_chunk_plain_size(state.size, state.chunk_size, i); };
  // One counter is taken for each chunk still to go, as a block, because the workers prepare
  // frames in no fixed order. Chunk i uses the counter at distance i - start: with start 3 and n
  // 10, seven are reserved and chunk 5 gets first_counter + 2.
  const std::uint64_t first_counter = s.reserve_send(n - start);
  const std::size_t overhead = s.frame_overhead();
  PipelineStages stages{[&](std::uint64_t i, Bytes& frame) -> Status {
                          if (cancel && cancel->load()) return core_error(CoreError::plain(CoreErrorCode::kCancelled));
                          const std::uint64_t want = plain_size(i);
                          frame.resize(overhead + want + kChunkTagSize);
                          in.read(reinterpret_cast<char*>(frame.data() + 4), static_cast<std::streamsize>(want));
                          if (static_cast<std::uint64_t>(in.gcount()) != want)
                            return io_text(IoKind::kUnexpectedEof, "the source file ended before its size");
                          return {};
                        },
                        [&](std::uint64_t i, Bytes& frame) -> Status {
                          const std::span<std::uint8_t> sealed =
                              std::span<std::uint8_t>(frame).subspan(4, plain_size(i) + kChunkTagSize);
                          // The i + 1 == n flag marks the last chunk for the cipher, so n must be
                          // the count for the whole file and not for this attempt.
                          KST_TRY_STATUS(chunk_seal_in_place(gcm, state.nonce_prefix, i, i + 1 == n, sealed));
                          return s.prepare_frame(first_counter + (i - start), frame);
                        },
                        [&](std::uint64_t i, Bytes& frame) -> Status {
                          if (cancel && cancel->load()) return core_error(CoreError::plain(CoreErrorCode::kCancelled));
                          KST_TRY_STATUS(s.send_prepared(frame));
                          // A resumed attempt may start below the highest chunk written earlier,
                          // and sent must not fall back: with sent at 7 and a start at 5, it stays
                          // 7 until chunk 7 has gone and makes it 8.
                          state.sent = std::max(state.sent, i + 1);
                          if (progress) progress(std::min(state.size, (i + 1) * chunk), state.size);
                          return {};
                        }};
  OrderedPipeline pipeline(pipeline_shape(kOfferChunkWorkersMax, /*caller_drains=*/true), std::move(stages));
  PipelineOutcome out = pipeline.run(start, n);
  // Counters were taken for frames that never went: the session cannot go on.
  if (!out.status.ok()) s.poison();
  return std::move(out.status);
}

}  // namespace

Bytes lan_offer_signing_input_v1(const FileOfferHeader& h) {
  Bytes out = binding_head(kBindingV1, h);
  put_u64(out, h.size);
  return out;
}

Bytes lan_offer_signing_input_v2(const FileOfferHeader& h) {
  Bytes out = binding_head(kBindingV2, h);
  put_text(out, h.nonce_prefix.value_or(""));
  put_u64(out, h.size);
  put_u64(out, h.chunk_size.value_or(0));
  put_u64(out, h.v);
  return out;
}

// Rounds up: 2,500,000 bytes in chunks of 1,048,576 make 3. The early return also keeps a zero
// chunk_size out of the division.
std::uint64_t offer_chunk_count(std::uint64_t size, std::uint32_t chunk_size) {
  if (size == 0 || chunk_size == 0) return 1;
  return (size + chunk_size - 1) / chunk_size;
}

// The inner min stops the subtraction from wrapping below zero once i * chunk passes the size. For
// 2,500,000 bytes in chunks of 1,048,576, chunk 2 holds 2,500,000 - 2,097,152 = 402,848 bytes and
// chunk 3 holds 0.
std::uint64_t offer_chunk_plain_size(std::uint64_t size, std::uint32_t chunk_size, std::uint64_t i) {
  const std::uint64_t chunk = chunk_size;
  return std::min(chunk, size - std::min(size, i * chunk));
}

Result<OpenedOfferKeys> lan_chunked_offer_open(crypto::KeyView session_key, const FileOfferHeader& h) {
  FileOfferHeader as_chunked = h;
  as_chunked.v = kFileOfferChunked;  // the chunked checks, whatever form the caller read
  KST_TRY(const FileOfferParams p, file_offer_check(as_chunked));
  // The binding is made from h and not from as_chunked, so the form number the sender wrote is
  // what the seal vouches for; a header with v altered on the way fails here.
  auto key = crypto::crypto_aead_open(session_key, p.nonce, lan_offer_signing_input_v2(h), p.key_wrap);
  if (!key.ok()) return to_core_error(std::move(key).error());
  if (key->size() != 32) {
    secure_wipe(*key);
    return core_error(CoreError::malformed_key("wrapped content key is the wrong length"));
  }
  OpenedOfferKeys out;
  out.content_key = crypto::Key32(*key);
  secure_wipe(*key);
  out.nonce_prefix = p.nonce_prefix;
  out.chunk_size = p.chunk_size;
  return out;
}

Status lan_offer_open_whole(lan::Session& s, crypto::KeyView session_key, const FileOfferHeader& h, std::uint64_t cap,
                            Bytes& out) {
  FileOfferHeader as_whole = h;
  as_whole.v = kFileOfferWhole;
  KST_TRY(const FileOfferParams p, file_offer_check(as_whole));
  KST_TRY(const Bytes body, s.receive(cap + crypto::kAeadTagSize));
  auto plain = crypto::crypto_aead_open(session_key, p.nonce, lan_offer_signing_input_v1(h), body);
  if (!plain.ok()) return to_core_error(std::move(plain).error());
  // The header's size is part of the binding, so these two checks catch a sender whose body
  // disagrees with its own header. They come before the insert, which leaves out as it was when
  // the receipt fails.
  if (plain->size() < h.size) return core_error(CoreError::truncated(h.size, plain->size()));
  if (plain->size() > h.size) return core_error(CoreError::too_large(plain->size(), h.size));
  out.insert(out.end(), plain->begin(), plain->end());
  secure_wipe(*plain);
  return {};
}

Status lan_offer_write_header(lan::Session& s, const FileOfferHeader& h) {
  return s.send(as_bytes(file_offer_header_serialize(h)));
}

Result<FileOfferHeader> lan_offer_read_header(lan::Session& s) {
  KST_TRY(const Bytes frame, s.receive(kOfferHeaderMax));
  return to_core(file_offer_header_deserialize(as_text(frame)));
}

Status lan_offer_write_have(lan::Session& s, std::uint64_t have) {
  return s.send(as_bytes(json::record_encode(ResumeAck{have, std::nullopt})));
}

Status lan_offer_write_refused(lan::Session& s, std::string_view why) {
  return s.send(as_bytes(json::record_encode(ResumeAck{0, std::string(why)})));
}

Result<std::uint64_t> lan_offer_read_have(lan::Session& s) {
  KST_TRY(const Bytes frame, s.receive(lan::kFrameMax));
  KST_TRY(const ResumeAck ack, to_core(json::record_decode<ResumeAck>(as_text(frame))));
  // A refusal wins over the have it came with, which lan_offer_write_refused sets to 0; read as a
  // count, it would make the sender start from the first chunk.
  if (ack.refused) return Error::of(OfferRefused{}, *ack.refused);
  return ack.have;
}

Status lan_offer_write_digest(lan::Session& s, const crypto::Bytes32& digest) {
  return s.send(as_bytes(json::record_encode(OfferDigest{base64_encode(digest)})));
}

Result<crypto::Bytes32> lan_offer_read_digest(lan::Session& s) {
  KST_TRY(const Bytes frame, s.receive(kDigestFrameMax));
  KST_TRY(const OfferDigest record, to_core(json::record_decode<OfferDigest>(as_text(frame))));
  auto bytes = base64_decode(record.blake3);
  if (!bytes.ok() || bytes->size() != crypto::Bytes32{}.size())
    return lan::lan_protocol_error("file offer digest is not 32 bytes of base64");
  crypto::Bytes32 digest{};
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

Result<bool> lan_offer_send_withdraw(lan::Session& s, const std::string& transfer_id) {
  FileOfferHeader h;
  h.v = kFileOfferWithdraw;
  h.transfer_id = transfer_id;
  KST_TRY_STATUS(lan_offer_write_header(s, h));
  KST_TRY(const Bytes frame, s.receive(kWithdrawAckMax));
  KST_TRY(const WithdrawAck ack, to_core(json::record_decode<WithdrawAck>(as_text(frame))));
  return ack.dropped;
}

Status lan_offer_write_withdrawn(lan::Session& s, bool dropped) {
  return s.send(as_bytes(json::record_encode(WithdrawAck{dropped})));
}

Status lan_offer_send_whole(lan::Session& s, crypto::KeyView session_key, const std::string& name,
                            const std::string& mime, const std::string& from_name, ByteView bytes,
                            std::string* transfer_id) {
  if (bytes.size() > kWholeOfferMax) return core_error(CoreError::too_large(bytes.size(), kWholeOfferMax));
  KST_TRY(const crypto::Nonce24 nonce, fresh_nonce());
  FileOfferHeader h;
  h.v = kFileOfferWhole;
  h.name = name;
  h.mime = mime;
  h.size = bytes.size();
  h.nonce = base64_encode(nonce);
  KST_TRY(h.transfer_id, fresh_transfer_id());
  if (transfer_id) *transfer_id = h.transfer_id;
  h.from_name = from_name;
  const Bytes body = crypto::crypto_aead_seal(session_key, nonce, lan_offer_signing_input_v1(h), bytes);
  KST_TRY_STATUS(lan_offer_write_header(s, h));
  return s.send(body);
}

// confirmed and sent count chunks sealed under the old keys, so they go back to 0 together with
// the draw. The transfer id stays, which keeps later attempts the same transfer.
Status chunk_keys_generate(ChunkedOfferState& state) {
  if (auto r = crypto::random_fill(state.content_key.span()); !r.ok()) return to_core_error(std::move(r).error());
  auto prefix = crypto::random_bytes12();
  if (!prefix.ok()) return to_core_error(std::move(prefix).error());
  state.nonce_prefix = *prefix;
  state.confirmed = 0;
  state.sent = 0;
  return {};
}

namespace {

// The chunks written so far are given up: the offer goes again from its first byte, under keys
// never used on the wire.
Status restart_from_zero(ChunkedOfferState& state) {
  if (state.sent != 0) reliability_add(state.reliability, Reliability::kXferRestartFromZero);
  return chunk_keys_generate(state);
}

}  // namespace

Result<ChunkedOfferState> chunked_offer_state_new(std::string name, std::string mime, std::string from_name,
                                                  std::uint64_t size) {
  ChunkedOfferState state;
  KST_TRY(state.transfer_id, fresh_transfer_id());
  state.name = std::move(name);
  state.mime = std::move(mime);
  state.from_name = std::move(from_name);
  state.size = size;
  KST_TRY_STATUS(chunk_keys_generate(state));
  return state;
}

Status lan_offer_send_chunked(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                              ChunkedOfferState& state, const std::filesystem::path& file, const ProgressSink& progress,
                              const std::atomic<bool>* cancel) {
  const bool resumable = protocol >= kResumableOfferProtocol;
  // A changed source never goes on under the keys its old chunks went under.
  const auto unchanged = [&]() -> Status {
    if (!state.stamp) return {};
    Status st = source_stamp_check(file, *state.stamp);
    // The redraw happens on the way out, and the caller still gets the stamp's own error in st
    // unless the draw itself fails.
    if (!st.ok()) KST_TRY_STATUS(chunk_keys_generate(state));
    return st;
  };
  KST_TRY_STATUS(unchanged());
  // An older receiver cannot continue, so a retry starts over under keys never used on the wire.
  if (!resumable && state.sent != 0) KST_TRY_STATUS(restart_from_zero(state));
  KST_TRY(const crypto::Nonce24 nonce, fresh_nonce());
  FileOfferHeader h;
  h.v = kFileOfferChunked;
  h.name = state.name;
  h.mime = state.mime;
  h.size = state.size;
  h.nonce = base64_encode(nonce);
  h.transfer_id = state.transfer_id;
  h.from_name = state.from_name;
  h.nonce_prefix = base64_encode(state.nonce_prefix);
  h.chunk_size = state.chunk_size;
  if (resumable) h.resume_of = state.transfer_id;
  // The wrap is made last, as its binding reads the name, size, nonce prefix, chunk size and other
  // fields set above. The nonce is drawn for each attempt, since a retry may seal the same content
  // key again under the same session key.
  h.key_wrap = base64_encode(
      crypto::crypto_aead_seal(session_key, nonce, lan_offer_signing_input_v2(h), state.content_key.view()));
  const std::string json = file_offer_header_serialize(h);
  // lan_offer_read_header accepts no more than this, so a long name or type fails here with a
  // clear error instead of at the receiver.
  if (json.size() > kOfferHeaderMax) return core_error(CoreError::too_large(json.size(), kOfferHeaderMax));
  KST_TRY_STATUS(s.send(as_bytes(json)));

  const std::uint64_t n = offer_chunk_count(state.size, state.chunk_size);
  std::uint64_t start = 0;
  if (resumable) {
    KST_TRY(const std::uint64_t have, lan_offer_read_have(s));
    if (have > n) return lan::lan_protocol_error("resume ack claims more chunks than the file has");
    // With 6 chunks confirmed earlier, an answer of 4 means the receiver lost some. The header of
    // this attempt already went out with the old keys, so fresh ones can serve only a later
    // attempt and this one ends. An answer from 6 up to n is taken, even above what was confirmed,
    // because chunks may arrive without their confirmation coming back.
    if (have < state.confirmed) {
      KST_TRY_STATUS(restart_from_zero(state));
      return lan::lan_protocol_error("peer no longer holds the chunks it confirmed; restarting with fresh keys");
    }
    state.confirmed = have;
    start = have;
  }
  if (progress) progress(std::min(state.size, start * state.chunk_size), state.size);
  // n is at least 1, so an attempt that starts at 0 always has a chunk to send, even for an empty
  // file. When the receiver has them all, the source is not opened and no digest follows.
  if (start == n) return {};

  std::ifstream in(file, std::ios::binary);
  if (!in) return io_text(IoKind::kNotFound, "cannot open " + file.string());
  in.seekg(static_cast<std::streamoff>(start * state.chunk_size));
  KST_TRY_STATUS(send_chunks(s, state, in, start, n, progress, cancel));
  char extra = 0;
  // One readable byte past the offered size means the source grew while it was sent. size + 1 is
  // the least it can now be, not a measured length.
  if (in.read(&extra, 1) && in.gcount() == 1) return core_error(CoreError::too_large(state.size + 1, state.size));
  KST_TRY_STATUS(unchanged());
  if (protocol < kDigestOfferProtocol) return {};
  Result<crypto::Bytes32> digest = [&]() -> Result<crypto::Bytes32> {
    if (state.digest) return state.digest();
    KST_TRY(const SourceStamp stamp, source_stamp_read(file));
    if (stamp.size != state.size) return source_changed_error();
    return source_digest(file, stamp, [cancel] { return cancel && cancel->load(); });
  }();
  if (!digest.ok()) {
    // The receiver holds every chunk and waits for the digest: whatever it was sent must not be
    // continued.
    if (source_changed(digest.error())) KST_TRY_STATUS(chunk_keys_generate(state));
    return std::move(digest).error();
  }
  return lan_offer_write_digest(s, *digest);
}

}  // namespace kst::filesend
