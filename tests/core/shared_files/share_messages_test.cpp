/*
 * Exercises sealed messages between two devices, from key derivation through the header checks to
 * reading the decrypted JSON. Pair holds the fixed keys of both ends, and its request() gives a
 * valid envelope that a test alters in one respect before opening it on the other side. Opening is
 * judged by its exact error text, since that text shows which stage refused the message. Time is
 * passed in as a number, so no test depends on the real clock.
 */
#include "core/shared_files/share_messages.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/base/encoding.hpp"
#include "core/crypto/x25519.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_keys.hpp"
#include "tests/support/record_check.hpp"

namespace kst::shared_files {
namespace {

using test::decode_text;
using test::error_text;

constexpr std::uint64_t kNow = 1'800'000'000;
// 32 lower-case hex digits, the only shape of ID that sealing and opening accept in these tests.
const std::string kRequestId = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kInvalid = "Invalid or expired sharing message.";

crypto::Key32 key_of(std::uint8_t fill) {
  crypto::Key32 k;
  for (auto& b : k.bytes) b = fill;
  return k;
}

// Two devices of one vault, each with its own device key.
struct Pair {
  crypto::Key32 a_secret = key_of(0x11);
  crypto::Key32 b_secret = key_of(0x22);
  // The public keys are computed from the secrets above them, so the secrets must stay declared
  // first: members are initialized in declaration order.
  crypto::Bytes32 a_public = crypto::x25519_public_key(crypto::key_view(a_secret));
  crypto::Bytes32 b_public = crypto::x25519_public_key(crypto::key_view(b_secret));
  crypto::Key32 group = shared_group_key(crypto::key_view(key_of(0x33)));

  // Own secret first, then the other device's public key, then the group key. b_from_a is the
  // mirror image, and both ends must use the same group key for a message to open.
  MessageKeys a_to_b() const {
    return {crypto::key_view(a_secret), crypto::KeyView(b_public), crypto::key_view(group)};
  }
  MessageKeys b_from_a() const {
    return {crypto::key_view(b_secret), crypto::KeyView(a_public), crypto::key_view(group)};
  }
  // The default expiry of 120 past kNow lies inside the accepted window, so a test that changes
  // one other thing is not refused for its time.
  SharedFilesEnvelope request(std::uint64_t expires = kNow + 120, bool reply = false) const {
    auto e = shared_message_encode(a_to_b(), kRequestId, expires, reply, Request{CatalogRequest{std::nullopt, 0}});
    EXPECT_TRUE(e.ok()) << error_text(e);
    return *e;
  }
};

TEST(ShareKeys, DirectionsAndVaultsGiveDifferentKeysAndZeroAgreementIsRefused) {
  const Pair p;
  const crypto::KeyView ap(p.a_public), bp(p.b_public);
  // The last two arguments are the sender's and the recipient's public keys. Both ends reach the
  // same X25519 agreement, so a_to_b and b_opens match when these are given in the same order.
  // b_to_a has that agreement too and differs only because the order is swapped, which keeps the
  // two directions on separate keys.
  auto a_to_b = shared_envelope_key(crypto::key_view(p.a_secret), bp, crypto::key_view(p.group), ap, bp);
  auto b_opens = shared_envelope_key(crypto::key_view(p.b_secret), ap, crypto::key_view(p.group), ap, bp);
  auto b_to_a = shared_envelope_key(crypto::key_view(p.b_secret), ap, crypto::key_view(p.group), bp, ap);
  const crypto::Key32 other_group = shared_group_key(crypto::key_view(key_of(0x44)));
  auto other_vault = shared_envelope_key(crypto::key_view(p.a_secret), bp, crypto::key_view(other_group), ap, bp);
  ASSERT_TRUE(a_to_b.ok() && b_opens.ok() && b_to_a.ok() && other_vault.ok());
  EXPECT_EQ(*a_to_b, *b_opens);
  EXPECT_FALSE(*a_to_b == *b_to_a);
  EXPECT_FALSE(*a_to_b == *other_vault);

  const crypto::Bytes32 zero{};
  auto refused = shared_envelope_key(crypto::key_view(p.a_secret), crypto::KeyView(zero), crypto::key_view(p.group), ap,
                                     crypto::KeyView(zero));
  EXPECT_EQ(error_text(refused), "Invalid device key agreement.");
}

TEST(ShareKeys, DeviceKeyTextIsStrictPaddedBase64OfThirtyTwoBytes) {
  const std::string good = base64_encode(Bytes(32, 7));
  EXPECT_TRUE(shared_device_key_from_text(good).ok());
  // 31, 32 and 33 bytes all encode to 44 characters of base64, so a check on the text length alone
  // would let two of these through. The 43-character prefix lacks only the closing pad.
  for (const std::string& bad :
       {good.substr(0, 43), base64_encode(Bytes(31, 7)), base64_encode(Bytes(33, 7)), std::string("not base64")}) {
    EXPECT_EQ(error_text(shared_device_key_from_text(bad)), "Invalid device key.") << bad;
  }
}

TEST(ShareMessages, AssociatedDataBindsTheSixHeaderValues) {
  const Pair p;
  const SharedFilesEnvelope e = p.request();
  const std::string aad = envelope_associated_data(e);
  // The string is spelled out because a round trip cannot show a change in order or separator that
  // both ends share. Here the expiry appears as 1800000120 and the reply flag as the word false.
  EXPECT_EQ(aad, "kestralon/shared-files/v1|1|" + e.sender + "|" + e.recipient + "|" + kRequestId + "|" +
                     std::to_string(kNow + 120) + "|false");
}

TEST(ShareMessages, RequestOpensOnTheOtherSideAndFreshNoncesDiffer) {
  const Pair p;
  const Request fetch{FetchRequest{"s", "r", "e", "v"}};
  // Key, ID, expiry and plaintext are the same in both calls, so the two envelopes can differ only
  // through the nonce.
  auto one = shared_message_encode(p.a_to_b(), kRequestId, kNow + 900, false, fetch);
  auto two = shared_message_encode(p.a_to_b(), kRequestId, kNow + 900, false, fetch);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(one->nonce, two->nonce);
  EXPECT_NE(one->ciphertext, two->ciphertext);
  for (const auto* e : {&*one, &*two}) {
    auto opened = shared_message_open(*e, p.b_from_a(), false, kNow);
    ASSERT_TRUE(opened.ok()) << error_text(opened);
    EXPECT_EQ(*opened, fetch);
  }
  // The wire form keeps its eight keys and reads back unchanged.
  auto again = envelope_deserialize(as_bytes(envelope_serialize(*one)));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *one);
}

TEST(ShareMessages, SealRefusesBadIdsAndMessagesOverTheLimit) {
  const Pair p;
  const Request status{StatusRequest{}};
  // The first ID has the right length but upper-case digits; the other two are lower-case but 31
  // and 33 characters long.
  for (const std::string& id :
       {std::string("0123456789ABCDEF0123456789ABCDEF"), kRequestId.substr(1), kRequestId + "a"})
    EXPECT_EQ(error_text(shared_message_encode(p.a_to_b(), id, kNow, false, status)), "Invalid request ID.") << id;

  // {"kind":"error","message":""} is 29 bytes around the message.
  const auto answer = [](std::size_t json_size) { return Response{ErrorResponse{std::string(json_size - 29, 'm')}}; };
  // The message is 49,152 - 29 = 49,123 letters, and m needs no JSON escape, so each letter adds
  // exactly one byte. A character that had to be escaped would break this arithmetic.
  ASSERT_EQ(share_response_to_json(answer(kMessageJsonMax)).size(), 49152u);
  auto largest = shared_message_seal(p.a_to_b(), kRequestId, kNow + 10, true, answer(49152));
  ASSERT_TRUE(largest.ok()) << error_text(largest);
  // The plaintext limit and the limit on ciphertext text are separate constants. If the second
  // were too small for the first, the largest message that can be sealed would be refused on
  // opening.
  EXPECT_LE(largest->ciphertext.size(), kCiphertextTextMax);
  auto opened = shared_message_open_reply(*largest, p.b_from_a(), true, kNow);
  ASSERT_TRUE(opened.ok()) << error_text(opened);
  EXPECT_EQ(*opened, answer(49152));
  EXPECT_EQ(error_text(shared_message_seal(p.a_to_b(), kRequestId, kNow + 10, true, answer(49153))),
            "Sharing message is too large.");
}

TEST(ShareMessages, ExpiryWindowIsInclusiveAndSaturates) {
  const Pair p;
  struct Case {
    std::uint64_t expires;
    std::uint64_t now;
    bool opens;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The accepted range is now <= expires <= now + 930, both ends included. Near the top of the
  // type, kMax - 10 + 930 would wrap round to 919 and an expiry of kMax would look too far ahead;
  // the sum has to stop at kMax instead. The last case is one below its now, so it has expired.
  for (const Case& c : {Case{kNow, kNow, true}, Case{kNow + 930, kNow, true}, Case{kNow + 931, kNow, false},
                        Case{kNow - 1, kNow, false}, Case{kMax, kMax - 10, true}, Case{kMax - 11, kMax - 10, false}}) {
    auto opened = shared_message_open(p.request(c.expires), p.b_from_a(), false, c.now);
    if (c.opens) {
      EXPECT_TRUE(opened.ok()) << c.expires << " " << error_text(opened);
    } else {
      EXPECT_EQ(error_text(opened), kInvalid) << c.expires;
    }
  }
}

TEST(ShareMessages, HeaderChecksRefuseBeforeAnyKeyIsDerived) {
  const Pair p;
  const std::string other_key = base64_encode(Bytes(32, 9));
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so the replacement key
    // has to come in as an argument; most edits ignore it.
    void (*edit)(SharedFilesEnvelope&, const std::string&);
    std::string_view text;
  };
  // A key that is not proper base64 of 32 bytes has its own error text, while a well-formed key of
  // the wrong device gets the general one. Changing the order or wording of the checks can
  // therefore change which text a case sees.
  const Case cases[] = {
      {"version 2", [](SharedFilesEnvelope& e, const std::string&) { e.v = 2; }, kInvalid},
      {"upper-case id", [](SharedFilesEnvelope& e, const std::string&) { e.id = "0123456789ABCDEF0123456789ABCDEF"; },
       kInvalid},
      {"short id", [](SharedFilesEnvelope& e, const std::string&) { e.id.pop_back(); }, kInvalid},
      {"sender of 31 bytes", [](SharedFilesEnvelope& e, const std::string&) { e.sender = base64_encode(Bytes(31, 1)); },
       "Invalid device key."},
      {"sender without pad", [](SharedFilesEnvelope& e, const std::string&) { e.sender.pop_back(); },
       "Invalid device key."},
      {"sender not the expected peer", [](SharedFilesEnvelope& e, const std::string& k) { e.sender = k; }, kInvalid},
      {"addressed to another device", [](SharedFilesEnvelope& e, const std::string& k) { e.recipient = k; }, kInvalid},
      {"ciphertext over the limit",
       [](SharedFilesEnvelope& e, const std::string&) { e.ciphertext = std::string(kCiphertextTextMax + 1, 'A'); },
       kInvalid},
      {"ciphertext not base64", [](SharedFilesEnvelope& e, const std::string&) { e.ciphertext = "%%%%"; },
       "Invalid sharing ciphertext."},
  };
  for (const Case& c : cases) {
    SharedFilesEnvelope e = p.request();
    c.edit(e, other_key);
    EXPECT_EQ(error_text(shared_message_open(e, p.b_from_a(), false, kNow)), c.text) << c.what;
  }
  // A ciphertext of exactly the limit gets past the size check (and fails only to authenticate).
  SharedFilesEnvelope at_limit = p.request();
  at_limit.ciphertext = std::string(kCiphertextTextMax, 'A');
  EXPECT_NE(error_text(shared_message_open(at_limit, p.b_from_a(), false, kNow)), kInvalid);

  // A request is never taken for an answer, nor an answer for a request.
  EXPECT_EQ(error_text(shared_message_open_reply(p.request(), p.b_from_a(), true, kNow)), kInvalid);
  // The envelope says reply = true and is opened with false. Keys, ID and expiry all fit, so the
  // mismatch of direction is the only ground for refusal.
  EXPECT_EQ(error_text(shared_message_open(p.request(kNow + 120, true), p.b_from_a(), false, kNow)), kInvalid);
}

TEST(ShareMessages, AnyTamperedFieldOrOtherGroupKeyFailsToAuthenticate) {
  const Pair p;
  // The reference text comes from opening an intact envelope with another group key. The tampered
  // envelopes below must give exactly this text, so the error does not tell which part was
  // altered.
  const std::string decrypt_failed =
      error_text(shared_message_open(p.request(),
                                     {crypto::key_view(p.b_secret), crypto::KeyView(p.a_public),
                                      crypto::key_view(shared_group_key(crypto::key_view(key_of(0x55))))},
                                     false, kNow));
  EXPECT_NE(decrypt_failed.find("decryption failed"), std::string::npos) << decrypt_failed;
  // Each edit keeps the envelope well formed, so the header checks pass and only authentication
  // can refuse it: the new ID is still 32 lower-case hex digits, the expiry is still 119 ahead,
  // and the changed ciphertext is encoded as base64 again.
  const std::vector<void (*)(SharedFilesEnvelope&)> edits = {
      [](SharedFilesEnvelope& e) { e.id = "ffffffffffffffffffffffffffffffff"; },
      [](SharedFilesEnvelope& e) { e.expires -= 1; },
      [](SharedFilesEnvelope& e) { e.nonce[5] ^= 1; },
      [](SharedFilesEnvelope& e) {
        Bytes c = *base64_decode(e.ciphertext);
        c[3] ^= 0x80;
        e.ciphertext = base64_encode(c);
      },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SharedFilesEnvelope e = p.request();
    edits[i](e);
    EXPECT_EQ(error_text(shared_message_open(e, p.b_from_a(), false, kNow)), decrypt_failed) << i;
  }
}

TEST(ShareMessages, PlaintextReadingRules) {
  // An empty text means the JSON was decoded. An unknown key is ignored for status but refused for
  // catalog below, so strictness depends on the variant.
  EXPECT_EQ(decode_text<Request>(R"({"op":"status","x":1})"), "");
  auto catalog = json::record_decode<Request>(std::string_view(R"({"op":"catalog","cursor":0})"));
  ASSERT_TRUE(catalog.ok());
  EXPECT_EQ(*catalog, (Request{CatalogRequest{std::nullopt, 0}}));
  // Spaces, tabs and line ends after the object are allowed; any other trailing character is not,
  // as the x in the next list shows.
  EXPECT_EQ(decode_text<Request>(R"({"op":"catalog","cursor":0} )"
                                 "\r\n\t"),
            "");
  // In order: an unknown key, a missing version_id, a repeated key, text after the object, and no
  // op tag.
  for (const char* refused :
       {R"({"op":"catalog","cursor":0,"x":1})", R"({"op":"fetch","share_id":"s","revision":"r","entry_id":"e"})",
        R"({"op":"set_enabled","enabled":true,"enabled":false})", R"({"op":"catalog","cursor":0}x)",
        R"({"cursor":0})"}) {
    EXPECT_NE(decode_text<Request>(refused), "") << refused;
  }
  // The tag is one of the table's words exactly, and a word at all.
  EXPECT_EQ(decode_text<Request>(R"({"op":"STATUS"})"),
            "unknown variant `STATUS`, expected one of `status`, `catalog`, `fetch`, `set_enabled`");
  EXPECT_EQ(decode_text<Request>(R"({"op":0})"), "invalid type: integer `0`, expected variant identifier");
  // fetch is a valid word for a request, yet a response has its own table of words and refuses it.
  EXPECT_EQ(decode_text<Response>(R"({"kind":"fetch"})"),
            "unknown variant `fetch`, expected one of `status`, `catalog`, `download`, `error`");

  auto error = json::record_decode<Response>(std::string_view(R"({"kind":"error","message":"No.","extra":2})"));
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(*error, (Response{ErrorResponse{"No."}}));
  EXPECT_NE(decode_text<Response>(R"({"kind":"error"})"), "");
}

}  // namespace
}  // namespace kst::shared_files
