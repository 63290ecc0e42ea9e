/*
 * Runs the whole pairing exchange in memory, with both devices in one process. The approver starts
 * with a hello, the joiner validates it and replies, the approver checks the reply's tag and seals
 * the vault key into a delivery, and the joiner opens that. The order is fixed, because each step
 * takes the message or pending state of an earlier one. Tests run this path unchanged at several
 * versions, then alter something between two steps. They check the error as well as the refusal,
 * since a wrong code, a malformed field and interference on the network are reported differently.
 */
#include "core/pairing/pair_exchange.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/error/core_error.hpp"
#include "core/pairing/pairing_version.hpp"

namespace kst::pairing {
namespace {

// Turns a result into text, with "(ok)" for success, so a table can hold expected successes and
// expected messages in the same string column.
template <class T>
std::string failure(const Result<T>& r) {
  return r.ok() ? std::string("(ok)") : r.error().message();
}

// The two sides differ in key, name and mesh id, so a value taken from the wrong side shows up in
// the comparisons.
struct Devices {
  PairSelf approver{{}, "Desk", "0a1b2c3d"};
  PairSelf joiner{{}, "Laptop", "9f8e7d6c"};
  crypto::Key32 vault_key;
  Devices() {
    // It speaks no more than the version each case chooses (as at a typed address), so no case
    // below is a downgrade.
    approver.offered = kPairVersionMin;
    approver.device_key.fill(0xA1);
    joiner.device_key.fill(0xB2);
    // Only the first and last bytes are set, so a key that arrives shortened or shifted does not
    // compare equal.
    vault_key.bytes[0] = 0x42;
    vault_key.bytes[31] = 0x24;
  }
};

// What the first three steps leave behind, filled in order by start_run. Tests move each pending
// state out to finish the exchange, so a run can be confirmed once and its delivery opened once.
struct Exchange {
  std::optional<ApproverStarted> started;
  std::optional<HelloChecked> hello;
  std::optional<JoinerResponded> responded;
};

// Carries an exchange up to the joiner's reply. The two codes are separate arguments so that they
// can differ; a mismatch does not fail here, because the joiner replies without knowing whether
// its code is right. The checks are EXPECT, since the ASSERT macros need a function that returns
// void.
Exchange start_run(const Devices& d, std::uint32_t v, std::string_view approver_code, std::string_view joiner_code) {
  Exchange run;
  auto started = pair_approver_start(v, approver_code, d.approver);
  EXPECT_TRUE(started.ok()) << failure(started);
  run.started.emplace(std::move(started).value());
  auto hello = pair_hello_validate(run.started->hello, kPairVersionMax);
  EXPECT_TRUE(hello.ok()) << failure(hello);
  run.hello.emplace(std::move(hello).value());
  auto responded = pair_joiner_respond(*run.hello, joiner_code, d.joiner);
  EXPECT_TRUE(responded.ok()) << failure(responded);
  run.responded.emplace(std::move(responded).value());
  return run;
}

// The messages grow with the version: both sides send mesh ids from 4 on, and from 6 the joiner
// also returns a tag that lets the approver confirm the key was adopted.
TEST(PairExchange, SameCodeDeliversTheVaultKeyAtEveryVersion) {
  const Devices d;
  for (std::uint32_t v : {3u, 4u, 5u, 6u, 7u}) {
    Exchange run = start_run(d, v, "1234-5678", " 1234 5678 ");
    EXPECT_EQ(run.started->hello.mesh_a.has_value(), v >= 4) << v;
    EXPECT_EQ(run.responded->reply.mesh_b.has_value(), v >= 4) << v;
    // The pending state is moved in, so the approver's side of this run ends here whether or not
    // the reply is accepted.
    auto confirmed = pair_approver_confirm(std::move(run.started->pending), run.responded->reply,
                                           crypto::key_view(d.vault_key), "vault-1");
    ASSERT_TRUE(confirmed.ok()) << v << " " << failure(confirmed);
    EXPECT_EQ(confirmed->name_b, "Laptop");
    EXPECT_EQ(confirmed->id_b, d.joiner.device_key);
    EXPECT_EQ(confirmed->adopt_ack.has_value(), v >= 6);
    auto delivered = pair_joiner_open_delivery(std::move(run.responded->pending), confirmed->deliver);
    ASSERT_TRUE(delivered.ok()) << v << " " << failure(delivered);
    EXPECT_EQ(delivered->vault_id, "vault-1");
    EXPECT_EQ(delivered->vault_key, d.vault_key);
    EXPECT_EQ(delivered->id_a, d.approver.device_key);
    EXPECT_EQ(delivered->mesh_a, v >= 4 ? std::optional<std::string>("0a1b2c3d") : std::nullopt);
    // This one is an ASSERT because the lines below dereference the tag from version 6 on.
    ASSERT_EQ(delivered->mac_adopt.has_value(), v >= 6) << v;
    if (v >= 6) {
      auto tag = base64_decode(*delivered->mac_adopt);
      ASSERT_TRUE(tag.ok());
      // The joiner made this tag while opening the delivery. The approver checks it with the key
      // and transcript it kept from its own confirm step, so both sides must have arrived at the
      // same values.
      EXPECT_TRUE(pair_verify_adopt_tag(crypto::key_view(*confirmed->adopt_ack), confirmed->transcript, *tag).ok());
      (*tag)[0] ^= 1;
      // A single flipped bit is enough, and the error is the one for an unconfirmed pairing, not
      // the one for a wrong code.
      EXPECT_EQ(failure(pair_verify_adopt_tag(crypto::key_view(*confirmed->adopt_ack), confirmed->transcript, *tag)),
                core_error_fmt(CoreError::plain(CoreErrorCode::kPairingUnconfirmed)));
    }
  }
}

TEST(PairExchange, LookalikeLettersCountAsDigits) {
  const Devices d;
  // The letter l and the letter i read as 1, and o as 0, in either case: lOoo-OiOO becomes
  // 10000100, the same digits as 1000-0100.
  Exchange run = start_run(d, 6, "1000-0100", "lOoo-OiOO");
  auto confirmed =
      pair_approver_confirm(std::move(run.started->pending), run.responded->reply, crypto::key_view(d.vault_key), "v");
  EXPECT_TRUE(confirmed.ok()) << failure(confirmed);
}

TEST(PairExchange, WrongCodeFailsAtTheJoinersTagAndSealsNothing) {
  const Devices d;
  // The codes differ in the last digit only. The joiner still replies, and the approver is the
  // first to notice, before any delivery exists.
  Exchange run = start_run(d, 6, "1234-5678", "1234-5679");
  auto confirmed =
      pair_approver_confirm(std::move(run.started->pending), run.responded->reply, crypto::key_view(d.vault_key), "v");
  ASSERT_FALSE(confirmed.ok());
  const CoreError* e = as_core_error(confirmed.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, CoreErrorCode::kPairingConfirmFailed);
}

// A reply recorded from an earlier exchange and played back to a new hello: from version 10 it
// names the nonce it answered, so it is refused as something on the network, not as a wrong code
// (which would cost a try), whether the nonce it names is the old one or was taken out. At 9 (a
// peer of the build before) it cannot be told from a wrong code.
TEST(PairExchange, AReplyPlayedBackFromAnotherExchangeIsNoWrongCodeFrom10) {
  Devices d;
  d.approver.offered = 0;  // the newest, as a request's answer speaks
  // The last member says whether the replayed reply is taken for a wrong code, which is so only
  // where the reply cannot name its nonce.
  struct Case {
    const char* what;
    std::uint32_t version;
    void (*change)(ReplyB&);
    bool wrong_code;
  } cases[] = {
      {"as recorded", 10, [](ReplyB&) {}, false},
      {"its nonce taken out", 10, [](ReplyB& r) { r.nonce_a.reset(); }, false},
      {"at 9", 9, [](ReplyB&) {}, true},
  };
  for (const auto& c : cases) {
    // The exchange the host recorded, with a joiner that offered that version.
    d.approver.joiner_offer = c.version;
    auto recorded = pair_approver_start(c.version, "1234-5678", d.approver);
    ASSERT_TRUE(recorded.ok()) << failure(recorded);
    auto hello = pair_hello_validate(recorded->hello, c.version);
    ASSERT_TRUE(hello.ok()) << failure(hello);
    auto responded = pair_joiner_respond(*hello, "1234-5678", d.joiner);
    ASSERT_TRUE(responded.ok()) << failure(responded);
    // A copy is altered, because the untouched reply is needed again at the end of the loop.
    ReplyB replayed = responded->reply;
    EXPECT_EQ(replayed.nonce_a.has_value(), c.version >= 10) << c.what;
    c.change(replayed);
    // The same code and version as the recorded start, so only the values made new for each
    // exchange can tell the two apart.
    auto fresh = pair_approver_start(c.version, "1234-5678", d.approver);
    ASSERT_TRUE(fresh.ok()) << failure(fresh);
    // This check needs no code and leaves the pending state usable, so it can run before the
    // confirm. At 9 it answers true for the replayed reply, as there is no nonce to compare.
    EXPECT_EQ(pair_reply_answers(fresh->pending, replayed), c.wrong_code) << c.what;
    auto confirmed = pair_approver_confirm(std::move(fresh->pending), replayed, crypto::key_view(d.vault_key), "v");
    ASSERT_FALSE(confirmed.ok()) << c.what;
    EXPECT_EQ(as_core_error(confirmed.error())->code == CoreErrorCode::kPairingConfirmFailed, c.wrong_code)
        << c.what << " " << failure(confirmed);
    // The two outcomes exclude each other: a reply is refused either as a wrong code or as
    // interference, never as both.
    EXPECT_EQ(pair_error_is_downgrade(confirmed.error()), !c.wrong_code) << c.what;
    // The reply to its own hello still confirms.
    auto own =
        pair_approver_confirm(std::move(recorded->pending), responded->reply, crypto::key_view(d.vault_key), "v");
    EXPECT_TRUE(own.ok()) << c.what << " " << failure(own);
  }
}

// Whatever is changed in transit makes the joiner's tag fail; a name only from version 7.
TEST(PairExchange, TamperingInTransitBreaksTheTag) {
  const Devices d;
  // Each replacement is well formed, such as 16 bytes for a nonce and 32 for a key, so it gets
  // past the format checks and the refusal has to come from the tag.
  struct Case {
    const char* what;
    std::uint32_t version;
    void (*change)(ReplyB&);
    bool confirms;
  } cases[] = {
      {"nonce_b", 6, [](ReplyB& r) { r.nonce_b = base64_encode(Bytes(16, 7)); }, false},
      {"id_b", 6, [](ReplyB& r) { r.id_b = base64_encode(Bytes(32, 7)); }, false},
      {"mesh_b", 6, [](ReplyB& r) { r.mesh_b = "00000000"; }, false},
      {"name_b at 6", 6, [](ReplyB& r) { r.name_b = "Evil"; }, true},
      {"name_b at 7", 7, [](ReplyB& r) { r.name_b = "Evil"; }, false},
  };
  for (const auto& c : cases) {
    // Both sides use the same code, so a failure can only come from the change made to the reply.
    Exchange run = start_run(d, c.version, "1234-5678", "1234-5678");
    ReplyB reply = run.responded->reply;
    c.change(reply);
    auto confirmed = pair_approver_confirm(std::move(run.started->pending), reply, crypto::key_view(d.vault_key), "v");
    EXPECT_EQ(confirmed.ok(), c.confirms) << c.what << " " << failure(confirmed);
    // An unexpected success is already reported by the line above, which does not stop the test;
    // error() is read only when there is one.
    if (!c.confirms && !confirmed.ok()) {
      EXPECT_EQ(as_core_error(confirmed.error())->code, CoreErrorCode::kPairingConfirmFailed) << c.what;
    }
  }
  // A name changed on the way to the joiner makes the approver's tag fail at version 7.
  Exchange run = start_run(d, 7, "1234-5678", "1234-5678");
  // Only the joiner sees the new name. The approver's pending state still holds Desk, so the two
  // sides compute their tags over different names.
  HelloA hello = run.started->hello;
  hello.name_a = "Evil";
  auto checked = pair_hello_validate(hello, kPairVersionMax);
  ASSERT_TRUE(checked.ok());
  auto responded = pair_joiner_respond(*checked, "1234-5678", d.joiner);
  ASSERT_TRUE(responded.ok());
  auto confirmed =
      pair_approver_confirm(std::move(run.started->pending), responded->reply, crypto::key_view(d.vault_key), "v");
  EXPECT_FALSE(confirmed.ok());
}

// Each side's mesh port rides in its nonce: the other learns it once the tags verify, a side that
// names none gives 0, and a port rewritten on the way never confirms.
TEST(PairExchange, EachSideLearnsWhereTheOthersMeshListensAndARewrittenPortNeverConfirms) {
  // Port 0 stands for a side that names no port and must arrive as 0, not as an error.
  for (const std::uint16_t a_port : {std::uint16_t{0}, std::uint16_t{41952}}) {
    Devices d;
    d.approver.lan_port = a_port;
    // Differs from both approver ports, so a side that reported its own port as the other's would
    // be caught.
    d.joiner.lan_port = 50123;
    Exchange run = start_run(d, kPairVersionTypedAddress, "1234-5678", "1234-5678");
    auto confirmed = pair_approver_confirm(std::move(run.started->pending), run.responded->reply,
                                           crypto::key_view(d.vault_key), "v");
    ASSERT_TRUE(confirmed.ok()) << failure(confirmed);
    EXPECT_EQ(confirmed->lan_port_b, 50123);
    auto delivered = pair_joiner_open_delivery(std::move(run.responded->pending), confirmed->deliver);
    ASSERT_TRUE(delivered.ok()) << failure(delivered);
    EXPECT_EQ(delivered->lan_port_a, a_port);
  }
  Devices d;
  d.joiner.lan_port = 50123;
  Exchange run = start_run(d, kPairVersionTypedAddress, "1234-5678", "1234-5678");
  ReplyB reply = run.responded->reply;
  auto nonce = base64_decode(reply.nonce_b);
  ASSERT_TRUE(nonce.ok());
  (*nonce)[10] ^= 0x01;  // the port's low byte, just before the offer's tag
  // 50123 is 0xC3CB, so the flip turns its low byte 0xCB into 0xCA and the reply now names 50122.
  // That is still a valid port, and only the tag can show the change.
  reply.nonce_b = base64_encode(*nonce);
  auto confirmed = pair_approver_confirm(std::move(run.started->pending), reply, crypto::key_view(d.vault_key), "v");
  ASSERT_FALSE(confirmed.ok());
  EXPECT_EQ(as_core_error(confirmed.error())->code, CoreErrorCode::kPairingConfirmFailed);
}

// A version is accepted from 3 up to what the joiner offers, so 7 fails for a joiner offering 6.
// The name limit is 128 bytes, not characters. The nonce must be exactly 16 bytes in padded
// base64.
TEST(PairExchange, HelloChecksInOrder) {
  const Devices d;
  // Started at 6 so that the hello has a mesh id, which the rows can then remove or spoil.
  auto started = pair_approver_start(6, "1234-5678", d.approver);
  ASSERT_TRUE(started.ok());
  const HelloA good = started->hello;
  struct Case {
    const char* what;
    void (*change)(HelloA&);
    std::uint32_t offered;
    std::string error;
  } cases[] = {
      {"v 2", [](HelloA& h) { h.v = 2; }, 7, "unsupported protocol version 2"},
      {"v 8", [](HelloA& h) { h.v = 8; }, 7, "unsupported protocol version 8"},
      {"v 7 to a joiner offering 6", [](HelloA& h) { h.v = 7; }, 6, "unsupported protocol version 7"},
      {"v 4 to a joiner offering 3", [](HelloA& h) { h.v = 4; }, 3, "unsupported protocol version 4"},
      {"name 128 bytes in 64 characters",
       [](HelloA& h) {
         h.name_a.clear();
         for (int i = 0; i < 64; ++i) h.name_a += "\xc3\xa9";
       },
       7, "(ok)"},
      {"name 129 bytes", [](HelloA& h) { h.name_a = std::string(129, 'x'); }, 7,
       "malformed key: pairing name too long"},
      {"id 31 bytes", [](HelloA& h) { h.id_a = base64_encode(Bytes(31, 1)); }, 7, "malformed key: pairing device key"},
      {"nonce 15", [](HelloA& h) { h.nonce_a = base64_encode(Bytes(15, 1)); }, 7, "malformed key: pairing nonce"},
      {"nonce 17", [](HelloA& h) { h.nonce_a = base64_encode(Bytes(17, 1)); }, 7, "malformed key: pairing nonce"},
      {"nonce unpadded", [](HelloA& h) { h.nonce_a.pop_back(); }, 7, "malformed key: pairing nonce"},
      {"msg not base64", [](HelloA& h) { h.msg_a = "***"; }, 7, "malformed key: pairing handshake message"},
      {"no mesh at 4",
       [](HelloA& h) {
         h.v = 4;
         h.mesh_a.reset();
       },
       7, "lan protocol error: pairing peer sent no mesh device id"},
      {"upper-case mesh", [](HelloA& h) { h.mesh_a = "0A1B2C3D"; }, 7,
       "lan protocol error: pairing peer sent a malformed mesh device id"},
      {"stray mesh at 3",
       [](HelloA& h) {
         h.v = 3;
         h.mesh_a = "nonsense";
       },
       3, "(ok)"},
  };
  for (const auto& c : cases) {
    // Each row changes its own copy; a shared one would carry earlier changes into later rows.
    HelloA h = good;
    c.change(h);
    auto r = pair_hello_validate(h, c.offered);
    EXPECT_EQ(failure(r), c.error) << c.what;
    // Version 3 has no mesh ids, so even a malformed one is ignored and must not come out of the
    // validation.
    if (r.ok() && h.v == 3) {
      EXPECT_FALSE(r->mesh_a) << c.what;
    }
  }
  // Every version up to the offer passes, not just the highest, so an older approver can still
  // pair.
  for (std::uint32_t v : {3u, 4u, 5u, 6u}) {
    HelloA h = good;
    h.v = v;
    EXPECT_TRUE(pair_hello_validate(h, 6).ok()) << v;
  }
}

// A host in the middle that rewrites the version of the hello itself: the joiner sees a version
// below what both offer and marks the hello; the offers stay bound, so the reply never confirms.
TEST(PairExchange, AHelloRewrittenToAnOlderVersionIsMarkedAndNeverConfirms) {
  Devices d;
  d.approver.offered = 0;
  // The approver is told what the joiner offers, and the hello carries both offers, so the joiner
  // can see that 3 is lower than it should be.
  d.approver.joiner_offer = kPairVersionMax;
  auto started = pair_approver_start(kPairVersionMax, "1234-5678", d.approver);
  ASSERT_TRUE(started.ok());
  HelloA h = started->hello;
  h.v = 3;
  // Version 3 carries no mesh id, so the altered hello looks like a regular one of that version.
  h.mesh_a.reset();
  auto checked = pair_hello_validate(h, kPairVersionMax);
  ASSERT_TRUE(checked.ok()) << failure(checked);
  // Validation still succeeds for a marked hello. The mark is only a flag, and the caller has to
  // read it.
  EXPECT_TRUE(checked->downgraded);
  // The joiner replies in spite of the mark, to show that the exchange fails even if the flag is
  // ignored.
  auto responded = pair_joiner_respond(*checked, "1234-5678", d.joiner);
  ASSERT_TRUE(responded.ok());
  auto confirmed =
      pair_approver_confirm(std::move(started->pending), responded->reply, crypto::key_view(d.vault_key), "v");
  EXPECT_FALSE(confirmed.ok());
  // An unchanged hello of this build is not marked; one at 8 without an offer is.
  auto plain = pair_approver_start(kPairVersionMax, "1234-5678", d.approver);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(pair_hello_validate(plain->hello, kPairVersionMax)->downgraded);
  // Only the nonce is replaced and the version stays the newest, so this mark comes from the
  // missing offer and not from a low version.
  HelloA bare = plain->hello;
  bare.nonce_a = base64_encode(PairNonce{});
  EXPECT_TRUE(pair_hello_validate(bare, kPairVersionMax)->downgraded);
}

// A host in the middle that rewrote the request and then tells each side the other's view of it
// hides the rewrite from both checks, but each side bound its own view: the reply never confirms.
TEST(PairExchange, ARewrittenRequestHiddenFromBothChecksNeverConfirms) {
  Devices d;
  d.approver.offered = kPairVersionMax;
  // The two sides hold different requests, all ones and all twos, as if the request had been
  // changed on its way to the approver.
  d.joiner.request = crypto::Bytes32{};
  d.joiner.request->fill(1);
  d.approver.request = crypto::Bytes32{};
  d.approver.request->fill(2);
  auto started = pair_approver_start(kPairVersionMax, "1234-5678", d.approver);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(started->hello.req_a);
  HelloA h = started->hello;
  // The joiner is shown its own request, so its comparison finds nothing wrong and
  // request_rewritten stays false.
  h.req_a = base64_encode(*d.joiner.request);
  auto checked = pair_hello_validate(h, kPairVersionMax);
  ASSERT_TRUE(checked.ok()) << failure(checked);
  auto responded = pair_joiner_respond(*checked, "1234-5678", d.joiner);
  ASSERT_TRUE(responded.ok());
  EXPECT_FALSE(responded->request_rewritten);
  ReplyB reply = responded->reply;
  // The same is done in the other direction: the approver gets back the request it named. With
  // both comparisons passing, only the tag is left to refuse the reply.
  reply.req_b = started->hello.req_a;
  auto confirmed = pair_approver_confirm(std::move(started->pending), reply, crypto::key_view(d.vault_key), "v");
  ASSERT_FALSE(confirmed.ok());
  EXPECT_EQ(as_core_error(confirmed.error())->code, CoreErrorCode::kPairingConfirmFailed);
}

TEST(PairExchange, ReplyAndDeliveryChecks) {
  const Devices d;
  auto expect_reply_failure = [&](void (*change)(ReplyB&), std::string_view vault_id, const std::string& error) {
    // Each case needs a new run, because confirming uses up the pending state.
    Exchange run = start_run(d, 6, "1234-5678", "1234-5678");
    ReplyB reply = run.responded->reply;
    change(reply);
    auto r = pair_approver_confirm(std::move(run.started->pending), reply, crypto::key_view(d.vault_key), vault_id);
    EXPECT_EQ(failure(r), error);
  };
  // The vault id limit is 128 bytes: 128 passes and 129 is refused on the approver's side, before
  // a delivery is made.
  const std::string v128(128, 'v'), v129(129, 'v');
  expect_reply_failure([](ReplyB&) {}, v128, "(ok)");
  expect_reply_failure([](ReplyB&) {}, v129, "malformed key: vault id too long");
  expect_reply_failure([](ReplyB& r) { r.name_b = std::string(129, 'n'); }, "v",
                       "malformed key: pairing name too long");
  expect_reply_failure([](ReplyB& r) { r.id_b = base64_encode(Bytes(31, 1)); }, "v",
                       "malformed key: pairing device key");
  expect_reply_failure([](ReplyB& r) { r.mac_j = "@"; }, "v", "malformed key: pairing confirmation tag");
  // A tag that decodes but is one byte short counts as a failed confirmation; only text that is
  // not base64 is called malformed.
  expect_reply_failure([](ReplyB& r) { r.mac_j = base64_encode(Bytes(31, 1)); }, "v",
                       core_error_fmt(CoreError::plain(CoreErrorCode::kPairingConfirmFailed)));
  // These 32 bytes decode without trouble, so it is the handshake that refuses them, with a
  // protocol error and not a wrong-code error.
  expect_reply_failure([](ReplyB& r) { r.msg_b = base64_encode(Bytes(32, 1)); }, "v",
                       "lan protocol error: malformed pairing handshake message");
  expect_reply_failure([](ReplyB& r) { r.mesh_b.reset(); }, "v",
                       "lan protocol error: pairing peer sent no mesh device id");

  // Takes a correct exchange through the confirm and alters only the delivery, so the error comes
  // from the joiner's last step.
  auto expect_delivery_failure = [&](void (*change)(DeliverA&), const std::string& error) {
    Exchange run = start_run(d, 6, "1234-5678", "1234-5678");
    auto confirmed = pair_approver_confirm(std::move(run.started->pending), run.responded->reply,
                                           crypto::key_view(d.vault_key), "v");
    ASSERT_TRUE(confirmed.ok());
    DeliverA deliver = confirmed->deliver;
    change(deliver);
    EXPECT_EQ(failure(pair_joiner_open_delivery(std::move(run.responded->pending), deliver)), error);
  };
  // Sixteen bytes is right for the nonce of a hello but not for the one the vault key is sealed
  // with.
  expect_delivery_failure([](DeliverA& x) { x.nonce = base64_encode(Bytes(16, 1)); }, "malformed key: pairing nonce");
  expect_delivery_failure([](DeliverA& x) { x.sealed = "%"; }, "malformed key: sealed vault key");
  expect_delivery_failure([](DeliverA& x) { x.mac_a = base64_encode(Bytes(31, 1)); },
                          core_error_fmt(CoreError::plain(CoreErrorCode::kPairingConfirmFailed)));
  // The approver's tag is left intact and still passes, so a flipped bit in the sealed key is
  // caught by the decryption itself.
  expect_delivery_failure(
      [](DeliverA& x) {
        auto s = base64_decode(x.sealed).value();
        s[3] ^= 1;
        x.sealed = base64_encode(s);
      },
      "decryption failed (wrong key or tampered data)");
}

// Versions 2 and 11 lie just outside the supported range. A device without a usable mesh id can
// still start at 3, where none is sent, but is refused from 4 on.
TEST(PairExchange, OwnMeshIdAndVersionAreCheckedBeforeStarting) {
  Devices d;
  EXPECT_EQ(failure(pair_approver_start(2, "1234-5678", d.approver)), "unsupported protocol version 2");
  EXPECT_EQ(failure(pair_approver_start(11, "1234-5678", d.approver)), "unsupported protocol version 11");
  d.approver.mesh_id = "";
  EXPECT_EQ(failure(pair_approver_start(4, "1234-5678", d.approver)),
            "lan protocol error: this device has no usable mesh device id to pair with");
  EXPECT_TRUE(pair_approver_start(3, "1234-5678", d.approver).ok());
}

TEST(PairExchange, CodePasswordIsTheNormalForm) {
  EXPECT_EQ(as_text(pair_code_password("1234-5678").view()), "12345678");
  EXPECT_EQ(as_text(pair_code_password(" 1234 5678 ").view()), "12345678");
  EXPECT_EQ(as_text(pair_code_password("lo-OI").view()), "1001");
}

}  // namespace
}  // namespace kst::pairing
