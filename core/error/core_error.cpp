#include "core/error/core_error.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/base/utf8.hpp"

namespace kst {

namespace {

using C = CoreErrorCode;
using K = ErrorKind;

// How a variant answers "worth retrying?".
enum class Retry : std::uint8_t { No, Yes, KindRule, IoRule };

struct VariantInfo {
  std::string_view name;
  ErrorKind category;  // for Io, Api and ApiRejected computed from the payload instead
  Retry retry;
};

constexpr std::array<VariantInfo, kCoreErrorVariantCount> kVariants = {{
    {"Io", K::Storage, Retry::IoRule},
    {"Json", K::Internal, Retry::No},
    {"Base64", K::Internal, Retry::No},
    {"Kdf", K::Internal, Retry::No},
    {"WeakKdfParams", K::Internal, Retry::No},
    {"Encrypt", K::Internal, Retry::No},
    {"Decrypt", K::Internal, Retry::No},
    {"WrongPassphrase", K::Permission, Retry::No},
    {"UnsupportedVersion", K::Storage, Retry::No},
    {"IncompatibleVaultVersion", K::Storage, Retry::No},
    {"MalformedVault", K::Storage, Retry::No},
    {"MalformedClip", K::Internal, Retry::No},
    {"MalformedJoinBundle", K::Validation, Retry::No},
    {"Truncated", K::Storage, Retry::Yes},
    {"AlreadyExists", K::Validation, Retry::No},
    {"NoVault", K::Storage, Retry::No},
    {"NotFound", K::Storage, Retry::No},
    {"Random", K::Internal, Retry::No},
    {"AuthFailed", K::Permission, Retry::No},
    {"PeerIdMismatch", K::Network, Retry::No},
    {"LanProtocol", K::Network, Retry::Yes},
    {"TooLarge", K::Validation, Retry::No},
    {"Api", K::Server, Retry::KindRule},
    {"ApiRejected", K::Validation, Retry::KindRule},
    {"MalformedKey", K::Validation, Retry::No},
    {"MalformedSealedBlob", K::Internal, Retry::No},
    {"ChunkOutOfOrder", K::Internal, Retry::No},
    {"ChunkAuth", K::Internal, Retry::No},
    {"TransferTooLarge", K::Validation, Retry::No},
    {"QuotaExceeded", K::Server, Retry::Yes},
    {"RelayFull", K::Server, Retry::Yes},
    {"TransferNotFound", K::Server, Retry::No},
    {"Transport", K::Network, Retry::Yes},
    {"PeerNotAvailable", K::Validation, Retry::No},
    {"PeerNoDevice", K::Validation, Retry::No},
    {"NoOtherDevices", K::Validation, Retry::No},
    {"TargetDeviceUnavailable", K::Validation, Retry::No},
    {"PeerKeyChanged", K::Permission, Retry::No},
    {"OfferDeclined", K::Permission, Retry::No},
    {"OfferTooLarge", K::Validation, Retry::No},
    {"OfferDuplicate", K::Validation, Retry::No},
    {"TransferTruncated", K::Network, Retry::Yes},
    {"ReceiveStalled", K::Network, Retry::No},
    {"HashMismatch", K::Internal, Retry::No},
    {"ChunkHashMismatch", K::Internal, Retry::No},
    {"SignalingTimeout", K::Network, Retry::Yes},
    {"Cancelled", K::Validation, Retry::No},
    {"TooManyDevices", K::Validation, Retry::No},
    {"CancelledByPeer", K::Validation, Retry::No},
    {"MalformedResumeState", K::Internal, Retry::No},
    {"MalformedHistory", K::Internal, Retry::No},
    {"MalformedClipStore", K::Internal, Retry::No},
    {"MalformedWatermark", K::Internal, Retry::No},
    {"NotTrustedDevice", K::Permission, Retry::No},
    {"UnknownKeyEpoch", K::Permission, Retry::No},
    {"VaultNotPublished", K::Internal, Retry::No},
    {"WeakPassphrase", K::Validation, Retry::No},
    {"LegacyRecoveryWouldBeLost", K::Permission, Retry::No},
    {"RecoveryWrapTampered", K::Internal, Retry::No},
    {"KeyHistoryFull", K::Storage, Retry::No},
    {"NoRecovery", K::Permission, Retry::No},
    {"ShortCodeMismatch", K::Validation, Retry::No},
    {"PairingCodeMismatch", K::Validation, Retry::No},
    {"PairingBurned", K::Validation, Retry::No},
    {"PairingExpired", K::Validation, Retry::No},
    {"PairingConfirmFailed", K::Validation, Retry::No},
    {"PairingUnconfirmed", K::Network, Retry::Yes},
    {"VaultWriteLost", K::Storage, Retry::Yes},
    {"StaleVaultKey", K::Permission, Retry::No},
}};
static_assert(static_cast<std::size_t>(C::StaleVaultKey) + 1 == kCoreErrorVariantCount);

const VariantInfo& info(C code) { return kVariants[static_cast<std::size_t>(code)]; }

constexpr std::array<std::string_view, static_cast<std::size_t>(IoKind::Other) + 1> kIoKindNames = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "ConnectionAborted",
    "NotConnected",
    "HostUnreachable",
    "NetworkUnreachable",
    "NetworkDown",
    "AddrInUse",
    "AddrNotAvailable",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "FileTooLarge",
    "ResourceBusy",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "Other",
};

bool has_white_space(std::string_view text) {
  for (char32_t c : utf8::code_points(text))
    if (utf8::is_white_space(c)) return true;
  return false;
}

// "404", "+404": a status number up to 65535; anything else is not one.
std::optional<std::uint32_t> parse_status(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(ch - '0');
    if (n > 65535) return std::nullopt;
  }
  return n;
}

ErrorKind status_category(std::uint32_t status) {
  switch (status) {
    case 401:
    case 403:
      return K::Permission;
    case 400:
    case 404:
    case 409:
    case 413:
    case 422:
      return K::Validation;
    default:
      return K::Server;
  }
}

// ---- debug rendering ----

std::string quoted(std::string_view s) {
  std::string out;
  debug_quoted_append(out, s);
  return out;
}

std::string integer(std::uint64_t n, DebugFlags flags) {
  switch (flags.hex) {
    case DebugFlags::Hex::Lower:
      return fmt::format("{:x}", n);
    case DebugFlags::Hex::Upper:
      return fmt::format("{:X}", n);
    case DebugFlags::Hex::None:
      break;
  }
  return fmt::format("{}", n);
}

struct Field {
  std::string_view name;  // empty for an unnamed field
  std::string value;      // already rendered; may span lines in the alternate form
};

// Name alone, Name(a, b), or Name { x: a, y: b }; the alternate form puts each field on its own
// line, four spaces in, with multi-line values indented as a whole.
void append_debug(std::string& out, std::string_view name, const std::vector<Field>& fields, bool alternate) {
  out += name;
  if (fields.empty()) return;
  const bool named = !fields.front().name.empty();
  out += named ? (alternate ? " {\n" : " { ") : (alternate ? "(\n" : "(");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (alternate) {
      out += "    ";
    } else if (i > 0) {
      out += ", ";
    }
    if (named) {
      out += f.name;
      out += ": ";
    }
    if (alternate) {
      for (char ch : f.value) {
        out += ch;
        if (ch == '\n') out += "    ";
      }
      out += ",\n";
    } else {
      out += f.value;
    }
  }
  if (named) {
    out += alternate ? "}" : " }";
  } else {
    out += ")";
  }
}

std::string io_failure_debug(const IoFailure& io, DebugFlags flags) {
  std::vector<Field> fields;
  fields.push_back({"kind", std::string(io_kind_name(io.kind))});
  if (io.os_code) fields.push_back({"os_code", fmt::format("{}", *io.os_code)});
  fields.push_back({"text", quoted(io.text)});
  std::string out;
  append_debug(out, "IoFailure", fields, flags.alternate);
  return out;
}

std::vector<Field> debug_fields(const CoreError& e, DebugFlags flags) {
  auto num = [&](std::uint64_t n) { return integer(n, flags); };
  switch (e.code) {
    case C::Io:
      return {{"", io_failure_debug(e.io, flags)}};
    case C::Json: {
      std::string inner;
      append_debug(inner, "DecodeError", {{"text", quoted(e.text)}, {"line", num(e.num)}, {"column", num(e.num2)}},
                   flags.alternate);
      return {{"", inner}};
    }
    case C::Base64: {
      std::string inner;
      append_debug(inner, "Base64Error", {{"", quoted(e.text)}}, flags.alternate);
      return {{"", inner}};
    }
    case C::Kdf:
    case C::MalformedVault:
    case C::MalformedClip:
    case C::MalformedJoinBundle:
    case C::AlreadyExists:
    case C::NotFound:
    case C::Random:
    case C::LanProtocol:
    case C::Api:
    case C::MalformedKey:
    case C::MalformedSealedBlob:
    case C::Transport:
    case C::MalformedResumeState:
    case C::MalformedHistory:
    case C::MalformedClipStore:
    case C::MalformedWatermark:
      return {{"", quoted(e.text)}};
    case C::UnsupportedVersion:
      return {{"", num(e.num)}};
    case C::IncompatibleVaultVersion:
      return {{"found", num(e.num)}};
    case C::Truncated:
      return {{"expected", num(e.num)}, {"actual", num(e.num2)}};
    case C::PeerIdMismatch:
      return {{"dialed", quoted(e.text)}, {"answered", quoted(e.text2)}};
    case C::TooLarge:
      return {{"size", num(e.num)}, {"cap", num(e.num2)}};
    case C::ApiRejected:
      return {{"code", quoted(e.text)}, {"message", quoted(e.text2)}};
    case C::OfferTooLarge:
      return {{"cap", num(e.num)}};
    case C::ChunkHashMismatch:
      return {{"seq", num(e.num)}};
    case C::TooManyDevices:
      return {{"count", num(e.num)}};
    case C::UnknownKeyEpoch:
      return {{"epoch", num(e.num)}};
    case C::PairingCodeMismatch:
      return {{"attempts_left", num(e.num)}};
    default:
      return {};
  }
}

}  // namespace

std::string_view io_kind_name(IoKind kind) { return kIoKindNames[static_cast<std::size_t>(kind)]; }

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case ENOTCONN:
      return IoKind::NotConnected;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return IoKind::HostUnreachable;
    case ENETUNREACH:
      return IoKind::NetworkUnreachable;
    case ENETDOWN:
      return IoKind::NetworkDown;
    case EADDRINUSE:
      return IoKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoKind::AddrNotAvailable;
    case EPIPE:
      return IoKind::BrokenPipe;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EAGAIN:
      return IoKind::WouldBlock;
    case ENOTDIR:
      return IoKind::NotADirectory;
    case EISDIR:
      return IoKind::IsADirectory;
    case ENOTEMPTY:
      return IoKind::DirectoryNotEmpty;
    case EROFS:
      return IoKind::ReadOnlyFilesystem;
    case ESTALE:
      return IoKind::StaleNetworkFileHandle;
    case EINVAL:
      return IoKind::InvalidInput;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case ENOSPC:
    case EDQUOT:
      return IoKind::StorageFull;
    case EFBIG:
      return IoKind::FileTooLarge;
    case EBUSY:
    case ETXTBSY:
      return IoKind::ResourceBusy;
    case EXDEV:
      return IoKind::CrossesDevices;
    case EMLINK:
      return IoKind::TooManyLinks;
    case ENAMETOOLONG:
      return IoKind::InvalidFilename;
    case EINTR:
      return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoKind::Unsupported;
    case ENOMEM:
      return IoKind::OutOfMemory;
    default:
      return IoKind::Other;
  }
}

IoFailure io_failure_from_errno(int err) {
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? fmt::format("{} (errno {})", desc, err) : fmt::format("unknown error (errno {})", err);
  return IoFailure{io_kind_from_errno(err), err, std::move(text)};
}

IoFailure io_failure(IoKind kind, std::string text) { return IoFailure{kind, std::nullopt, std::move(text)}; }

std::string_view core_error_code_name(CoreErrorCode code) { return info(code).name; }

// ---- construction ----

CoreError CoreError::plain(CoreErrorCode code) {
  CoreError e;
  e.code = code;
  return e;
}

CoreError CoreError::with_text(CoreErrorCode code, std::string text) {
  CoreError e = plain(code);
  e.text = std::move(text);
  return e;
}

CoreError CoreError::from_io(IoFailure failure) {
  CoreError e = plain(C::Io);
  e.io = std::move(failure);
  return e;
}
CoreError CoreError::from_errno(int err) { return from_io(io_failure_from_errno(err)); }

CoreError CoreError::json(std::string text, std::uint64_t line, std::uint64_t column) {
  CoreError e = with_text(C::Json, std::move(text));
  e.num = line;
  e.num2 = column;
  return e;
}
CoreError CoreError::base64(std::string text) { return with_text(C::Base64, std::move(text)); }
CoreError CoreError::kdf(std::string text) { return with_text(C::Kdf, std::move(text)); }

namespace {
CoreError with_numbers(CoreErrorCode code, std::uint64_t a, std::uint64_t b = 0) {
  CoreError e = CoreError::plain(code);
  e.num = a;
  e.num2 = b;
  return e;
}
CoreError with_two_texts(CoreErrorCode code, std::string a, std::string b) {
  CoreError e = CoreError::with_text(code, std::move(a));
  e.text2 = std::move(b);
  return e;
}
}  // namespace

CoreError CoreError::unsupported_version(std::uint32_t version) { return with_numbers(C::UnsupportedVersion, version); }
CoreError CoreError::incompatible_vault_version(std::uint32_t found) {
  return with_numbers(C::IncompatibleVaultVersion, found);
}
CoreError CoreError::malformed_vault(std::string reason) { return with_text(C::MalformedVault, std::move(reason)); }
CoreError CoreError::malformed_clip(std::string reason) { return with_text(C::MalformedClip, std::move(reason)); }
CoreError CoreError::malformed_join_bundle(std::string reason) {
  return with_text(C::MalformedJoinBundle, std::move(reason));
}
CoreError CoreError::truncated(std::uint64_t expected, std::uint64_t actual) {
  return with_numbers(C::Truncated, expected, actual);
}
CoreError CoreError::already_exists(std::string what) { return with_text(C::AlreadyExists, std::move(what)); }
CoreError CoreError::not_found(std::string what) { return with_text(C::NotFound, std::move(what)); }
CoreError CoreError::random(std::string text) { return with_text(C::Random, std::move(text)); }
CoreError CoreError::peer_id_mismatch(std::string dialed, std::string answered) {
  return with_two_texts(C::PeerIdMismatch, std::move(dialed), std::move(answered));
}
CoreError CoreError::lan_protocol(std::string text) { return with_text(C::LanProtocol, std::move(text)); }
CoreError CoreError::too_large(std::uint64_t size, std::uint64_t cap) { return with_numbers(C::TooLarge, size, cap); }
CoreError CoreError::api(std::string text) { return with_text(C::Api, std::move(text)); }
CoreError CoreError::api_rejected(std::string code, std::string message) {
  return with_two_texts(C::ApiRejected, std::move(code), std::move(message));
}
CoreError CoreError::malformed_key(std::string reason) { return with_text(C::MalformedKey, std::move(reason)); }
CoreError CoreError::malformed_sealed_blob(std::string reason) {
  return with_text(C::MalformedSealedBlob, std::move(reason));
}
CoreError CoreError::transport(std::string text) { return with_text(C::Transport, std::move(text)); }
CoreError CoreError::offer_too_large(std::uint64_t cap) { return with_numbers(C::OfferTooLarge, cap); }
CoreError CoreError::chunk_hash_mismatch(std::uint64_t seq) { return with_numbers(C::ChunkHashMismatch, seq); }
CoreError CoreError::too_many_devices(std::uint64_t count) { return with_numbers(C::TooManyDevices, count); }
CoreError CoreError::malformed_resume_state(std::string reason) {
  return with_text(C::MalformedResumeState, std::move(reason));
}
CoreError CoreError::malformed_history(std::string reason) { return with_text(C::MalformedHistory, std::move(reason)); }
CoreError CoreError::malformed_clip_store(std::string reason) {
  return with_text(C::MalformedClipStore, std::move(reason));
}
CoreError CoreError::malformed_watermark(std::string reason) {
  return with_text(C::MalformedWatermark, std::move(reason));
}
CoreError CoreError::unknown_key_epoch(std::uint64_t epoch) { return with_numbers(C::UnknownKeyEpoch, epoch); }
CoreError CoreError::pairing_code_mismatch(std::uint32_t attempts_left) {
  return with_numbers(C::PairingCodeMismatch, attempts_left);
}

// ---- messages ----

void core_error_fmt(const CoreError& e, std::string& out) {
  auto put = [&out](fmt::string_view f, auto&&... args) {
    fmt::vformat_to(std::back_inserter(out), f, fmt::make_format_args(args...));
  };
  switch (e.code) {
    case C::Io:
      return put("io error: {}", e.io.text);
    case C::Json:
      // The reader's own display form: its text, then where it stopped when it knows.
      if (e.num == 0) return put("json error: {}", e.text);
      return put("json error: {} at line {} column {}", e.text, e.num, e.num2);
    case C::Base64:
      return put("base64 error: {}", e.text);
    case C::Kdf:
      return put("key derivation failed: {}", e.text);
    case C::WeakKdfParams:
      return put("kdf parameters below allowed minimum (possible downgrade attack)");
    case C::Encrypt:
      return put("encryption failed");
    case C::Decrypt:
      return put("decryption failed (wrong key or tampered data)");
    case C::WrongPassphrase:
      return put("wrong passphrase");
    case C::UnsupportedVersion:
      return put("unsupported protocol version {}", e.num);
    case C::IncompatibleVaultVersion:
      return put("vault format version {} is not supported by this app (expected version {}) -- set up a new vault",
                 e.num, kSupportedVaultVersion);
    case C::MalformedVault:
      return put("vault metadata is corrupt: {}", e.text);
    case C::MalformedClip:
      return put("malformed clip: {}", e.text);
    case C::MalformedJoinBundle:
      return put("malformed join bundle: {}", e.text);
    case C::Truncated:
      return put("clip is truncated or still syncing (expected {} ciphertext bytes, got {})", e.num, e.num2);
    case C::AlreadyExists:
      return put("entry already exists: {}", e.text);
    case C::NoVault:
      return put("no vault exists at this backend yet -- create a new vault or join one");
    case C::NotFound:
      return put("entry not found: {}", e.text);
    case C::Random:
      return put("could not get randomness: {}", e.text);
    case C::AuthFailed:
      return put("peer authentication failed");
    case C::PeerIdMismatch:
      return put("dialed device {} but {} answered", e.text, e.text2);
    case C::LanProtocol:
      return put("lan protocol error: {}", e.text);
    case C::TooLarge:
      return put("payload of {} bytes exceeds the configured cap of {} bytes", e.num, e.num2);
    case C::Api:
      return put("api: {}", e.text);
    case C::ApiRejected:
      return put("{}: {}", e.text, e.text2);
    case C::MalformedKey:
      return put("malformed key: {}", e.text);
    case C::MalformedSealedBlob:
      return put("malformed sealed blob: {}", e.text);
    case C::ChunkOutOfOrder:
      return put("file transfer chunk out of order");
    case C::ChunkAuth:
      return put("file transfer chunk authentication failed (wrong key or tampered data)");
    case C::TransferTooLarge:
      return put("file transfer chunk exceeds the relay's size limit");
    case C::QuotaExceeded:
      return put("file transfer quota or rate limit exceeded");
    case C::RelayFull:
      return put("relay storage is full");
    case C::TransferNotFound:
      return put("file transfer not found on relay");
    case C::Transport:
      return put("file transfer transport error: {}", e.text);
    case C::PeerNotAvailable:
      return put("recipient is not available to receive files");
    case C::PeerNoDevice:
      return put("recipient has not linked a device yet");
    case C::NoOtherDevices:
      return put("no other devices on your account");
    case C::TargetDeviceUnavailable:
      return put("that device is no longer available on your account");
    case C::PeerKeyChanged:
      return put("peer device key changed since it was first trusted -- transfer blocked");
    case C::OfferDeclined:
      return put("recipient declined the file offer");
    case C::OfferTooLarge:
      return put("file exceeds the relay's transfer size cap of {} bytes", e.num);
    case C::OfferDuplicate:
      return put("a transfer with this id already exists");
    case C::TransferTruncated:
      return put("file transfer ended before an authenticated final chunk was received");
    case C::ReceiveStalled:
      return put("sender did not upload -- transfer timed out");
    case C::HashMismatch:
      return put("received file content does not match the sender's manifest hash");
    case C::ChunkHashMismatch:
      return put("file transfer chunk {} failed its manifest fingerprint check", e.num);
    case C::SignalingTimeout:
      return put("timed out waiting for a response");
    case C::Cancelled:
      return put("transfer canceled");
    case C::TooManyDevices:
      return put("recipient has too many linked devices ({}) to send to in one offer", e.num);
    case C::CancelledByPeer:
      return put("transfer canceled by the other device");
    case C::MalformedResumeState:
      return put("malformed resume state: {}", e.text);
    case C::MalformedHistory:
      return put("malformed history store: {}", e.text);
    case C::MalformedClipStore:
      return put("malformed clip store: {}", e.text);
    case C::MalformedWatermark:
      return put("malformed watermark file: {}", e.text);
    case C::NotTrustedDevice:
      return put("this device is not a trusted member of the vault yet");
    case C::UnknownKeyEpoch:
      return put("this clip was encrypted under vault key epoch {}, which this device does not have", e.num);
    case C::VaultNotPublished:
      return put(
          "the rekeyed vault has not been published yet -- re-sealing clips now could make them unreadable "
          "everywhere");
    case C::WeakPassphrase:
      return put("recovery passphrase is too short");
    case C::LegacyRecoveryWouldBeLost:
      return put("this vault's recovery passphrase cannot survive a key rotation until it is upgraded");
    case C::RecoveryWrapTampered:
      return put("this vault's recovery public key does not authenticate -- vault.json may have been tampered with");
    case C::KeyHistoryFull:
      return put("this vault's key history is full -- a scheduled rotation would drop old keys");
    case C::NoRecovery:
      return put("this vault has no recovery passphrase configured");
    case C::ShortCodeMismatch:
      return put("pairing code does not match the device's public key");
    case C::PairingCodeMismatch:
      return put("that code is not right -- {} attempts left before this pairing restarts", e.num);
    case C::PairingBurned:
      return put("too many wrong codes -- start pairing again on both devices");
    case C::PairingExpired:
      return put("this pairing code has expired -- start pairing again on both devices");
    case C::PairingConfirmFailed:
      return put("pairing failed: the code did not match on the other device");
    case C::PairingUnconfirmed:
      return put(
          "the key was sent but that device did not confirm it -- check that device, and if it has not joined, use "
          "the same code again");
    case C::VaultWriteLost:
      return put("this device's vault entry was overwritten by another device before the write could be confirmed");
    case C::StaleVaultKey:
      return put("this device cannot prove it holds the vault's current key -- pair this device again");
  }
}

std::string core_error_fmt(const CoreError& e) {
  std::string out;
  core_error_fmt(e, out);
  return out;
}

// ---- categories and retry answers ----

ErrorKind server_code_category(std::string_view code) {
  if (code == "revoked" || code == "forbidden" || code == "unauthorized" || code == "not_verified")
    return K::Permission;
  if (code == "maintenance" || code == "rate_limited" || code == "server_error") return K::Server;
  return K::Validation;
}

ErrorKind api_text_category(std::string_view t) {
  if (t.starts_with("http://") || t.starts_with("https://")) return K::Network;
  if (t.starts_with("http ")) {
    if (auto status = parse_status(t.substr(5))) return status_category(*status);
  }
  if (has_white_space(t)) return K::Server;
  return server_code_category(t);
}

ErrorKind core_error_category(const CoreError& e) {
  switch (e.code) {
    case C::Io:
      return e.io.kind == IoKind::PermissionDenied ? K::Permission : K::Storage;
    case C::Api:
      return api_text_category(e.text);
    case C::ApiRejected:
      return server_code_category(e.text);
    default:
      return info(e.code).category;
  }
}

std::uint8_t core_error_kind(const CoreError& e) { return static_cast<std::uint8_t>(core_error_category(e)); }

namespace {
bool cloud_provider_code(const IoFailure& io) { return io.os_code && *io.os_code >= 362 && *io.os_code <= 404; }
}  // namespace

bool core_error_is_transient(const CoreError& e) {
  switch (info(e.code).retry) {
    case Retry::No:
      return false;
    case Retry::Yes:
      return true;
    case Retry::KindRule: {
      const ErrorKind k = core_error_category(e);
      return k == K::Network || k == K::Server;
    }
    case Retry::IoRule:
      switch (e.io.kind) {
        case IoKind::WouldBlock:
        case IoKind::TimedOut:
        case IoKind::ResourceBusy:
        case IoKind::Interrupted:
          return true;
        default:
          return cloud_provider_code(e.io);
      }
  }
  return false;
}

bool io_error_is_transient(const CoreError& e) {
  if (e.code != C::Io) return false;
  switch (e.io.kind) {
    case IoKind::WouldBlock:
    case IoKind::TimedOut:
    case IoKind::Interrupted:
      return true;
    default:
      return cloud_provider_code(e.io);
  }
}

// ---- debug text and the carrier ----

void core_error_debug(const CoreError& e, std::string& out, DebugFlags flags) {
  append_debug(out, info(e.code).name, debug_fields(e, flags), flags.alternate);
}

std::string core_error_debug_text(const CoreError& e, DebugFlags flags) {
  std::string out;
  core_error_debug(e, out, flags);
  return out;
}

Error core_error(CoreError e) {
  std::string message = core_error_fmt(e);
  return Error::of(std::move(e), std::move(message));
}

std::string error_debug_text(const Error& err, DebugFlags flags) {
  std::string inner;
  if (const CoreError* ce = as_core_error(err)) {
    core_error_debug(*ce, inner, flags);
  } else {
    inner = quoted(err.message());
  }
  const auto& contexts = err.contexts();
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
    std::string outer;
    append_debug(outer, "Context", {{"context", quoted(*it)}, {"source", std::move(inner)}}, flags.alternate);
    inner = std::move(outer);
  }
  return inner;
}

void debug_quoted_append(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = utf8::next(s, pos);
    if (!c) {
      fmt::format_to(std::back_inserter(out), "\\x{{{:02x}}}", static_cast<unsigned char>(s[pos]));
      ++pos;
      continue;
    }
    switch (*c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
        } else {
          utf8::append(out, *c);
        }
    }
  }
  out += '"';
}

}  // namespace kst
