#include "core/error/core_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

namespace kst {
namespace {

using C = CoreErrorCode;
using K = ErrorKind;

struct Row {
  CoreError error;
  std::string_view message;
  ErrorKind kind;
  bool transient;
};

// One row per variant, in declaration order, with a representative payload.
std::vector<Row> all_variants() {
  auto p = CoreError::plain;
  return {
      {CoreError::from_io(io_failure(IoKind::NotFound, "gone")), "io error: gone", K::Storage, false},
      {CoreError::json("expected value", 1, 2), "json error: expected value at line 1 column 2", K::Internal, false},
      {CoreError::base64("invalid padding"), "base64 error: invalid padding", K::Internal, false},
      {CoreError::kdf("bad salt"), "key derivation failed: bad salt", K::Internal, false},
      {p(C::WeakKdfParams), "kdf parameters below allowed minimum (possible downgrade attack)", K::Internal, false},
      {p(C::Encrypt), "encryption failed", K::Internal, false},
      {p(C::Decrypt), "decryption failed (wrong key or tampered data)", K::Internal, false},
      {p(C::WrongPassphrase), "wrong passphrase", K::Permission, false},
      {CoreError::unsupported_version(7), "unsupported protocol version 7", K::Storage, false},
      {CoreError::incompatible_vault_version(2),
       "vault format version 2 is not supported by this app (expected version 3) -- set up a new vault", K::Storage,
       false},
      {CoreError::malformed_vault("no devices"), "vault metadata is corrupt: no devices", K::Storage, false},
      {CoreError::malformed_clip("short header"), "malformed clip: short header", K::Internal, false},
      {CoreError::malformed_join_bundle("bad tag"), "malformed join bundle: bad tag", K::Validation, false},
      {CoreError::truncated(64, 12), "clip is truncated or still syncing (expected 64 ciphertext bytes, got 12)",
       K::Storage, true},
      {CoreError::already_exists("/s/a.kst"), "entry already exists: /s/a.kst", K::Validation, false},
      {p(C::NoVault), "no vault exists at this backend yet -- create a new vault or join one", K::Storage, false},
      {CoreError::not_found("clip 9"), "entry not found: clip 9", K::Storage, false},
      {CoreError::random("getrandom refused"), "could not get randomness: getrandom refused", K::Internal, false},
      {p(C::AuthFailed), "peer authentication failed", K::Permission, false},
      {CoreError::peer_id_mismatch("a1", "b2"), "dialed device a1 but b2 answered", K::Network, false},
      {CoreError::lan_protocol("bad frame"), "lan protocol error: bad frame", K::Network, true},
      {CoreError::too_large(10, 5), "payload of 10 bytes exceeds the configured cap of 5 bytes", K::Validation, false},
      {CoreError::api("http 503"), "api: http 503", K::Server, true},
      {CoreError::api_rejected("bad_email", "that address is taken"), "bad_email: that address is taken", K::Validation,
       false},
      {CoreError::malformed_key("wrong length"), "malformed key: wrong length", K::Validation, false},
      {CoreError::malformed_sealed_blob("short"), "malformed sealed blob: short", K::Internal, false},
      {p(C::ChunkOutOfOrder), "file transfer chunk out of order", K::Internal, false},
      {p(C::ChunkAuth), "file transfer chunk authentication failed (wrong key or tampered data)", K::Internal, false},
      {p(C::TransferTooLarge), "file transfer chunk exceeds the relay's size limit", K::Validation, false},
      {p(C::QuotaExceeded), "file transfer quota or rate limit exceeded", K::Server, true},
      {p(C::RelayFull), "relay storage is full", K::Server, true},
      {p(C::TransferNotFound), "file transfer not found on relay", K::Server, false},
      {CoreError::transport("reset"), "file transfer transport error: reset", K::Network, true},
      {p(C::PeerNotAvailable), "recipient is not available to receive files", K::Validation, false},
      {p(C::PeerNoDevice), "recipient has not linked a device yet", K::Validation, false},
      {p(C::NoOtherDevices), "no other devices on your account", K::Validation, false},
      {p(C::TargetDeviceUnavailable), "that device is no longer available on your account", K::Validation, false},
      {p(C::PeerKeyChanged), "peer device key changed since it was first trusted -- transfer blocked", K::Permission,
       false},
      {p(C::OfferDeclined), "recipient declined the file offer", K::Permission, false},
      {CoreError::offer_too_large(4096), "file exceeds the relay's transfer size cap of 4096 bytes", K::Validation,
       false},
      {p(C::OfferDuplicate), "a transfer with this id already exists", K::Validation, false},
      {p(C::TransferTruncated), "file transfer ended before an authenticated final chunk was received", K::Network,
       true},
      {p(C::ReceiveStalled), "sender did not upload -- transfer timed out", K::Network, false},
      {p(C::HashMismatch), "received file content does not match the sender's manifest hash", K::Internal, false},
      {CoreError::chunk_hash_mismatch(17), "file transfer chunk 17 failed its manifest fingerprint check", K::Internal,
       false},
      {p(C::SignalingTimeout), "timed out waiting for a response", K::Network, true},
      {p(C::Cancelled), "transfer canceled", K::Validation, false},
      {CoreError::too_many_devices(40), "recipient has too many linked devices (40) to send to in one offer",
       K::Validation, false},
      {p(C::CancelledByPeer), "transfer canceled by the other device", K::Validation, false},
      {CoreError::malformed_resume_state("bad offset"), "malformed resume state: bad offset", K::Internal, false},
      {CoreError::malformed_history("bad row"), "malformed history store: bad row", K::Internal, false},
      {CoreError::malformed_clip_store("bad magic"), "malformed clip store: bad magic", K::Internal, false},
      {CoreError::malformed_watermark("wrong hmac length"), "malformed watermark file: wrong hmac length", K::Internal,
       false},
      {p(C::NotTrustedDevice), "this device is not a trusted member of the vault yet", K::Permission, false},
      {CoreError::unknown_key_epoch(5),
       "this clip was encrypted under vault key epoch 5, which this device does not have", K::Permission, false},
      {p(C::VaultNotPublished),
       "the rekeyed vault has not been published yet -- re-sealing clips now could make them unreadable everywhere",
       K::Internal, false},
      {p(C::WeakPassphrase), "recovery passphrase is too short", K::Validation, false},
      {p(C::LegacyRecoveryWouldBeLost),
       "this vault's recovery passphrase cannot survive a key rotation until it is upgraded", K::Permission, false},
      {p(C::RecoveryWrapTampered),
       "this vault's recovery public key does not authenticate -- vault.json may have been tampered with", K::Internal,
       false},
      {p(C::KeyHistoryFull), "this vault's key history is full -- a scheduled rotation would drop old keys", K::Storage,
       false},
      {p(C::NoRecovery), "this vault has no recovery passphrase configured", K::Permission, false},
      {p(C::ShortCodeMismatch), "pairing code does not match the device's public key", K::Validation, false},
      {CoreError::pairing_code_mismatch(2), "that code is not right -- 2 attempts left before this pairing restarts",
       K::Validation, false},
      {p(C::PairingBurned), "too many wrong codes -- start pairing again on both devices", K::Validation, false},
      {p(C::PairingExpired), "this pairing code has expired -- start pairing again on both devices", K::Validation,
       false},
      {p(C::PairingConfirmFailed), "pairing failed: the code did not match on the other device", K::Validation, false},
      {p(C::PairingUnconfirmed),
       "the key was sent but that device did not confirm it -- check that device, and if it has not joined, use the "
       "same code again",
       K::Network, true},
      {p(C::VaultWriteLost),
       "this device's vault entry was overwritten by another device before the write could be confirmed", K::Storage,
       true},
      {p(C::StaleVaultKey), "this device cannot prove it holds the vault's current key -- pair this device again",
       K::Permission, false},
  };
}

TEST(CoreError, EveryVariantHasItsMessageCategoryAndRetryAnswer) {
  const auto rows = all_variants();
  ASSERT_EQ(rows.size(), kCoreErrorVariantCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(core_error_code_name(r.error.code));
    EXPECT_EQ(static_cast<std::size_t>(r.error.code), i) << "rows follow declaration order";
    EXPECT_EQ(core_error_fmt(r.error), r.message);
    EXPECT_EQ(core_error_category(r.error), r.kind);
    EXPECT_EQ(core_error_kind(r.error), static_cast<std::uint8_t>(r.kind));
    EXPECT_EQ(core_error_is_transient(r.error), r.transient);
    EXPECT_EQ(io_error_is_transient(r.error), false);
  }
}

TEST(CoreError, ApiServerTextRule) {
  const struct {
    std::string_view text;
    ErrorKind kind;
  } cases[] = {
      {"http 401", K::Permission},
      {"http 403", K::Permission},
      {"http 400", K::Validation},
      {"http 404", K::Validation},
      {"http 409", K::Validation},
      {"http 413", K::Validation},
      {"http 422", K::Validation},
      {"http 402", K::Server},
      {"http 421", K::Server},
      {"http 429", K::Server},
      {"http 500", K::Server},
      {"http 200", K::Server},
      {"http +401", K::Permission},
      {"http 0401", K::Permission},
      {"http 404 not found", K::Server},
      {"http ", K::Server},
      {"http +", K::Server},
      {"http -401", K::Server},
      {"http 65536", K::Server},
      {"http 99999999999999999999999", K::Server},
      {"https://api.example/x failed", K::Network},
      {"http://10.0.0.1", K::Network},
      {"rate_limited", K::Server},
      {"maintenance", K::Server},
      {"server_error", K::Server},
      {"revoked", K::Permission},
      {"forbidden", K::Permission},
      {"unauthorized", K::Permission},
      {"not_verified", K::Permission},
      {"bad_request", K::Validation},
      {"", K::Validation},
      {"two\twords", K::Server},
      {"no\u00a0break", K::Server},  // Unicode white space counts
      {"ideographic\u3000space", K::Server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CoreError e = CoreError::api(std::string(c.text));
    EXPECT_EQ(core_error_category(e), c.kind);
    EXPECT_EQ(core_error_is_transient(e), c.kind == K::Network || c.kind == K::Server);
  }
}

TEST(CoreError, ApiRejectedUsesServerCodeRule) {
  EXPECT_EQ(core_error_category(CoreError::api_rejected("revoked", "device revoked")), K::Permission);
  EXPECT_FALSE(core_error_is_transient(CoreError::api_rejected("revoked", "device revoked")));
  EXPECT_EQ(core_error_category(CoreError::api_rejected("maintenance", "back soon")), K::Server);
  EXPECT_TRUE(core_error_is_transient(CoreError::api_rejected("maintenance", "back soon")));
  EXPECT_EQ(core_error_category(CoreError::api_rejected("", "")), K::Validation);
  EXPECT_EQ(core_error_fmt(CoreError::api_rejected("", "")), ": ");
}

TEST(CoreError, IoCategoryAndRetryRules) {
  const struct {
    IoFailure io;
    ErrorKind kind;
    bool transient;     // core_error_is_transient
    bool io_transient;  // io_error_is_transient
  } cases[] = {
      {io_failure(IoKind::PermissionDenied, "no"), K::Permission, false, false},
      {io_failure(IoKind::NotFound, "no"), K::Storage, false, false},
      {io_failure(IoKind::WouldBlock, "busy"), K::Storage, true, true},
      {io_failure(IoKind::TimedOut, "slow"), K::Storage, true, true},
      {io_failure(IoKind::Interrupted, "signal"), K::Storage, true, true},
      {io_failure(IoKind::ResourceBusy, "locked"), K::Storage, true, false},
      {IoFailure{IoKind::Other, 362, "offline"}, K::Storage, true, true},
      {IoFailure{IoKind::Other, 404, "provider busy"}, K::Storage, true, true},
      {IoFailure{IoKind::Other, 361, "x"}, K::Storage, false, false},
      {IoFailure{IoKind::Other, 405, "x"}, K::Storage, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.io.text);
    const CoreError e = CoreError::from_io(c.io);
    EXPECT_EQ(core_error_category(e), c.kind);
    EXPECT_EQ(core_error_is_transient(e), c.transient);
    EXPECT_EQ(io_error_is_transient(e), c.io_transient);
  }
}

TEST(CoreError, ErrnoMapsToIoKinds) {
  const struct {
    int err;
    IoKind kind;
  } cases[] = {
      {ENOENT, IoKind::NotFound},        {EACCES, IoKind::PermissionDenied},
      {EPERM, IoKind::PermissionDenied}, {EEXIST, IoKind::AlreadyExists},
      {EAGAIN, IoKind::WouldBlock},      {ETIMEDOUT, IoKind::TimedOut},
      {EBUSY, IoKind::ResourceBusy},     {EINTR, IoKind::Interrupted},
      {ENOSPC, IoKind::StorageFull},     {EXDEV, IoKind::CrossesDevices},
      {EOPNOTSUPP, IoKind::Unsupported}, {EMLINK, IoKind::TooManyLinks},
      {ENOTCONN, IoKind::NotConnected},  {12345, IoKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(io_kind_from_errno(c.err), c.kind) << c.err;

  const CoreError e = CoreError::from_errno(EACCES);
  EXPECT_EQ(e.io.os_code, EACCES);
  EXPECT_EQ(core_error_fmt(e), "io error: Permission denied (errno 13)");
  EXPECT_EQ(core_error_category(e), K::Permission);
}

TEST(CoreError, TravelsInsideErrorThroughContexts) {
  auto fail = []() -> Result<int> { return core_error(CoreError::not_found("clip 4")); };
  auto outer = [&]() -> Status {
    KST_TRY(int v, fail().context("loading clip"));
    (void)v;
    return {};
  };
  const Status st = outer();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "entry not found: clip 4");
  EXPECT_EQ(st.error().to_string(), "loading clip: entry not found: clip 4");
  const CoreError* ce = as_core_error(st.error());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(*ce, CoreError::not_found("clip 4"));
  EXPECT_EQ(as_core_error(Error("plain")), nullptr);
}

TEST(CoreErrorDebug, CompactForms) {
  const struct {
    CoreError e;
    std::string_view text;
  } cases[] = {
      {CoreError::plain(C::NoVault), "NoVault"},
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
      {CoreError::from_io(IoFailure{IoKind::PermissionDenied, 13, "denied"}),
       R"(Io(IoFailure { kind: PermissionDenied, os_code: 13, text: "denied" }))"},
      {CoreError::json("trailing characters", 1, 7),
       R"(Json(DecodeError { text: "trailing characters", line: 1, column: 7 }))"},
      {CoreError::base64("bad"), R"(Base64(Base64Error("bad")))"},
  };
  for (const auto& c : cases) EXPECT_EQ(core_error_debug_text(c.e), c.text);

  EXPECT_EQ(core_error_debug_text(CoreError::too_large(255, 16), {.hex = DebugFlags::Hex::Lower}),
            "TooLarge { size: ff, cap: 10 }");
  EXPECT_EQ(core_error_debug_text(CoreError::too_large(255, 16), {.hex = DebugFlags::Hex::Upper}),
            "TooLarge { size: FF, cap: 10 }");
}

TEST(CoreErrorDebug, FormatsThroughFmt) {
  const CoreError e = CoreError::too_large(255, 16);
  EXPECT_EQ(fmt::format("{}", e), "payload of 255 bytes exceeds the configured cap of 16 bytes");
  EXPECT_EQ(fmt::format("{:?}", e), "TooLarge { size: 255, cap: 16 }");
  EXPECT_EQ(fmt::format("{:x?}", e), "TooLarge { size: ff, cap: 10 }");
  EXPECT_EQ(fmt::format("{:#?}", e), "TooLarge {\n    size: 255,\n    cap: 16,\n}");
}

TEST(CoreErrorDebug, EveryVariantStartsWithItsOwnName) {
  std::set<std::string_view> names;
  for (const Row& r : all_variants()) {
    const std::string_view name = core_error_code_name(r.error.code);
    names.insert(name);
    EXPECT_TRUE(core_error_debug_text(r.error).starts_with(name)) << name;
  }
  EXPECT_EQ(names.size(), kCoreErrorVariantCount);
}

TEST(CoreErrorDebug, AlternateFormOneFieldALine) {
  const DebugFlags alt{.alternate = true};
  EXPECT_EQ(core_error_debug_text(CoreError::too_large(10, 5), alt),
            "TooLarge {\n"
            "    size: 10,\n"
            "    cap: 5,\n"
            "}");
  EXPECT_EQ(core_error_debug_text(CoreError::unsupported_version(3), alt), "UnsupportedVersion(\n    3,\n)");
  EXPECT_EQ(core_error_debug_text(CoreError::plain(C::NoVault), alt), "NoVault");
  // A nested multi-line value is indented as a whole.
  EXPECT_EQ(core_error_debug_text(CoreError::from_io(io_failure(IoKind::WriteZero, "short write")), alt),
            "Io(\n"
            "    IoFailure {\n"
            "        kind: WriteZero,\n"
            "        text: \"short write\",\n"
            "    },\n"
            ")");
}

TEST(CoreErrorDebug, ContextWrapperQuotesContextThenCoreError) {
  Error err = core_error(CoreError::unsupported_version(9));
  err.context("inner").context("outer");
  EXPECT_EQ(error_debug_text(err),
            R"(Context { context: "outer", source: Context { context: "inner", source: UnsupportedVersion(9) } })");
  Error one = core_error(CoreError::plain(C::NoVault));
  one.context("opening vault");
  EXPECT_EQ(error_debug_text(one, {.alternate = true}),
            "Context {\n"
            "    context: \"opening vault\",\n"
            "    source: NoVault,\n"
            "}");
  EXPECT_EQ(error_debug_text(Error("plain text")), R"("plain text")");
}

}  // namespace
}  // namespace kst
