#pragma once
// The one failure value of the engine. Every core operation (crypto, clip files, clip store,
// watermarks, vault, pairing, file transfer, server client) fails with a `CoreError`: a variant code
// plus the payload that variant carries. Each variant has a fixed English message, a category
// (`ErrorKind`) and a yes/no retry answer; the command layer turns those into the pages' error
// record, and the sync engine and the file-send supervisor use them to back off or give up.
//
// Carry one inside a `kst::Error` with `core_error(e)` and get it back with `err.kind<CoreError>()`.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error_kind.hpp"
#include "core/base/result.hpp"

namespace kst {

// The kinds of operating-system I/O failure the engine tells apart (mapped from errno).
enum class IoKind : std::uint8_t {
  kNotFound,
  kPermissionDenied,
  kConnectionRefused,
  kConnectionReset,
  kConnectionAborted,
  kNotConnected,
  kHostUnreachable,
  kNetworkUnreachable,
  kNetworkDown,
  kAddrInUse,
  kAddrNotAvailable,
  kBrokenPipe,
  kAlreadyExists,
  kWouldBlock,
  kNotADirectory,
  kIsADirectory,
  kDirectoryNotEmpty,
  kReadOnlyFilesystem,
  kStaleNetworkFileHandle,
  kInvalidInput,
  kInvalidData,
  kTimedOut,
  kWriteZero,
  kStorageFull,
  kFileTooLarge,
  kResourceBusy,
  kCrossesDevices,
  kTooManyLinks,
  kInvalidFilename,
  kInterrupted,
  kUnsupported,
  kUnexpectedEof,
  kOutOfMemory,
  kOther,
};

std::string_view io_kind_name(IoKind kind);

// An I/O failure: its kind, the raw OS error code when it came from an OS call, and its text.
struct IoFailure {
  IoKind kind = IoKind::kOther;
  std::optional<int> os_code;
  std::string text;

  friend bool operator==(const IoFailure&, const IoFailure&) = default;
};

// Maps an errno value to its kind; the text is the C library's description of it.
IoKind io_kind_from_errno(int err);
IoFailure io_failure_from_errno(int err);
// A failure that did not come from an OS call (a write that accepted no bytes, say).
IoFailure io_failure(IoKind kind, std::string text);

// The variants, in their fixed order (0..69).
enum class CoreErrorCode : std::uint8_t {
  kIo,
  kJson,
  kBase64,
  kKdf,
  kWeakKdfParams,
  kEncrypt,
  kDecrypt,
  kWrongPassphrase,
  kUnsupportedVersion,
  kIncompatibleVaultVersion,
  kMalformedVault,
  kMalformedClip,
  kMalformedJoinBundle,
  kTruncated,
  kAlreadyExists,
  kNoVault,
  kNotFound,
  kRandom,
  kAuthFailed,
  kPeerIdMismatch,
  kLanProtocol,
  kTooLarge,
  kApi,
  kApiRejected,
  kMalformedKey,
  kMalformedSealedBlob,
  kChunkOutOfOrder,
  kChunkAuth,
  kTransferTooLarge,
  kQuotaExceeded,
  kRelayFull,
  kTransferNotFound,
  kTransport,
  kPeerNotAvailable,
  kPeerNoDevice,
  kNoOtherDevices,
  kTargetDeviceUnavailable,
  kPeerKeyChanged,
  kOfferDeclined,
  kOfferTooLarge,
  kOfferDuplicate,
  kTransferTruncated,
  kReceiveStalled,
  kHashMismatch,
  kChunkHashMismatch,
  kSignalingTimeout,
  kCancelled,
  kTooManyDevices,
  kCancelledByPeer,
  kMalformedResumeState,
  kMalformedHistory,
  kMalformedClipStore,
  kMalformedWatermark,
  kNotTrustedDevice,
  kUnknownKeyEpoch,
  kVaultNotPublished,
  kWeakPassphrase,
  kLegacyRecoveryWouldBeLost,
  kRecoveryWrapTampered,
  kKeyHistoryFull,
  kNoRecovery,
  kShortCodeMismatch,
  kPairingCodeMismatch,
  kPairingBurned,
  kPairingExpired,
  kPairingConfirmFailed,
  kPairingUnconfirmed,
  kVaultWriteLost,
  kStaleVaultKey,
  kSelfRevoke,
};

inline constexpr std::size_t kCoreErrorVariantCount = 70;

// The variant's name as written in code ("NoVault").
std::string_view core_error_code_name(CoreErrorCode code);

// The vault format version this build reads (named in IncompatibleVaultVersion's message).
inline constexpr std::uint32_t kSupportedVaultVersion = 3;

// A core failure. Which payload fields are meaningful depends on `code`; build values with the
// factories below so the fields are always the right ones:
//   io                 Io
//   text               Json/Base64 (the component's own text), Kdf, AlreadyExists, NotFound,
//                      Random, LanProtocol, Api, Transport, every Malformed… reason,
//                      PeerIdMismatch.dialed, ApiRejected.code
//   text2              PeerIdMismatch.answered, ApiRejected.message
//   num                UnsupportedVersion, IncompatibleVaultVersion.found, Truncated.expected,
//                      TooLarge.size, OfferTooLarge.cap, ChunkHashMismatch.seq,
//                      TooManyDevices.count, UnknownKeyEpoch.epoch, PairingCodeMismatch.attempts_left,
//                      Json line (0: none)
//   num2               Truncated.actual, TooLarge.cap, Json column
struct CoreError {
  CoreErrorCode code = CoreErrorCode::kIo;
  IoFailure io;
  std::string text;
  std::string text2;
  std::uint64_t num = 0;
  std::uint64_t num2 = 0;

  // A variant without payload (NoVault, AuthFailed, ...).
  static CoreError plain(CoreErrorCode code);
  // A variant whose one payload is a text (Kdf, AlreadyExists, NotFound, Random, LanProtocol, Api,
  // Transport, Base64) or a fixed reason (MalformedVault, MalformedClip, ...).
  static CoreError with_text(CoreErrorCode code, std::string text);

  static CoreError from_io(IoFailure failure);
  static CoreError from_errno(int err);
  // The JSON reader's failure: its text without position, and the line and column (counted from 1;
  // line 0 when the read had no position).
  static CoreError json(std::string text, std::uint64_t line, std::uint64_t column);
  static CoreError base64(std::string text);
  static CoreError kdf(std::string text);
  static CoreError unsupported_version(std::uint32_t version);
  static CoreError incompatible_vault_version(std::uint32_t found);
  static CoreError malformed_vault(std::string reason);
  static CoreError malformed_clip(std::string reason);
  static CoreError malformed_join_bundle(std::string reason);
  static CoreError truncated(std::uint64_t expected, std::uint64_t actual);
  static CoreError already_exists(std::string what);
  static CoreError not_found(std::string what);
  static CoreError random(std::string text);
  static CoreError peer_id_mismatch(std::string dialed, std::string answered);
  static CoreError lan_protocol(std::string text);
  static CoreError too_large(std::uint64_t size, std::uint64_t cap);
  static CoreError api(std::string text);
  static CoreError api_rejected(std::string code, std::string message);
  static CoreError malformed_key(std::string reason);
  static CoreError malformed_sealed_blob(std::string reason);
  static CoreError transport(std::string text);
  static CoreError offer_too_large(std::uint64_t cap);
  static CoreError chunk_hash_mismatch(std::uint64_t seq);
  static CoreError too_many_devices(std::uint64_t count);
  static CoreError malformed_resume_state(std::string reason);
  static CoreError malformed_clip_store(std::string reason);
  static CoreError malformed_watermark(std::string reason);
  static CoreError unknown_key_epoch(std::uint64_t epoch);
  static CoreError pairing_code_mismatch(std::uint32_t attempts_left);

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

// The user-facing message ("entry already exists: /x"); the appending form writes into `out`.
std::string core_error_fmt(const CoreError& e);
void core_error_fmt(const CoreError& e, std::string& out);

// The category (validation, network, server, permission, storage, internal).
ErrorKind core_error_kind(const CoreError& e);

// Whether the failed operation is worth retrying.
bool core_error_is_transient(const CoreError& e);

// The narrower test of the backend poll: an Io failure of kind WouldBlock, TimedOut or Interrupted,
// or with a raw OS code in the cloud-file provider range 362..404.
bool io_error_is_transient(const CoreError& e);

// The category of an `Api` server text, and of a server error code.
ErrorKind api_text_category(std::string_view text);
ErrorKind server_code_category(std::string_view code);

// Debug rendering: the variant name and its fields ("Truncated { expected: 64, actual: 12 }").
struct DebugFlags {
  enum class Hex : std::uint8_t { kNone, kLower, kUpper };
  bool alternate = false;  // one field a line, indented four spaces
  Hex hex = Hex::kNone;    // integers in hexadecimal
};
void core_error_debug(const CoreError& e, std::string& out, DebugFlags flags = {});
// A text as debug output quotes it: quote, backslash and control characters escaped, invalid bytes
// as \x{..}.
void debug_quoted_append(std::string& out, std::string_view s);
std::string core_error_debug_text(const CoreError& e, DebugFlags flags = {});

// A `kst::Error` whose kind is `e` and whose message is its user-facing message.
Error core_error(CoreError e);
inline const CoreError* as_core_error(const Error& err) { return err.kind<CoreError>(); }

}  // namespace kst

// "{}" writes the message; "{:?}" the debug text, "{:#?}" its one-field-a-line form, and "x" or "X"
// before the "?" writes integers in hexadecimal.
template <>
struct fmt::formatter<kst::CoreError> {
  kst::DebugFlags flags;
  bool debug = false;

  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    for (; it != ctx.end() && *it != '}'; ++it) {
      switch (*it) {
        case '#':
          flags.alternate = true;
          break;
        case 'x':
          flags.hex = kst::DebugFlags::Hex::kLower;
          break;
        case 'X':
          flags.hex = kst::DebugFlags::Hex::kUpper;
          break;
        case '?':
          debug = true;
          break;
        default:
          throw format_error("invalid format for a core error");
      }
    }
    if (!debug && (flags.alternate || flags.hex != kst::DebugFlags::Hex::kNone)) {
      throw format_error("flags of a core error need the debug form (\"?\")");
    }
    return it;
  }

  template <class FormatContext>
  auto format(const kst::CoreError& e, FormatContext& ctx) const {
    const std::string text = debug ? kst::core_error_debug_text(e, flags) : kst::core_error_fmt(e);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
