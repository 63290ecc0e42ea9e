#pragma once
// A file offered to another of the user's own devices inside a LAN session, sealed under the
// session key (the vault key every trusted device holds). Two forms:
//
//   whole file (v 1): header frame, then one frame with the XChaCha20-Poly1305 seal of the file,
//     bound to the header's name, mime, transfer id, sender name and size;
//   chunked (v 2): the header carries a fresh content key wrapped under the session key (bound to
//     the same fields plus the nonce prefix, chunk size and form); then one frame per chunk sealed
//     by the chunk cipher. From session protocol 11 the receiver first answers how many leading
//     chunks it already holds ({"have": n}) and the sender continues from there. From protocol 22
//     the last chunk is followed by the sender's digest of the whole file ({"blake3": ...}), which
//     the receiver checks before it keeps the file; older peers neither send nor expect it.
//
// The sender keeps one ChunkedOfferState across the attempts of one send, which is what lets a
// receiver continue a broken transfer.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/filesend/file_offer_header.hpp"
#include "core/filesend/source_file.hpp"
#include "core/lan/session.hpp"

namespace kst::filesend {

inline constexpr std::uint64_t kOfferHeaderMax = 65'536;
inline constexpr std::uint64_t kWholeOfferMax = 52'428'800;
inline constexpr std::uint32_t kOfferChunkSize = 1'048'576;
// Chunks sealed or opened at once by one offer at most: past four, the socket and the disk set
// the pace, not the crypto.
inline constexpr unsigned kOfferChunkWorkersMax = 4;
// The first session protocols with chunked offers and with resumable ones.
inline constexpr std::uint32_t kChunkedOfferProtocol = 9;
inline constexpr std::uint32_t kResumableOfferProtocol = 11;
inline constexpr std::uint32_t kDigestOfferProtocol = lan::kLanOfferDigestVersion;

using ProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The associated data that binds a header into the seal of a whole-file body / a key wrap.
Bytes lan_offer_signing_input_v1(const FileOfferHeader& h);
Bytes lan_offer_signing_input_v2(const FileOfferHeader& h);

// Chunks of an offer: ceil(size / chunk_size), and 1 for an empty file.
std::uint64_t offer_chunk_count(std::uint64_t size, std::uint32_t chunk_size);
// The plaintext bytes of chunk `i`: chunk_size, less for the last one, 0 past the end.
std::uint64_t offer_chunk_plain_size(std::uint64_t size, std::uint32_t chunk_size, std::uint64_t i);

// The key material of a chunked offer that passed its checks and whose wrap opened.
struct OpenedOfferKeys {
  crypto::Key32 content_key;
  NoncePrefix nonce_prefix{};
  std::uint32_t chunk_size = 0;
};
Result<OpenedOfferKeys> lan_chunked_offer_open(crypto::KeyView session_key, const FileOfferHeader& h);
// Reads the body frame of a whole-file offer (cap + 16) and appends the file to `out`.
Status lan_offer_open_whole(lan::Session& s, crypto::KeyView session_key, const FileOfferHeader& h, std::uint64_t cap,
                            Bytes& out);

Status lan_offer_write_header(lan::Session& s, const FileOfferHeader& h);
Result<FileOfferHeader> lan_offer_read_header(lan::Session& s);
Status lan_offer_write_have(lan::Session& s, std::uint64_t have);
// The answer in place of "have" of a receiver that takes nothing of the offer now (its `why`);
// the sender's read of it fails with that text, an error of kind `OfferRefused` it may try again
// after (the receiver has no room now).
struct OfferRefused {};
Status lan_offer_write_refused(lan::Session& s, std::string_view why);
Result<std::uint64_t> lan_offer_read_have(lan::Session& s);
Status lan_offer_write_digest(lan::Session& s, const crypto::Bytes32& digest);
Result<crypto::Bytes32> lan_offer_read_digest(lan::Session& s);

// The sender's withdrawal of the transfer `transfer_id` it cancelled (form 3): whether the receiver
// dropped anything it held of it. A receiver that predates withdrawals ends the session instead,
// which reads as an error.
Result<bool> lan_offer_send_withdraw(lan::Session& s, const std::string& transfer_id);
Status lan_offer_write_withdrawn(lan::Session& s, bool dropped);

// A whole-file offer of `bytes` (TooLarge above 52,428,800), header and body; the offer's fresh
// transfer id goes to `transfer_id` when given.
Status lan_offer_send_whole(lan::Session& s, crypto::KeyView session_key, const std::string& name,
                            const std::string& mime, const std::string& from_name, ByteView bytes,
                            std::string* transfer_id = nullptr);

struct ChunkedOfferState {
  std::string transfer_id;
  std::string name, mime, from_name;
  std::uint64_t size = 0;
  crypto::Key32 content_key;
  NoncePrefix nonce_prefix{};
  std::uint64_t confirmed = 0;  // chunks the receiver confirmed in its last answer
  std::uint64_t sent = 0;       // one past the highest chunk ever written
  std::uint32_t chunk_size = kOfferChunkSize;
  // The source as the send began: an attempt that finds it otherwise fails for good (and draws
  // fresh keys, so nothing of the changed file ever goes under nonces already used). None: not
  // checked.
  std::optional<SourceStamp> stamp;
  // The whole file's digest for the closing frame, from a reader of its own; none: the file is
  // read for it after the last chunk.
  std::function<Result<crypto::Bytes32>()> digest;
  ReliabilityCounters* reliability = nullptr;  // the program's counters; none: not counted
};
// A new transfer id and fresh keys (Random when the system has none).
Result<ChunkedOfferState> chunked_offer_state_new(std::string name, std::string mime, std::string from_name,
                                                  std::uint64_t size);
// Fresh content key and nonce prefix; nothing confirmed or sent.
Status chunk_keys_generate(ChunkedOfferState& state);

// One attempt of a chunked offer on a session of `protocol`, reading the chunks from `file`. A set
// `cancel` (looked at before each chunk) ends it with Cancelled. With a stamp, the file is checked
// against it before the header and after the last chunk.
Status lan_offer_send_chunked(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                              ChunkedOfferState& state, const std::filesystem::path& file, const ProgressSink& progress,
                              const std::atomic<bool>* cancel = nullptr);

}  // namespace kst::filesend
