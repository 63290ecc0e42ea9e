/*
 * Answers four questions about a CoreError: its message, its debug text, its category and whether
 * a retry is worthwhile. One table indexed by the error code holds what is fixed for a code, and
 * switches work out what depends on the payload. The factories fill a few general slots (text,
 * text2, num, num2, io) whose meaning changes with the code, so a factory, core_error_fmt and
 * debug_fields must agree on which slot holds what. For API errors the payload text also decides
 * the category, and through it the retry answer. core_error joins an error and its rendered
 * message into an Error.
 */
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
enum class Retry : std::uint8_t { kNo, kYes, kKindRule, kIoRule };

// One row of the table below. The retry column is either a plain answer or the name of a rule:
// kKindRule asks core_error_kind for the category, kIoRule looks at the kind and system code of
// the I/O failure.
struct VariantInfo {
  // Serves both as the answer of core_error_code_name and as the head of the debug text.
  std::string_view name;
  ErrorKind category;  // for Io, Api and ApiRejected computed from the payload instead
  Retry retry;
};

// Rows stand in the order of the CoreErrorCode enumerators, because info() uses the code as an
// index. A row in the wrong place would give a code the name, category and retry answer of its
// neighbour. Add a row at the same position as its enumerator.
constexpr std::array<VariantInfo, kCoreErrorVariantCount> kVariants = {{
    {"Io", K::kStorage, Retry::kIoRule},
    {"Json", K::kInternal, Retry::kNo},
    {"Base64", K::kInternal, Retry::kNo},
    {"Kdf", K::kInternal, Retry::kNo},
    {"WeakKdfParams", K::kInternal, Retry::kNo},
    {"Encrypt", K::kInternal, Retry::kNo},
    {"Decrypt", K::kInternal, Retry::kNo},
    {"WrongPassphrase", K::kPermission, Retry::kNo},
    {"UnsupportedVersion", K::kStorage, Retry::kNo},
    {"IncompatibleVaultVersion", K::kStorage, Retry::kNo},
    {"MalformedVault", K::kStorage, Retry::kNo},
    {"MalformedClip", K::kInternal, Retry::kNo},
    {"MalformedJoinBundle", K::kValidation, Retry::kNo},
    {"Truncated", K::kStorage, Retry::kYes},
    {"AlreadyExists", K::kValidation, Retry::kNo},
    {"NoVault", K::kStorage, Retry::kNo},
    {"NotFound", K::kStorage, Retry::kNo},
    {"Random", K::kInternal, Retry::kNo},
    {"AuthFailed", K::kPermission, Retry::kNo},
    {"PeerIdMismatch", K::kNetwork, Retry::kNo},
    {"LanProtocol", K::kNetwork, Retry::kYes},
    {"TooLarge", K::kValidation, Retry::kNo},
    {"Api", K::kServer, Retry::kKindRule},
    {"ApiRejected", K::kValidation, Retry::kKindRule},
    {"MalformedKey", K::kValidation, Retry::kNo},
    {"MalformedSealedBlob", K::kInternal, Retry::kNo},
    {"ChunkOutOfOrder", K::kInternal, Retry::kNo},
    {"ChunkAuth", K::kInternal, Retry::kNo},
    {"TransferTooLarge", K::kValidation, Retry::kNo},
    {"QuotaExceeded", K::kServer, Retry::kYes},
    {"RelayFull", K::kServer, Retry::kYes},
    {"TransferNotFound", K::kServer, Retry::kNo},
    {"Transport", K::kNetwork, Retry::kYes},
    {"PeerNotAvailable", K::kValidation, Retry::kNo},
    {"PeerNoDevice", K::kValidation, Retry::kNo},
    {"NoOtherDevices", K::kValidation, Retry::kNo},
    {"TargetDeviceUnavailable", K::kValidation, Retry::kNo},
    {"PeerKeyChanged", K::kPermission, Retry::kNo},
    {"OfferDeclined", K::kPermission, Retry::kNo},
    {"OfferTooLarge", K::kValidation, Retry::kNo},
    {"OfferDuplicate", K::kValidation, Retry::kNo},
    {"TransferTruncated", K::kNetwork, Retry::kYes},
    {"ReceiveStalled", K::kNetwork, Retry::kNo},
    {"HashMismatch", K::kInternal, Retry::kNo},
    {"ChunkHashMismatch", K::kInternal, Retry::kNo},
    {"SignalingTimeout", K::kNetwork, Retry::kYes},
    {"Cancelled", K::kValidation, Retry::kNo},
    {"TooManyDevices", K::kValidation, Retry::kNo},
    {"CancelledByPeer", K::kValidation, Retry::kNo},
    {"MalformedResumeState", K::kInternal, Retry::kNo},
    {"MalformedHistory", K::kInternal, Retry::kNo},
    {"MalformedClipStore", K::kInternal, Retry::kNo},
    {"MalformedWatermark", K::kInternal, Retry::kNo},
    {"NotTrustedDevice", K::kPermission, Retry::kNo},
    {"UnknownKeyEpoch", K::kPermission, Retry::kNo},
    {"VaultNotPublished", K::kInternal, Retry::kNo},
    {"WeakPassphrase", K::kValidation, Retry::kNo},
    {"LegacyRecoveryWouldBeLost", K::kPermission, Retry::kNo},
    {"RecoveryWrapTampered", K::kInternal, Retry::kNo},
    {"KeyHistoryFull", K::kStorage, Retry::kNo},
    {"NoRecovery", K::kPermission, Retry::kNo},
    {"ShortCodeMismatch", K::kValidation, Retry::kNo},
    {"PairingCodeMismatch", K::kValidation, Retry::kNo},
    {"PairingBurned", K::kValidation, Retry::kNo},
    {"PairingExpired", K::kValidation, Retry::kNo},
    {"PairingConfirmFailed", K::kValidation, Retry::kNo},
    {"PairingUnconfirmed", K::kNetwork, Retry::kYes},
    {"VaultWriteLost", K::kStorage, Retry::kYes},
    {"StaleVaultKey", K::kPermission, Retry::kNo},
    {"SelfRevoke", K::kValidation, Retry::kNo},
}};
// Ties the row count to the last enumerator, so a code added after kSelfRevoke has to be named
// here and counted in kCoreErrorVariantCount. It checks the count alone and can't see the order of
// the rows.
static_assert(static_cast<std::size_t>(C::kSelfRevoke) + 1 == kCoreErrorVariantCount);

// Indexes without a range check, so the code has to be a declared enumerator.
const VariantInfo& info(C code) { return kVariants[static_cast<std::size_t>(code)]; }

// Indexed by the IoKind value, in enumerator order. The size is taken from kOther, which therefore
// has to stay the last kind: one placed after it would index past the end.
constexpr std::array<std::string_view, static_cast<std::size_t>(IoKind::kOther) + 1> kIoKindNames = {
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

// Works on decoded code points, so white space outside ASCII is found too. An empty text has none.
bool has_white_space(std::string_view text) {
  for (char32_t c : utf8::code_points(text))
    if (utf8::is_white_space(c)) return true;
  return false;
}

// "404", "+404": a status number up to 65535; anything else is not one.
std::optional<std::uint32_t> parse_status(std::string_view s) {
  // Drops one sign at most: "+404" gives 404, while "++404" fails at the second sign and "+" alone
  // is caught by the empty test that follows.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(ch - '0');
    // Tested after each digit, so n is at most 65535 before the next step and at most 655359 after
    // it, and a long run of digits can't overflow 32 bits. "65536" is refused at its last digit;
    // leading zeros do no harm, so "00404" is 404.
    if (n > 65535) return std::nullopt;
  }
  return n;
}

// The category also settles the retry answer for API errors: "http 404" is kValidation and isn't
// retried, while a status not listed here, such as 429 or 503, falls to kServer and is.
ErrorKind status_category(std::uint32_t status) {
  switch (status) {
    case 401:
    case 403:
      return K::kPermission;
    case 400:
    case 404:
    case 409:
    case 413:
    case 422:
      return K::kValidation;
    default:
      return K::kServer;
  }
}

// ---- debug rendering ----

std::string quoted(std::string_view s) {
  std::string out;
  debug_quoted_append(out, s);
  return out;
}

// Writes bare digits without a 0x prefix: 255 becomes "ff", "FF" or "255". The kNone case leaves
// the switch and shares the decimal return at the end.
std::string integer(std::uint64_t n, DebugFlags flags) {
  switch (flags.hex) {
    case DebugFlags::Hex::kLower:
      return fmt::format("{:x}", n);
    case DebugFlags::Hex::kUpper:
      return fmt::format("{:X}", n);
    case DebugFlags::Hex::kNone:
      break;
  }
  return fmt::format("{}", n);
}

// One part of a debug rendering, already turned into text, so append_debug only has to lay parts
// out and a nested structure is just another value.
struct Field {
  std::string_view name;  // empty for an unnamed field
  std::string value;      // already rendered; may span lines in the alternate form
};

// Name alone, Name(a, b), or Name { x: a, y: b }; the alternate form puts each field on its own
// line, four spaces in, with multi-line values indented as a whole.
void append_debug(std::string& out, std::string_view name, const std::vector<Field>& fields, bool alternate) {
  out += name;
  if (fields.empty()) return;
  // The first field decides for the whole list, so named and unnamed fields can't be mixed in one
  // call.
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
      // Copied character by character so that each line break inside a value is followed by four
      // more spaces. Nesting adds up this way: the kind line of an IoFailure is already four
      // spaces in when it is rendered, and ends up eight in once it is wrapped in Io(...).
      for (char ch : f.value) {
        out += ch;
        if (ch == '\n') out += "    ";
      }
      // In the alternate form the last field gets a comma as well; in the one-line form commas
      // stand only between fields.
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

// The kind is written as a bare word and the text in quotes, for example IoFailure { kind:
// NotFound, os_code: 2, text: "..." }.
std::string io_failure_debug(const IoFailure& io, DebugFlags flags) {
  std::vector<Field> fields;
  fields.push_back({"kind", std::string(io_kind_name(io.kind))});
  // Left out altogether when there is no system code, as for failures made by io_failure(). The
  // number stays decimal even when the flags ask for hex.
  if (io.os_code) fields.push_back({"os_code", fmt::format("{}", *io.os_code)});
  fields.push_back({"text", quoted(io.text)});
  std::string out;
  append_debug(out, "IoFailure", fields, flags.alternate);
  return out;
}

// Gives the slots their names for each code. An empty name leads to the Name(a) form and a real
// one to Name { x: a }, so a kTooLarge error with num 10 and num2 5 prints as TooLarge { size: 10,
// cap: 5 }. The names and their order are visible in the debug text.
std::vector<Field> debug_fields(const CoreError& e, DebugFlags flags) {
  // Carries the hex flag to the numbers of each case, the nested DecodeError included.
  auto num = [&](std::uint64_t n) { return integer(n, flags); };
  switch (e.code) {
    case C::kIo:
      return {{"", io_failure_debug(e.io, flags)}};
    case C::kJson: {
      // Rendered as a structure of its own and then passed on as a single unnamed field, which
      // gives Json(DecodeError { text: "...", line: 3, column: 7 }).
      std::string inner;
      append_debug(inner, "DecodeError", {{"text", quoted(e.text)}, {"line", num(e.num)}, {"column", num(e.num2)}},
                   flags.alternate);
      return {{"", inner}};
    }
    case C::kBase64: {
      std::string inner;
      append_debug(inner, "Base64Error", {{"", quoted(e.text)}}, flags.alternate);
      return {{"", inner}};
    }
    case C::kKdf:
    case C::kMalformedVault:
    case C::kMalformedClip:
    case C::kMalformedJoinBundle:
    case C::kAlreadyExists:
    case C::kNotFound:
    case C::kRandom:
    case C::kLanProtocol:
    case C::kApi:
    case C::kMalformedKey:
    case C::kMalformedSealedBlob:
    case C::kTransport:
    case C::kMalformedResumeState:
    case C::kMalformedHistory:
    case C::kMalformedClipStore:
    case C::kMalformedWatermark:
      return {{"", quoted(e.text)}};
    case C::kUnsupportedVersion:
      return {{"", num(e.num)}};
    case C::kIncompatibleVaultVersion:
      return {{"found", num(e.num)}};
    case C::kTruncated:
      return {{"expected", num(e.num)}, {"actual", num(e.num2)}};
    case C::kPeerIdMismatch:
      return {{"dialed", quoted(e.text)}, {"answered", quoted(e.text2)}};
    case C::kTooLarge:
      return {{"size", num(e.num)}, {"cap", num(e.num2)}};
    case C::kApiRejected:
      return {{"code", quoted(e.text)}, {"message", quoted(e.text2)}};
    case C::kOfferTooLarge:
      return {{"cap", num(e.num)}};
    case C::kChunkHashMismatch:
      return {{"seq", num(e.num)}};
    case C::kTooManyDevices:
      return {{"count", num(e.num)}};
    case C::kUnknownKeyEpoch:
      return {{"epoch", num(e.num)}};
    case C::kPairingCodeMismatch:
      return {{"attempts_left", num(e.num)}};
    // Codes without a payload print as their name alone. A new code that carries data needs a case
    // above, or its data won't appear in the debug text.
    default:
      return {};
  }
}

}  // namespace

// No range check here either; the kind has to be a declared enumerator.
std::string_view io_kind_name(IoKind kind) { return kIoKindNames[static_cast<std::size_t>(kind)]; }

// Several numbers can share one kind, so the mapping can't be reversed; io_failure_from_errno
// keeps the number next to the kind for that reason. The result matters for more than display:
// kPermissionDenied changes the category, and a few kinds make the error worth retrying.
// WriteZero, InvalidData and UnexpectedEof have no errno here and can be set through io_failure().
IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoKind::kNotFound;
    case EACCES:
    case EPERM:
      return IoKind::kPermissionDenied;
    case ECONNREFUSED:
      return IoKind::kConnectionRefused;
    case ECONNRESET:
      return IoKind::kConnectionReset;
    case ECONNABORTED:
      return IoKind::kConnectionAborted;
    case ENOTCONN:
      return IoKind::kNotConnected;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return IoKind::kHostUnreachable;
    case ENETUNREACH:
      return IoKind::kNetworkUnreachable;
    case ENETDOWN:
      return IoKind::kNetworkDown;
    case EADDRINUSE:
      return IoKind::kAddrInUse;
    case EADDRNOTAVAIL:
      return IoKind::kAddrNotAvailable;
    case EPIPE:
      return IoKind::kBrokenPipe;
    case EEXIST:
      return IoKind::kAlreadyExists;
    // EWOULDBLOCK has the same value on Linux, so a separate case for it would be a duplicate
    // label and fail to compile.
    case EAGAIN:
      return IoKind::kWouldBlock;
    case ENOTDIR:
      return IoKind::kNotADirectory;
    case EISDIR:
      return IoKind::kIsADirectory;
    case ENOTEMPTY:
      return IoKind::kDirectoryNotEmpty;
    case EROFS:
      return IoKind::kReadOnlyFilesystem;
    case ESTALE:
      return IoKind::kStaleNetworkFileHandle;
    case EINVAL:
      return IoKind::kInvalidInput;
    case ETIMEDOUT:
      return IoKind::kTimedOut;
    case ENOSPC:
    // A used-up disk quota is reported like a full disk.
    case EDQUOT:
      return IoKind::kStorageFull;
    case EFBIG:
      return IoKind::kFileTooLarge;
    case EBUSY:
    case ETXTBSY:
      return IoKind::kResourceBusy;
    case EXDEV:
      return IoKind::kCrossesDevices;
    case EMLINK:
      return IoKind::kTooManyLinks;
    case ENAMETOOLONG:
      return IoKind::kInvalidFilename;
    case EINTR:
      return IoKind::kInterrupted;
    case ENOSYS:
    // ENOTSUP equals EOPNOTSUPP on Linux and is covered by this label.
    case EOPNOTSUPP:
      return IoKind::kUnsupported;
    case ENOMEM:
      return IoKind::kOutOfMemory;
    default:
      return IoKind::kOther;
  }
}

IoFailure io_failure_from_errno(int err) {
  // The glibc call returns a fixed, untranslated description, so the text doesn't change with the
  // locale, and null for a number it doesn't know. ENOENT gives "No such file or directory (errno
  // 2)"; an unknown number still shows up in the text.
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? fmt::format("{} (errno {})", desc, err) : fmt::format("unknown error (errno {})", err);
  // The raw number is stored even when the kind is kOther, because cloud_provider_code decides on
  // the number and not on the kind.
  return IoFailure{io_kind_from_errno(err), err, std::move(text)};
}

// For failures that have no errno behind them. Without a system code, the retry answer rests on
// the kind alone.
IoFailure io_failure(IoKind kind, std::string text) { return IoFailure{kind, std::nullopt, std::move(text)}; }

std::string_view core_error_code_name(CoreErrorCode code) { return info(code).name; }

// ---- construction ----

CoreError CoreError::plain(CoreErrorCode code) {
  // The other factories build on this one, directly or through with_text, so a slot they don't set
  // keeps its default from CoreError.
  CoreError e;
  e.code = code;
  return e;
}

// Doesn't check that the code uses a text. Given with kCancelled, for instance, the text would be
// stored but appear in neither the message nor the debug form.
CoreError CoreError::with_text(CoreErrorCode code, std::string text) {
  CoreError e = plain(code);
  e.text = std::move(text);
  return e;
}

// The description stays inside io and the text slot isn't set, so code that handles a kIo error
// has to read io.text.
CoreError CoreError::from_io(IoFailure failure) {
  CoreError e = plain(C::kIo);
  e.io = std::move(failure);
  return e;
}
CoreError CoreError::from_errno(int err) { return from_io(io_failure_from_errno(err)); }

CoreError CoreError::json(std::string text, std::uint64_t line, std::uint64_t column) {
  CoreError e = with_text(C::kJson, std::move(text));
  e.num = line;
  e.num2 = column;
  return e;
}
CoreError CoreError::base64(std::string text) { return with_text(C::kBase64, std::move(text)); }
CoreError CoreError::kdf(std::string text) { return with_text(C::kKdf, std::move(text)); }

namespace {
// Codes with a single number leave b at 0, and neither renderer reads num2 for them.
CoreError with_numbers(CoreErrorCode code, std::uint64_t a, std::uint64_t b = 0) {
  CoreError e = CoreError::plain(code);
  e.num = a;
  e.num2 = b;
  return e;
}
// The order counts: the first string goes to text and the second to text2, and the renderers print
// them in that order.
CoreError with_two_texts(CoreErrorCode code, std::string a, std::string b) {
  CoreError e = CoreError::with_text(code, std::move(a));
  e.text2 = std::move(b);
  return e;
}
}  // namespace

CoreError CoreError::unsupported_version(std::uint32_t version) {
  return with_numbers(C::kUnsupportedVersion, version);
}
CoreError CoreError::incompatible_vault_version(std::uint32_t found) {
  return with_numbers(C::kIncompatibleVaultVersion, found);
}
CoreError CoreError::malformed_vault(std::string reason) { return with_text(C::kMalformedVault, std::move(reason)); }
CoreError CoreError::malformed_clip(std::string reason) { return with_text(C::kMalformedClip, std::move(reason)); }
CoreError CoreError::malformed_join_bundle(std::string reason) {
  return with_text(C::kMalformedJoinBundle, std::move(reason));
}
// Expected goes first here, whereas too_large puts the actual size first and the cap second. Both
// arguments have the same type, so the compiler won't notice a swap.
CoreError CoreError::truncated(std::uint64_t expected, std::uint64_t actual) {
  return with_numbers(C::kTruncated, expected, actual);
}
CoreError CoreError::already_exists(std::string what) { return with_text(C::kAlreadyExists, std::move(what)); }
CoreError CoreError::not_found(std::string what) { return with_text(C::kNotFound, std::move(what)); }
CoreError CoreError::random(std::string text) { return with_text(C::kRandom, std::move(text)); }
CoreError CoreError::peer_id_mismatch(std::string dialed, std::string answered) {
  return with_two_texts(C::kPeerIdMismatch, std::move(dialed), std::move(answered));
}
CoreError CoreError::lan_protocol(std::string text) { return with_text(C::kLanProtocol, std::move(text)); }
CoreError CoreError::too_large(std::uint64_t size, std::uint64_t cap) { return with_numbers(C::kTooLarge, size, cap); }
// The text is more than a message: api_text_category reads its form to choose the category, so a
// change of wording at a caller can change whether the error is retried.
CoreError CoreError::api(std::string text) { return with_text(C::kApi, std::move(text)); }
// The code has to land in text, because core_error_kind passes that slot to server_code_category.
// With the two swapped, the message would be looked up as a code and nearly always end as
// kValidation.
CoreError CoreError::api_rejected(std::string code, std::string message) {
  return with_two_texts(C::kApiRejected, std::move(code), std::move(message));
}
CoreError CoreError::malformed_key(std::string reason) { return with_text(C::kMalformedKey, std::move(reason)); }
CoreError CoreError::malformed_sealed_blob(std::string reason) {
  return with_text(C::kMalformedSealedBlob, std::move(reason));
}
CoreError CoreError::transport(std::string text) { return with_text(C::kTransport, std::move(text)); }
CoreError CoreError::offer_too_large(std::uint64_t cap) { return with_numbers(C::kOfferTooLarge, cap); }
CoreError CoreError::chunk_hash_mismatch(std::uint64_t seq) { return with_numbers(C::kChunkHashMismatch, seq); }
CoreError CoreError::too_many_devices(std::uint64_t count) { return with_numbers(C::kTooManyDevices, count); }
CoreError CoreError::malformed_resume_state(std::string reason) {
  return with_text(C::kMalformedResumeState, std::move(reason));
}
CoreError CoreError::malformed_clip_store(std::string reason) {
  return with_text(C::kMalformedClipStore, std::move(reason));
}
CoreError CoreError::malformed_watermark(std::string reason) {
  return with_text(C::kMalformedWatermark, std::move(reason));
}
CoreError CoreError::unknown_key_epoch(std::uint64_t epoch) { return with_numbers(C::kUnknownKeyEpoch, epoch); }
CoreError CoreError::pairing_code_mismatch(std::uint32_t attempts_left) {
  return with_numbers(C::kPairingCodeMismatch, attempts_left);
}

// ---- messages ----

void core_error_fmt(const CoreError& e, std::string& out) {
  // Appends to what out already holds. Payloads are passed as arguments and never as part of the
  // format, so braces in an error text are printed as they are. The format reaches vformat_to as a
  // parameter and is parsed at run time, so a mismatch between placeholders and arguments shows up
  // only when that case runs.
  auto put = [&out](fmt::string_view f, auto&&... args) {
    fmt::vformat_to(std::back_inserter(out), f, fmt::make_format_args(args...));
  };
  // Has no default on purpose of coverage: a compiler that warns about unhandled enumerators can
  // then point to a code without a message. A value outside the enumeration would append nothing.
  switch (e.code) {
    case C::kIo:
      return put("io error: {}", e.io.text);
    case C::kJson:
      // The reader's own display form: its text, then where it stopped when it knows.
      if (e.num == 0) return put("json error: {}", e.text);
      return put("json error: {} at line {} column {}", e.text, e.num, e.num2);
    case C::kBase64:
      return put("base64 error: {}", e.text);
    case C::kKdf:
      return put("key derivation failed: {}", e.text);
    case C::kWeakKdfParams:
      return put("kdf parameters below allowed minimum (possible downgrade attack)");
    case C::kEncrypt:
      return put("encryption failed");
    case C::kDecrypt:
      return put("decryption failed (wrong key or tampered data)");
    case C::kWrongPassphrase:
      return put("wrong passphrase");
    case C::kUnsupportedVersion:
      return put("unsupported protocol version {}", e.num);
    case C::kIncompatibleVaultVersion:
      // The message names both versions: the one found, from the payload, and the one this build
      // supports, from a constant.
      return put("vault format version {} is not supported by this app (expected version {}) -- set up a new vault",
                 e.num, kSupportedVaultVersion);
    case C::kMalformedVault:
      return put("vault metadata is corrupt: {}", e.text);
    case C::kMalformedClip:
      return put("malformed clip: {}", e.text);
    case C::kMalformedJoinBundle:
      return put("malformed join bundle: {}", e.text);
    case C::kTruncated:
      return put("clip is truncated or still syncing (expected {} ciphertext bytes, got {})", e.num, e.num2);
    case C::kAlreadyExists:
      return put("entry already exists: {}", e.text);
    case C::kNoVault:
      return put("no vault exists at this backend yet -- create a new vault or join one");
    case C::kNotFound:
      return put("entry not found: {}", e.text);
    case C::kRandom:
      return put("could not get randomness: {}", e.text);
    case C::kAuthFailed:
      return put("peer authentication failed");
    case C::kPeerIdMismatch:
      return put("dialed device {} but {} answered", e.text, e.text2);
    case C::kLanProtocol:
      return put("lan protocol error: {}", e.text);
    case C::kTooLarge:
      return put("payload of {} bytes exceeds the configured cap of {} bytes", e.num, e.num2);
    case C::kApi:
      return put("api: {}", e.text);
    case C::kApiRejected:
      // Has no fixed wording of its own: the message is the code and the server's text, joined by
      // a colon.
      return put("{}: {}", e.text, e.text2);
    case C::kMalformedKey:
      return put("malformed key: {}", e.text);
    case C::kMalformedSealedBlob:
      return put("malformed sealed blob: {}", e.text);
    case C::kChunkOutOfOrder:
      return put("file transfer chunk out of order");
    case C::kChunkAuth:
      return put("file transfer chunk authentication failed (wrong key or tampered data)");
    case C::kTransferTooLarge:
      return put("file transfer chunk exceeds the relay's size limit");
    case C::kQuotaExceeded:
      return put("file transfer quota or rate limit exceeded");
    case C::kRelayFull:
      return put("relay storage is full");
    case C::kTransferNotFound:
      return put("file transfer not found on relay");
    case C::kTransport:
      return put("file transfer transport error: {}", e.text);
    case C::kPeerNotAvailable:
      return put("recipient is not available to receive files");
    case C::kPeerNoDevice:
      return put("recipient has not linked a device yet");
    case C::kNoOtherDevices:
      return put("no other devices on your account");
    case C::kTargetDeviceUnavailable:
      return put("that device is no longer available on your account");
    case C::kPeerKeyChanged:
      return put("peer device key changed since it was first trusted -- transfer blocked");
    case C::kOfferDeclined:
      return put("recipient declined the file offer");
    case C::kOfferTooLarge:
      return put("file exceeds the relay's transfer size cap of {} bytes", e.num);
    case C::kOfferDuplicate:
      return put("a transfer with this id already exists");
    case C::kTransferTruncated:
      return put("file transfer ended before an authenticated final chunk was received");
    case C::kReceiveStalled:
      return put("sender did not upload -- transfer timed out");
    case C::kHashMismatch:
      return put("received file content does not match the sender's manifest hash");
    case C::kChunkHashMismatch:
      return put("file transfer chunk {} failed its manifest fingerprint check", e.num);
    case C::kSignalingTimeout:
      return put("timed out waiting for a response");
    case C::kCancelled:
      return put("transfer canceled");
    case C::kTooManyDevices:
      return put("recipient has too many linked devices ({}) to send to in one offer", e.num);
    case C::kCancelledByPeer:
      return put("transfer canceled by the other device");
    case C::kMalformedResumeState:
      return put("malformed resume state: {}", e.text);
    case C::kMalformedHistory:
      return put("malformed history store: {}", e.text);
    case C::kMalformedClipStore:
      return put("malformed clip store: {}", e.text);
    case C::kMalformedWatermark:
      return put("malformed watermark file: {}", e.text);
    case C::kNotTrustedDevice:
      return put("this device is not a trusted member of the vault yet");
    case C::kUnknownKeyEpoch:
      return put("this clip was encrypted under vault key epoch {}, which this device does not have", e.num);
    case C::kVaultNotPublished:
      return put(
          "the rekeyed vault has not been published yet -- re-sealing clips now could make them unreadable "
          "everywhere");
    case C::kWeakPassphrase:
      return put("recovery passphrase is too short");
    case C::kLegacyRecoveryWouldBeLost:
      return put("this vault's recovery passphrase cannot survive a key rotation until it is upgraded");
    case C::kRecoveryWrapTampered:
      return put("this vault's recovery public key does not authenticate -- vault.json may have been tampered with");
    case C::kKeyHistoryFull:
      return put("this vault's key history is full -- a scheduled rotation would drop old keys");
    case C::kNoRecovery:
      return put("this vault has no recovery passphrase configured");
    case C::kShortCodeMismatch:
      return put("pairing code does not match the device's public key");
    case C::kPairingCodeMismatch:
      return put("that code is not right -- {} attempts left before this pairing restarts", e.num);
    case C::kPairingBurned:
      return put("too many wrong codes -- start pairing again on both devices");
    case C::kPairingExpired:
      return put("this pairing code has expired -- start pairing again on both devices");
    case C::kPairingConfirmFailed:
      return put("pairing failed: the code did not match on the other device");
    case C::kPairingUnconfirmed:
      return put(
          "the key was sent but that device did not confirm it -- check that device, and if it has not joined, use "
          "the same code again");
    case C::kVaultWriteLost:
      return put("this device's vault entry was overwritten by another device before the write could be confirmed");
    case C::kStaleVaultKey:
      return put("this device cannot prove it holds the vault's current key -- pair this device again");
    case C::kSelfRevoke:
      return put("a device cannot revoke itself from the vault");
  }
}

std::string core_error_fmt(const CoreError& e) {
  std::string out;
  core_error_fmt(e, out);
  return out;
}

// ---- categories and retry answers ----

ErrorKind server_code_category(std::string_view code) {
  // Compares whole codes with regard to case. A code not listed, the empty one included, is
  // kValidation and so isn't retried: "rate_limited" leads to a retry, "Rate_Limited" doesn't.
  if (code == "revoked" || code == "forbidden" || code == "unauthorized" || code == "not_verified")
    return K::kPermission;
  if (code == "maintenance" || code == "rate_limited" || code == "server_error") return K::kServer;
  return K::kValidation;
}

ErrorKind api_text_category(std::string_view t) {
  // The tests run from the most specific form to the least. A text that starts with a URL is taken
  // as a network failure before its spaces or words are looked at.
  if (t.starts_with("http://") || t.starts_with("https://")) return K::kNetwork;
  if (t.starts_with("http ")) {
    // The rest has to be a number and nothing else. "http 503" gives its status category, but
    // "http 503 busy" fails to parse, goes on to the white space test and becomes kServer because
    // of its spaces.
    if (auto status = parse_status(t.substr(5))) return status_category(*status);
  }
  // White space marks a sentence, and a single word is looked up as a server code. An empty text
  // has no white space, so it goes to the lookup as well and comes out as kValidation.
  if (has_white_space(t)) return K::kServer;
  return server_code_category(t);
}

// The three codes with a case of their own take their category from the payload; their category in
// the table isn't used here.
ErrorKind core_error_kind(const CoreError& e) {
  switch (e.code) {
    case C::kIo:
      // Only a denied permission is set apart. Every other kind counts as storage, connection
      // failures such as kConnectionRefused included.
      return e.io.kind == IoKind::kPermissionDenied ? K::kPermission : K::kStorage;
    case C::kApi:
      return api_text_category(e.text);
    case C::kApiRejected:
      return server_code_category(e.text);
    default:
      return info(e.code).category;
  }
}

namespace {
// Both ends belong to the range: 362 and 404 match, 361 and 405 don't. A failure without a system
// code never matches.
bool cloud_provider_code(const IoFailure& io) { return io.os_code && *io.os_code >= 362 && *io.os_code <= 404; }
}  // namespace

// Follows the retry column of the table, so a code with a plain answer is changed there and not
// here.
bool core_error_is_transient(const CoreError& e) {
  switch (info(e.code).retry) {
    case Retry::kNo:
      return false;
    case Retry::kYes:
      return true;
    case Retry::kKindRule: {
      // Computed afresh from the payload, so two kApi errors can differ: "http 503" is kServer and
      // worth a retry, "http 404" is kValidation and isn't. For kApiRejected the lookup never
      // yields kNetwork, which leaves kServer as its one way to a retry.
      const ErrorKind k = core_error_kind(e);
      return k == K::kNetwork || k == K::kServer;
    }
    case Retry::kIoRule:
      switch (e.io.kind) {
        case IoKind::kWouldBlock:
        case IoKind::kTimedOut:
        // Counts as transient here but isn't listed in io_error_is_transient, so the two functions
        // can differ on a busy resource.
        case IoKind::kResourceBusy:
        case IoKind::kInterrupted:
          return true;
        default:
          // The kind alone says no, but the system code can still say yes.
          return cloud_provider_code(e.io);
      }
  }
  // Reached only if a row held a value outside Retry, since each enumerator returns above; it
  // gives the function a result on that path.
  return false;
}

// A narrower question than core_error_is_transient: any code other than kIo is false here, even
// one such as kTransport that the table marks as worth retrying.
bool io_error_is_transient(const CoreError& e) {
  if (e.code != C::kIo) return false;
  switch (e.io.kind) {
    case IoKind::kWouldBlock:
    case IoKind::kTimedOut:
    case IoKind::kInterrupted:
      return true;
    default:
      return cloud_provider_code(e.io);
  }
}

// ---- debug text and the carrier ----

void core_error_debug(const CoreError& e, std::string& out, DebugFlags flags) {
  // Appends to out without clearing it. A kTruncated error with num 10 and num2 4 adds Truncated {
  // expected: 10, actual: 4 }.
  append_debug(out, info(e.code).name, debug_fields(e, flags), flags.alternate);
}

std::string core_error_debug_text(const CoreError& e, DebugFlags flags) {
  std::string out;
  core_error_debug(e, out, flags);
  return out;
}

Error core_error(CoreError e) {
  // Rendered in a statement of its own before e is moved from. Inside the call below, the order in
  // which arguments are evaluated isn't fixed, and the message could be built from an emptied
  // error.
  std::string message = core_error_fmt(e);
  return Error::of(std::move(e), std::move(message));
}

// Line breaks come out as escapes, so a quoted text stays on one line and the indenting in
// append_debug never reaches into it.
void debug_quoted_append(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    // The loop relies on next() to move pos past a character it returns, and to leave pos on the
    // byte it can't decode.
    auto c = utf8::next(s, pos);
    if (!c) {
      // Doubled braces are literal ones in fmt, so a stray byte 0xFF prints as \x{ff}. Only that
      // one byte is skipped and decoding starts again at the next, which keeps any valid text
      // after it readable.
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
