/*
 * Pins down what callers see of a CoreError: its message, its ErrorKind, its two retry answers and
 * its debug text. One table with a sample value per variant is walked twice, first for message,
 * kind and retry answer, then for the debug names. Smaller tables cover I/O failures and server
 * texts, whose kind depends on the payload. Messages are compared as whole strings, so a change of
 * wording in the code must be made here too.
 */
#include "core/error/core_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

namespace kst {
namespace {

using C = CoreErrorCode;
using K = ErrorKind;

// Expected answers for one CoreError. `kind` and `transient` hold for this payload, not always for
// the whole variant: an api error with "http 503" is a retryable server error, one with "http 404"
// a validation error that is not retried.
struct Row {
  CoreError error;
  std::string_view message;
  ErrorKind kind;
  bool transient;
};

// One row per variant, in declaration order, with a representative payload.
std::vector<Row> all_variants() {
  // Shorthand for the variants without a payload; the others go through their own factory or
  // through with_text.
  auto p = CoreError::plain;
  // The position in this list must equal the numeric value of the code, so a new variant gets its
  // row at the same place as in the enum. Where a factory takes two values of one type, the
  // samples differ so that a swap shows: truncated(64, 12) must print "expected 64" and "got 12".
  return {
      {CoreError::from_io(io_failure(IoKind::kNotFound, "gone")), "io error: gone", K::kStorage, false},
      {CoreError::json("expected value", 1, 2), "json error: expected value at line 1 column 2", K::kInternal, false},
      {CoreError::base64("invalid padding"), "base64 error: invalid padding", K::kInternal, false},
      {CoreError::kdf("bad salt"), "key derivation failed: bad salt", K::kInternal, false},
      {p(C::kWeakKdfParams), "kdf parameters below allowed minimum (possible downgrade attack)", K::kInternal, false},
      {p(C::kEncrypt), "encryption failed", K::kInternal, false},
      {p(C::kDecrypt), "decryption failed (wrong key or tampered data)", K::kInternal, false},
      {p(C::kWrongPassphrase), "wrong passphrase", K::kPermission, false},
      {CoreError::unsupported_version(7), "unsupported protocol version 7", K::kStorage, false},
      {CoreError::incompatible_vault_version(2),
       "vault format version 2 is not supported by this app (expected version 3) -- set up a new vault", K::kStorage,
       false},
      {CoreError::malformed_vault("no devices"), "vault metadata is corrupt: no devices", K::kStorage, false},
      {CoreError::malformed_clip("short header"), "malformed clip: short header", K::kInternal, false},
      {CoreError::malformed_join_bundle("bad tag"), "malformed join bundle: bad tag", K::kValidation, false},
      {CoreError::truncated(64, 12), "clip is truncated or still syncing (expected 64 ciphertext bytes, got 12)",
       K::kStorage, true},
      {CoreError::already_exists("/s/a.kst"), "entry already exists: /s/a.kst", K::kValidation, false},
      {p(C::kNoVault), "no vault exists at this backend yet -- create a new vault or join one", K::kStorage, false},
      {CoreError::not_found("clip 9"), "entry not found: clip 9", K::kStorage, false},
      {CoreError::random("getrandom refused"), "could not get randomness: getrandom refused", K::kInternal, false},
      {p(C::kAuthFailed), "peer authentication failed", K::kPermission, false},
      {CoreError::peer_id_mismatch("a1", "b2"), "dialed device a1 but b2 answered", K::kNetwork, false},
      {CoreError::lan_protocol("bad frame"), "lan protocol error: bad frame", K::kNetwork, true},
      {CoreError::too_large(10, 5), "payload of 10 bytes exceeds the configured cap of 5 bytes", K::kValidation, false},
      {CoreError::api("http 503"), "api: http 503", K::kServer, true},
      {CoreError::api_rejected("bad_email", "that address is taken"), "bad_email: that address is taken",
       K::kValidation, false},
      {CoreError::malformed_key("wrong length"), "malformed key: wrong length", K::kValidation, false},
      {CoreError::malformed_sealed_blob("short"), "malformed sealed blob: short", K::kInternal, false},
      {p(C::kChunkOutOfOrder), "file transfer chunk out of order", K::kInternal, false},
      {p(C::kChunkAuth), "file transfer chunk authentication failed (wrong key or tampered data)", K::kInternal, false},
      {p(C::kTransferTooLarge), "file transfer chunk exceeds the relay's size limit", K::kValidation, false},
      {p(C::kQuotaExceeded), "file transfer quota or rate limit exceeded", K::kServer, true},
      {p(C::kRelayFull), "relay storage is full", K::kServer, true},
      {p(C::kTransferNotFound), "file transfer not found on relay", K::kServer, false},
      {CoreError::transport("reset"), "file transfer transport error: reset", K::kNetwork, true},
      {p(C::kPeerNotAvailable), "recipient is not available to receive files", K::kValidation, false},
      {p(C::kPeerNoDevice), "recipient has not linked a device yet", K::kValidation, false},
      {p(C::kNoOtherDevices), "no other devices on your account", K::kValidation, false},
      {p(C::kTargetDeviceUnavailable), "that device is no longer available on your account", K::kValidation, false},
      {p(C::kPeerKeyChanged), "peer device key changed since it was first trusted -- transfer blocked", K::kPermission,
       false},
      {p(C::kOfferDeclined), "recipient declined the file offer", K::kPermission, false},
      {CoreError::offer_too_large(4096), "file exceeds the relay's transfer size cap of 4096 bytes", K::kValidation,
       false},
      {p(C::kOfferDuplicate), "a transfer with this id already exists", K::kValidation, false},
      {p(C::kTransferTruncated), "file transfer ended before an authenticated final chunk was received", K::kNetwork,
       true},
      {p(C::kReceiveStalled), "sender did not upload -- transfer timed out", K::kNetwork, false},
      {p(C::kHashMismatch), "received file content does not match the sender's manifest hash", K::kInternal, false},
      {CoreError::chunk_hash_mismatch(17), "file transfer chunk 17 failed its manifest fingerprint check", K::kInternal,
       false},
      {p(C::kSignalingTimeout), "timed out waiting for a response", K::kNetwork, true},
      {p(C::kCancelled), "transfer canceled", K::kValidation, false},
      {CoreError::too_many_devices(40), "recipient has too many linked devices (40) to send to in one offer",
       K::kValidation, false},
      {p(C::kCancelledByPeer), "transfer canceled by the other device", K::kValidation, false},
      {CoreError::malformed_resume_state("bad offset"), "malformed resume state: bad offset", K::kInternal, false},
      {CoreError::with_text(C::kMalformedHistory, "bad row"), "malformed history store: bad row", K::kInternal, false},
      {CoreError::malformed_clip_store("bad magic"), "malformed clip store: bad magic", K::kInternal, false},
      {CoreError::malformed_watermark("wrong hmac length"), "malformed watermark file: wrong hmac length", K::kInternal,
       false},
      {p(C::kNotTrustedDevice), "this device is not a trusted member of the vault yet", K::kPermission, false},
      {CoreError::unknown_key_epoch(5),
       "this clip was encrypted under vault key epoch 5, which this device does not have", K::kPermission, false},
      {p(C::kVaultNotPublished),
       "the rekeyed vault has not been published yet -- re-sealing clips now could make them unreadable everywhere",
       K::kInternal, false},
      {p(C::kWeakPassphrase), "recovery passphrase is too short", K::kValidation, false},
      {p(C::kLegacyRecoveryWouldBeLost),
       "this vault's recovery passphrase cannot survive a key rotation until it is upgraded", K::kPermission, false},
      {p(C::kRecoveryWrapTampered),
       "this vault's recovery public key does not authenticate -- vault.json may have been tampered with", K::kInternal,
       false},
      {p(C::kKeyHistoryFull), "this vault's key history is full -- a scheduled rotation would drop old keys",
       K::kStorage, false},
      {p(C::kNoRecovery), "this vault has no recovery passphrase configured", K::kPermission, false},
      {p(C::kShortCodeMismatch), "pairing code does not match the device's public key", K::kValidation, false},
      {CoreError::pairing_code_mismatch(2), "that code is not right -- 2 attempts left before this pairing restarts",
       K::kValidation, false},
      {p(C::kPairingBurned), "too many wrong codes -- start pairing again on both devices", K::kValidation, false},
      {p(C::kPairingExpired), "this pairing code has expired -- start pairing again on both devices", K::kValidation,
       false},
      {p(C::kPairingConfirmFailed), "pairing failed: the code did not match on the other device", K::kValidation,
       false},
      {p(C::kPairingUnconfirmed),
       "the key was sent but that device did not confirm it -- check that device, and if it has not joined, use the "
       "same code again",
       K::kNetwork, true},
      {p(C::kVaultWriteLost),
       "this device's vault entry was overwritten by another device before the write could be confirmed", K::kStorage,
       true},
      {p(C::kStaleVaultKey), "this device cannot prove it holds the vault's current key -- pair this device again",
       K::kPermission, false},
      {p(C::kSelfRevoke), "a device cannot revoke itself from the vault", K::kValidation, false},
  };
}

TEST(CoreError, EveryVariantHasItsMessageCategoryAndRetryAnswer) {
  const auto rows = all_variants();
  ASSERT_EQ(rows.size(), kCoreErrorVariantCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(core_error_code_name(r.error.code));
    // Together with the count above, this shows that the codes run from 0 without gaps and that no
    // variant is missing or listed twice.
    EXPECT_EQ(static_cast<std::size_t>(r.error.code), i) << "rows follow declaration order";
    EXPECT_EQ(core_error_fmt(r.error), r.message);
    EXPECT_EQ(core_error_kind(r.error), r.kind);
    EXPECT_EQ(core_error_is_transient(r.error), r.transient);
    // False for the whole table, even for rows that core_error_is_transient calls retryable, such
    // as api("http 503"). This function is about I/O failures, and the one I/O row here is a
    // missing file, which is not retried.
    EXPECT_EQ(io_error_is_transient(r.error), false);
  }
}

TEST(CoreError, ApiServerTextRule) {
  // After "http ", 401 and 403 mean permission, 400, 404, 409, 413 and 422 validation, and the
  // other numbers server. A leading plus sign or zero does not matter, but text after the number
  // does: "http 404 not found" is server. A URL at the start gives network, even with a space
  // further on. Single words are read as server codes: "revoked" is permission, "maintenance" is
  // server, while "bad_request" and the empty text are validation. The remaining texts with white
  // space give server.
  const struct {
    std::string_view text;
    ErrorKind kind;
  } cases[] = {
      {"http 401", K::kPermission},
      {"http 403", K::kPermission},
      {"http 400", K::kValidation},
      {"http 404", K::kValidation},
      {"http 409", K::kValidation},
      {"http 413", K::kValidation},
      {"http 422", K::kValidation},
      {"http 402", K::kServer},
      {"http 421", K::kServer},
      {"http 429", K::kServer},
      {"http 500", K::kServer},
      {"http 200", K::kServer},
      {"http +401", K::kPermission},
      {"http 0401", K::kPermission},
      {"http 404 not found", K::kServer},
      {"http ", K::kServer},
      {"http +", K::kServer},
      {"http -401", K::kServer},
      {"http 65536", K::kServer},
      {"http 99999999999999999999999", K::kServer},
      {"https://api.example/x failed", K::kNetwork},
      {"http://10.0.0.1", K::kNetwork},
      {"rate_limited", K::kServer},
      {"maintenance", K::kServer},
      {"server_error", K::kServer},
      {"revoked", K::kPermission},
      {"forbidden", K::kPermission},
      {"unauthorized", K::kPermission},
      {"not_verified", K::kPermission},
      {"bad_request", K::kValidation},
      {"", K::kValidation},
      {"two\twords", K::kServer},
      {"no\u00a0break", K::kServer},  // Unicode white space counts
      {"ideographic\u3000space", K::kServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CoreError e = CoreError::api(std::string(c.text));
    EXPECT_EQ(core_error_kind(e), c.kind);
    // For api errors the retry answer follows from the kind: "http 500" is server and retryable,
    // "http 401" is permission and not.
    EXPECT_EQ(core_error_is_transient(e), c.kind == K::kNetwork || c.kind == K::kServer);
  }
}

// The code decides, not the message: "device revoked" contains a space and would be server if
// classified as api text, yet the result is permission because the code is "revoked".
TEST(CoreError, ApiRejectedUsesServerCodeRule) {
  EXPECT_EQ(core_error_kind(CoreError::api_rejected("revoked", "device revoked")), K::kPermission);
  EXPECT_FALSE(core_error_is_transient(CoreError::api_rejected("revoked", "device revoked")));
  EXPECT_EQ(core_error_kind(CoreError::api_rejected("maintenance", "back soon")), K::kServer);
  EXPECT_TRUE(core_error_is_transient(CoreError::api_rejected("maintenance", "back soon")));
  EXPECT_EQ(core_error_kind(CoreError::api_rejected("", "")), K::kValidation);
  // The separator between code and message is printed even when both are empty.
  EXPECT_EQ(core_error_fmt(CoreError::api_rejected("", "")), ": ");
}

// Inside a CoreError the I/O failures listed here are storage, except for denied access. That
// differs from io_error_kind, which puts kWouldBlock, kTimedOut and kInterrupted under network.
TEST(CoreError, IoCategoryAndRetryRules) {
  // The two retry answers differ for kResourceBusy: core_error_is_transient says yes,
  // io_error_is_transient no. For kOther the decision rests on the OS code: 362 and 404 are
  // retryable, their outer neighbours 361 and 405 are not, so a shift of either limit shows up
  // here.
  const struct {
    IoFailure io;
    ErrorKind kind;
    bool transient;     // core_error_is_transient
    bool io_transient;  // io_error_is_transient
  } cases[] = {
      {io_failure(IoKind::kPermissionDenied, "no"), K::kPermission, false, false},
      {io_failure(IoKind::kNotFound, "no"), K::kStorage, false, false},
      {io_failure(IoKind::kWouldBlock, "busy"), K::kStorage, true, true},
      {io_failure(IoKind::kTimedOut, "slow"), K::kStorage, true, true},
      {io_failure(IoKind::kInterrupted, "signal"), K::kStorage, true, true},
      {io_failure(IoKind::kResourceBusy, "locked"), K::kStorage, true, false},
      {IoFailure{IoKind::kOther, 362, "offline"}, K::kStorage, true, true},
      {IoFailure{IoKind::kOther, 404, "provider busy"}, K::kStorage, true, true},
      {IoFailure{IoKind::kOther, 361, "x"}, K::kStorage, false, false},
      {IoFailure{IoKind::kOther, 405, "x"}, K::kStorage, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.io.text);
    const CoreError e = CoreError::from_io(c.io);
    EXPECT_EQ(core_error_kind(e), c.kind);
    EXPECT_EQ(core_error_is_transient(e), c.transient);
    EXPECT_EQ(io_error_is_transient(e), c.io_transient);
  }
}

TEST(CoreError, ErrnoMapsToIoKinds) {
  // EACCES and EPERM both become kPermissionDenied, so the kind alone cannot tell them apart. A
  // number without a mapping, such as 12345, becomes kOther.
  const struct {
    int err;
    IoKind kind;
  } cases[] = {
      {ENOENT, IoKind::kNotFound},        {EACCES, IoKind::kPermissionDenied},
      {EPERM, IoKind::kPermissionDenied}, {EEXIST, IoKind::kAlreadyExists},
      {EAGAIN, IoKind::kWouldBlock},      {ETIMEDOUT, IoKind::kTimedOut},
      {EBUSY, IoKind::kResourceBusy},     {EINTR, IoKind::kInterrupted},
      {ENOSPC, IoKind::kStorageFull},     {EXDEV, IoKind::kCrossesDevices},
      {EOPNOTSUPP, IoKind::kUnsupported}, {EMLINK, IoKind::kTooManyLinks},
      {ENOTCONN, IoKind::kNotConnected},  {12345, IoKind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(io_kind_from_errno(c.err), c.kind) << c.err;

  // from_errno fills in the kind, the raw number and the system's text. The expected string relies
  // on EACCES being 13 and on the English wording the platform has for it, as on Linux.
  const CoreError e = CoreError::from_errno(EACCES);
  EXPECT_EQ(e.io.os_code, EACCES);
  EXPECT_EQ(core_error_fmt(e), "io error: Permission denied (errno 13)");
  EXPECT_EQ(core_error_kind(e), K::kPermission);
}

TEST(CoreError, TravelsInsideErrorThroughContexts) {
  // core_error wraps the CoreError in a general Error, which converts to a failed Result of the
  // lambda's value type.
  auto fail = []() -> Result<int> { return core_error(CoreError::not_found("clip 4")); };
  auto outer = [&]() -> Status {
    // On failure KST_TRY returns from the lambda with the error, context included, so the error of
    // a Result<int> leaves as a Status. `v` gets no value on this path.
    KST_TRY(int v, fail().context("loading clip"));
    (void)v;
    return {};
  };
  const Status st = outer();
  ASSERT_FALSE(st.ok());
  // message() gives the innermost text alone; to_string() puts the contexts in front of it.
  EXPECT_EQ(st.error().message(), "entry not found: clip 4");
  EXPECT_EQ(st.error().to_string(), "loading clip: entry not found: clip 4");
  // The typed value must survive both the change of result type and the added context, so that
  // callers can branch on the code instead of on text.
  const CoreError* ce = as_core_error(st.error());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(*ce, CoreError::not_found("clip 4"));
  // as_core_error does not translate: an Error without a CoreError inside yields null, where
  // to_core_error would make an I/O error of it.
  EXPECT_EQ(as_core_error(Error("plain")), nullptr);
}

TEST(CoreErrorDebug, CompactForms) {
  // A variant without a payload prints its bare name, a single unnamed value goes in parentheses,
  // and named fields go in braces. Nested values such as IoFailure and DecodeError print in their
  // own form inside.
  const struct {
    // The payload with a NUL inside is built with an explicit length, as a C string would end at
    // that byte: 9 bytes from `nul` through 0x07 plus 4 from `del` through 0x7f make 13. Its
    // literal is split because the hex escape would otherwise take in the `d` and `e` that follow.
    CoreError e;
    std::string_view text;
  } cases[] = {
      {CoreError::plain(C::kNoVault), "NoVault"},
      {CoreError::unsupported_version(3), "UnsupportedVersion(3)"},
      {CoreError::pairing_code_mismatch(2), "PairingCodeMismatch { attempts_left: 2 }"},
      {CoreError::peer_id_mismatch("a", "b"), R"(PeerIdMismatch { dialed: "a", answered: "b" })"},
      {CoreError::truncated(64, 12), "Truncated { expected: 64, actual: 12 }"},
      {CoreError::kdf("say \"hi\"\n\\ \t\r"), R"(Kdf("say \"hi\"\n\\ \t\r"))"},
      {CoreError::kdf(std::string("nul\0bell\x07"
                                  "del\x7f",
                                  13)),
       R"(Kdf("nul\0bell\u{7}del\u{7f}"))"},
      {CoreError::kdf("caf\u00e9 \u2603"), "Kdf(\"caf\u00e9 \u2603\")"},
      {CoreError::kdf("bad\xff"), R"(Kdf("bad\x{ff}"))"},
      {CoreError::api_rejected("revoked", "gone"), R"(ApiRejected { code: "revoked", message: "gone" })"},
      {CoreError::from_io(IoFailure{IoKind::kPermissionDenied, 13, "denied"}),
       R"(Io(IoFailure { kind: PermissionDenied, os_code: 13, text: "denied" }))"},
      {CoreError::json("trailing characters", 1, 7),
       R"(Json(DecodeError { text: "trailing characters", line: 1, column: 7 }))"},
      {CoreError::base64("bad"), R"(Base64(Base64Error("bad")))"},
  };
  for (const auto& c : cases) EXPECT_EQ(core_error_debug_text(c.e), c.text);

  // The hex flags apply to the numbers inside and add no 0x prefix: 255 becomes ff and 16 becomes
  // 10.
  EXPECT_EQ(core_error_debug_text(CoreError::too_large(255, 16), {.hex = DebugFlags::Hex::kLower}),
            "TooLarge { size: ff, cap: 10 }");
  EXPECT_EQ(core_error_debug_text(CoreError::too_large(255, 16), {.hex = DebugFlags::Hex::kUpper}),
            "TooLarge { size: FF, cap: 10 }");
}

TEST(CoreErrorDebug, FormatsThroughFmt) {
  const CoreError e = CoreError::too_large(255, 16);
  // An empty spec gives the message and `?` the debug form; `x` and `#` before the `?` select the
  // hex and alternate flags that the other debug tests pass directly.
  EXPECT_EQ(fmt::format("{}", e), "payload of 255 bytes exceeds the configured cap of 16 bytes");
  EXPECT_EQ(fmt::format("{:?}", e), "TooLarge { size: 255, cap: 16 }");
  EXPECT_EQ(fmt::format("{:x?}", e), "TooLarge { size: ff, cap: 10 }");
  EXPECT_EQ(fmt::format("{:#?}", e), "TooLarge {\n    size: 255,\n    cap: 16,\n}");
}

TEST(CoreErrorDebug, EveryVariantStartsWithItsOwnName) {
  // A set drops duplicates, so its final size equals the variant count only if no two variants
  // share a name.
  std::set<std::string_view> names;
  for (const Row& r : all_variants()) {
    const std::string_view name = core_error_code_name(r.error.code);
    names.insert(name);
    EXPECT_TRUE(core_error_debug_text(r.error).starts_with(name)) << name;
  }
  EXPECT_EQ(names.size(), kCoreErrorVariantCount);
}

TEST(CoreErrorDebug, AlternateFormOneFieldALine) {
  // Each field gets its own line, indented by four spaces and ended with a comma, the last one
  // included. In the nested case below, the IoFailure is made without an OS code and has no
  // os_code line, whereas the compact form with code 13 shows one.
  const DebugFlags alt{.alternate = true};
  EXPECT_EQ(core_error_debug_text(CoreError::too_large(10, 5), alt),
            "TooLarge {\n"
            "    size: 10,\n"
            "    cap: 5,\n"
            "}");
  EXPECT_EQ(core_error_debug_text(CoreError::unsupported_version(3), alt), "UnsupportedVersion(\n    3,\n)");
  // With no payload there is nothing to spread over lines, so the flag makes no difference.
  EXPECT_EQ(core_error_debug_text(CoreError::plain(C::kNoVault), alt), "NoVault");
  // A nested multi-line value is indented as a whole.
  EXPECT_EQ(core_error_debug_text(CoreError::from_io(io_failure(IoKind::kWriteZero, "short write")), alt),
            "Io(\n"
            "    IoFailure {\n"
            "        kind: WriteZero,\n"
            "        text: \"short write\",\n"
            "    },\n"
            ")");
}

}  // namespace
}  // namespace kst
