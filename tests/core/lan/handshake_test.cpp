/*
 * Runs the accepting side of the LAN handshake on its own thread and talks to it over a stream
 * pair, either with frames written by hand or with the real client. The hand-written path sends a
 * hello, reads the Challenge and then sends a proof built from that Challenge, in that order,
 * because each step needs the bytes of the one before. Results are compared as message text,
 * negotiated version, device key and session keys. The closing test computes the same MAC and key
 * derivations with the openssl command and expects equal bytes.
 */
#include "core/lan/handshake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/encoding.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"
#include "tests/support/command.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::lan {
namespace {

using test::counting_random;
using test::frame_bytes;
using test::stream_pair;
using test::test_credentials;

// A success becomes the text "ok", so one string comparison covers both outcomes, and error() is
// called only on a failure.
template <class T>
std::string message_of(const Result<T>& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

// The accepting side of one connection, run on its own thread.
struct Responder {
  std::shared_ptr<HandshakeCredentials> creds = test_credentials(2);
  VersionPins* pins = nullptr;
  // The task uses this Responder and the stream by reference, so both must outlive the future.
  // Callers declare the future last: its destructor waits for the task, and only then do the
  // Responder and the stream go away.
  std::future<Result<FirstFrame>> run(ByteStream& s) {
    return std::async(std::launch::async, [this, &s] {
      const HandshakeContext ctx{*creds, "resp-2", "Responder", counting_random(0x40), pins};
      return lan_accept_first_frame(s, ctx);
    });
  }
};

// The first frame's payload as a scripted peer writes it, then what the responder says.
std::string responder_refusal(const std::string& first_payload) {
  // Nothing follows the first frame and the peer's end stays open, so this suits only payloads
  // that are refused at once. A hello that was accepted would leave the responder waiting for a
  // proof and done.get() waiting for the responder.
  auto p = stream_pair();
  Responder r;
  auto done = r.run(*p.b);
  EXPECT_TRUE(p.a->write_all(frame_bytes(first_payload)).ok());
  auto out = done.get();
  return message_of(out);
}

// The nonce is the same in each hello. Proofs built further down must repeat this exact text,
// since the MAC covers it.
std::string hello_json(std::uint32_t v, std::string_view device, std::string_view pub = "",
                       std::string_view name = "Peer") {
  return json::record_encode(
      Hello{v, std::string(device), std::string(name), "AAAAAAAAAAAAAAAAAAAAAA==", std::string(pub)});
}

TEST(LanHandshake, FirstFrameRefusals) {
  struct Case {
    std::string payload;
    std::string error;
  };
  const std::string pub = base64_encode(*test_credentials(3)->device_pub);
  // Lengths sit one past their limits: 4097 spaces against a 4096-byte frame, 65 characters
  // against 64 for the id and for the key claim. The version 20 row has a valid id and an empty
  // key claim; the same hello at 19 is accepted in a later test, so the version is what makes the
  // key compulsory.
  const Case cases[] = {
      {std::string(4097, ' '), "lan protocol error: oversized pre-auth frame"},
      {R"({"t":"get_vault_meta"})", "lan protocol error: no vault configured to answer pre-auth request"},
      {R"({"t":"get_vault_meta_please","v":19})", "lan protocol error: unexpected pre-auth request"},
      {R"({"x":1})", "lan protocol error: unrecognized first frame"},
      {hello_json(0, "peer-1"), "unsupported protocol version 0"},
      {hello_json(19, std::string(65, 'a')),
       "lan protocol error: peer announced a device id of 65 bytes; 1..=64 required"},
      {hello_json(19, ""), "lan protocol error: peer announced a device id of 0 bytes; 1..=64 required"},
      {hello_json(19, "peer.1"),
       "lan protocol error: peer announced a device id with characters outside [A-Za-z0-9_-]"},
      {hello_json(19, "peer-1", std::string(65, 'A')),
       "lan protocol error: peer announced a device key claim of 65 bytes; at most 64 allowed"},
      {hello_json(20, "peer-1"), "lan protocol error: peer announced protocol version 20 without a device key"},
  };
  // Only the first 80 characters label a failure, which keeps the 4097-byte payload out of the
  // log.
  for (const auto& c : cases) EXPECT_EQ(responder_refusal(c.payload), c.error) << c.payload.substr(0, 80);
}

// The responder's Challenge to a scripted hello, then the responder's verdict on `proof`.
struct ScriptedRun {
  // Stays default-constructed if no Challenge frame could be read.
  Challenge challenge;
  std::string verdict;
  // Set only when the verdict is "ok".
  std::optional<Handshake> handshake;
};
// The proof is a callback because its MAC covers the responder's nonce, which is known only once
// the Challenge has been read.
ScriptedRun scripted(const std::string& hello_payload, const std::function<std::string(const Challenge&)>& proof,
                     std::shared_ptr<HandshakeCredentials> creds = test_credentials(2)) {
  auto p = stream_pair();
  Responder r;
  // Must come before run(): the other thread dereferences creds as soon as it starts.
  r.creds = std::move(creds);
  auto done = r.run(*p.b);
  EXPECT_TRUE(p.a->write_all(frame_bytes(hello_payload)).ok());
  ScriptedRun out;
  auto frame = read_frame(*p.a, kFrameMax);
  // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
  // returning void. The frame is therefore tested again before it is dereferenced.
  EXPECT_TRUE(frame.ok());
  if (frame.ok()) out.challenge = *challenge_deserialize(*frame);
  EXPECT_TRUE(p.a->write_all(frame_bytes(proof(out.challenge))).ok());
  auto result = done.get();
  out.verdict = message_of(result);
  if (result.ok()) out.handshake = std::get<Handshake>(*result);
  return out;
}

// What a device of the last protocol writes, spelled out: the classic key, the classic text.
std::string v19_proof(const Challenge& ch, std::string_view own_id, std::string_view own_nonce,
                      std::string_view own_pub) {
  // The responder holds the credentials of device 2 and still accepts a MAC made with this key, so
  // peer_auth_key is common to the devices and does not identify one.
  const auto creds = test_credentials(0);
  // The other side's nonce comes first and the prover's own second. The responder's text follows
  // the same rule from its end, so there the hello's nonce comes first.
  const std::string text = fmt::format("kestralon-lan-v1|init|{}|{}|{}|{}", ch.nonce, own_nonce, own_id, own_pub);
  return json::record_encode(
      AuthProof{base64_encode(crypto::hmac_sha256(crypto::key_view(creds->peer_auth_key), as_bytes(text)))});
}

TEST(LanHandshake, PreAuthFrameOfExactly4096BytesIsRead) {
  std::string hello = hello_json(19, "peer-1");
  // Trailing spaces keep the JSON valid while bringing the payload to exactly the limit; one byte
  // more is refused in FirstFrameRefusals.
  hello.resize(4096, ' ');
  const auto run =
      scripted(hello, [](const Challenge& ch) { return v19_proof(ch, "peer-1", "AAAAAAAAAAAAAAAAAAAAAA==", ""); });
  EXPECT_EQ(run.verdict, "ok");
}

TEST(LanHandshake, VersionNineteenPeerCompletesByTheOldRules) {
  const std::string pub = base64_encode(*test_credentials(3)->device_pub);
  const auto run = scripted(hello_json(19, "old-peer", pub), [&](const Challenge& ch) {
    return v19_proof(ch, "old-peer", "AAAAAAAAAAAAAAAAAAAAAA==", pub);
  });
  ASSERT_EQ(run.verdict, "ok");
  EXPECT_EQ(run.challenge.v, kLanTopVersion);  // this device announces 22; the session runs at 19
  ASSERT_TRUE(run.handshake);
  EXPECT_EQ(run.handshake->peer.version, 19u);
  // A session at 19 has no derived keys, although the peer announced a device key and that key is
  // reported.
  EXPECT_FALSE(run.handshake->keys);
  EXPECT_TRUE(run.handshake->peer.device_key);
  // The responder's proof is the classic one too.
  const auto creds = test_credentials(2);
  const std::string resp_text = fmt::format("kestralon-lan-v1|resp|AAAAAAAAAAAAAAAAAAAAAA==|{}|resp-2|{}",
                                            run.challenge.nonce, base64_encode(*creds->device_pub));
  EXPECT_EQ(run.challenge.mac,
            base64_encode(crypto::hmac_sha256(crypto::key_view(creds->peer_auth_key), as_bytes(resp_text))));
}

TEST(LanHandshake, ProofRefusals) {
  const std::string nonce = "AAAAAAAAAAAAAAAAAAAAAA==";
  auto with_mac = [](std::string mac) {
    return [mac](const Challenge&) { return json::record_encode(AuthProof{mac}); };
  };
  // A MAC of the right length with wrong bytes and one of 31 bytes give the same answer. Text that
  // is not base64 fails earlier, with its own error.
  EXPECT_EQ(scripted(hello_json(19, "p"), with_mac(base64_encode(Bytes(32, 1)))).verdict, "peer authentication failed");
  EXPECT_EQ(scripted(hello_json(19, "p"), with_mac(base64_encode(Bytes(31, 1)))).verdict, "peer authentication failed");
  EXPECT_TRUE(scripted(hello_json(19, "p"), with_mac("not*base64")).verdict.starts_with("base64 error: "));
  // A proof over the swapped nonces, or for the other role, is no proof.
  const auto swapped = scripted(hello_json(19, "p"), [&](const Challenge& ch) {
    // The valid order is ch.nonce and then the peer's own nonce. Role, id and the empty key field
    // are right here, so the order alone causes the refusal.
    const std::string text = fmt::format("kestralon-lan-v1|init|{}|{}|p|", nonce, ch.nonce);
    return json::record_encode(
        AuthProof{base64_encode(crypto::hmac_sha256(test_credentials(0)->peer_auth_key.view(), as_bytes(text)))});
  });
  EXPECT_EQ(swapped.verdict, "peer authentication failed");
  // The proof frame is small before authentication.
  EXPECT_EQ(scripted(hello_json(19, "p"), [](const Challenge&) { return std::string(1025, ' '); }).verdict,
            "payload of 1025 bytes exceeds the configured cap of 1024 bytes");
}

TEST(LanHandshake, VersionsBelowThirteenLeaveTheDeviceKeyOut) {
  const std::string pub = base64_encode(*test_credentials(3)->device_pub);
  const std::string nonce = "AAAAAAAAAAAAAAAAAAAAAA==";
  const auto run = scripted(hello_json(12, "p12", pub), [&](const Challenge& ch) {
    // The text ends at the id, with neither a key nor the bar before it. A version 19 text with an
    // empty key still ends in that bar.
    const std::string text = fmt::format("kestralon-lan-v1|init|{}|{}|p12", ch.nonce, nonce);
    return json::record_encode(
        AuthProof{base64_encode(crypto::hmac_sha256(test_credentials(0)->peer_auth_key.view(), as_bytes(text)))});
  });
  ASSERT_EQ(run.verdict, "ok");
  EXPECT_EQ(run.handshake->peer.version, 12u);
  // The hello did carry a key, but the text proved at version 12 does not cover it, so it is not
  // reported as the peer's.
  EXPECT_FALSE(run.handshake->peer.device_key);
}

// Both results start as errors, so a side that never ran cannot pass for a success.
struct BothSides {
  Result<Handshake> client = Error("not run");
  Result<FirstFrame> server = Error("not run");
};
// The server runs on a second thread and the client on the caller's. Each writes its own member of
// out, and the server's is read only after join().
BothSides handshake_both(const HandshakeCredentials& client_creds, const HandshakeCredentials& server_creds,
                         std::optional<std::string_view> expected = std::nullopt, VersionPins* server_pins = nullptr,
                         std::string client_name = "Client") {
  auto p = stream_pair();
  BothSides out;
  std::thread server([&] {
    const HandshakeContext ctx{server_creds, "srv-2", "Server", counting_random(0x80), server_pins};
    out.server = lan_accept_first_frame(*p.b, ctx);
    // Each side shuts its end down when it finishes, so a peer still waiting for a frame gets an
    // end of stream and join() can return.
    p.b->shutdown();
  });
  const HandshakeContext ctx{client_creds, "cli-1", client_name, counting_random(0x10), nullptr};
  out.client = lan_hello_client(*p.a, ctx, expected);
  p.a->shutdown();
  server.join();
  return out;
}

TEST(LanHandshake, ProvedKeysAtTwenty) {
  auto both = handshake_both(*test_credentials(1), *test_credentials(2));
  ASSERT_TRUE(both.client.ok()) << both.client.error().message();
  ASSERT_TRUE(both.server.ok()) << both.server.error().message();
  const Handshake& c = *both.client;
  const Handshake& s = std::get<Handshake>(*both.server);
  EXPECT_EQ(c.peer.version, 22u);
  EXPECT_EQ(s.peer.version, 22u);
  EXPECT_EQ(c.peer.device_key, test_credentials(2)->device_pub);
  ASSERT_TRUE(c.keys && s.keys);
  // The keys are named from each side's own view, so one side's send key has to be the other's
  // receive key. The two directions must also differ from each other.
  EXPECT_EQ(c.keys->send, s.keys->receive);
  EXPECT_EQ(c.keys->receive, s.keys->send);
  EXPECT_FALSE(c.keys->send == c.keys->receive);

  // A device that speaks 20 at most meets one of 22 at 20, with the same proved keys.
  auto older = test_credentials(1);
  older->max_version = 20;
  auto mixed = handshake_both(*older, *test_credentials(2));
  ASSERT_TRUE(mixed.client.ok() && mixed.server.ok());
  EXPECT_EQ(mixed.client->peer.version, 20u);
  EXPECT_EQ(std::get<Handshake>(*mixed.server).peer.version, 20u);
  EXPECT_TRUE(mixed.client->keys && std::get<Handshake>(*mixed.server).keys);

  // Announcing someone else's device key without its secret fails the proof.
  auto impostor = test_credentials(1);
  // Only the public key is exchanged; the secret is still that of device 1, so the two sides
  // derive different proof keys. The client reports it first, because the Challenge already
  // carries the responder's MAC.
  impostor->device_pub = test_credentials(3)->device_pub;
  auto forged = handshake_both(*impostor, *test_credentials(2));
  EXPECT_EQ(message_of(forged.client), "peer authentication failed");
  // A device outside the vault fails too.
  auto stranger = handshake_both(*test_credentials(1, 9), *test_credentials(2));
  EXPECT_EQ(message_of(stranger.client), "peer authentication failed");
}

TEST(LanHandshake, PeerIdMismatchComesBeforeTheOwnProof) {
  // Both credentials are good, so the expected id is the only thing that can stop this handshake.
  auto both = handshake_both(*test_credentials(1), *test_credentials(2), "someone-else");
  EXPECT_EQ(message_of(both.client), "dialed device someone-else but srv-2 answered");
  // The responder never got a proof: the stream ended where it was due.
  EXPECT_EQ(message_of(both.server), "io error: failed to fill whole buffer");
}

TEST(LanHandshake, PinnedPeerIsRefusedBelowTwenty) {
  test::MemoryVersionPins pins;
  // The first run, at version 22, records the pin under the client's id. The second run shares the
  // same pins object and offers 19, below the 20 from which device keys are proved.
  auto first = handshake_both(*test_credentials(1), *test_credentials(2), std::nullopt, &pins);
  ASSERT_TRUE(first.server.ok());
  EXPECT_TRUE(pins.pinned("cli-1"));
  auto downgraded = test_credentials(1);
  downgraded->max_version = 19;
  auto second = handshake_both(*downgraded, *test_credentials(2), std::nullopt, &pins);
  EXPECT_EQ(message_of(second.server),
            "lan protocol error: peer cli-1 proved its device key before and now offers protocol version 19; refused");
  // A peer never pinned is served at 19.
  test::MemoryVersionPins fresh;
  // The same credentials offering 19 succeed with empty pins, so the refusal above came from the
  // pin and not from the version.
  auto other = handshake_both(*downgraded, *test_credentials(2), std::nullopt, &fresh);
  ASSERT_TRUE(other.server.ok());
  EXPECT_EQ(std::get<Handshake>(*other.server).peer.version, 19u);
}

TEST(LanHandshake, NamesAreCleaned) {
  std::string name = "Desk\n\u200btop\u202e";
  name += std::string(70, 'x');
  auto both = handshake_both(*test_credentials(1), *test_credentials(2), std::nullopt, nullptr, name);
  ASSERT_TRUE(both.server.ok());
  // The newline and the two invisible characters are dropped before the cut to 64: "Desktop" takes
  // 7 and leaves 57 for x. Cutting first would have spent part of the 64 on the dropped characters
  // and left fewer x.
  EXPECT_EQ(std::get<Handshake>(*both.server).peer.name, "Desktop" + std::string(57, 'x'));
}

TEST(LanHandshake, MacAndKeysAgreeWithOpenssl) {
  if (!test::find_program("openssl")) GTEST_SKIP() << "openssl is not installed";
  const auto creds = test_credentials(0);
  // An empty device key still leaves its closing bar in the text.
  const std::string text = mesh_auth_mac_text(MacRole::kResp, "bm9uY2Ux", "bm9uY2Uy", "dev-1", "");
  EXPECT_EQ(text, "kestralon-lan-v1|resp|bm9uY2Ux|bm9uY2Uy|dev-1|");
  const auto mac =
      mesh_auth_mac(crypto::key_view(creds->peer_auth_key), MacRole::kResp, "bm9uY2Ux", "bm9uY2Uy", "dev-1", "");
  // printf '%s' adds no newline, which would otherwise be hashed too. With -r the digest comes
  // first on the line, so its 64 hex digits are the first 64 characters.
  const auto dgst =
      test::run_command("printf '%s' " + test::shell_quote(text) + " | openssl dgst -sha256 -mac HMAC -macopt hexkey:" +
                        hex_encode(crypto::key_view(creds->peer_auth_key)) + " -r");
  ASSERT_EQ(dgst.exit_code, 0);
  EXPECT_EQ(dgst.out.substr(0, 64), hex_encode(mac));

  crypto::Key32 dh;
  // The bytes run from 0xa0 to 0xbf, all different, so a reordered or shortened key would change
  // the result.
  for (std::size_t i = 0; i < dh.size(); ++i) dh.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  // The peer auth key is the HKDF salt and the shared secret is the input key. Exchanging the two
  // would give other bytes.
  const auto openssl_kdf = [&](std::string_view info, int len) {
    return test::run_command(fmt::format(
        "openssl kdf -keylen {} -kdfopt digest:SHA256 -kdfopt hexsalt:{} -kdfopt hexkey:{} -kdfopt info:{} HKDF", len,
        hex_encode(crypto::key_view(creds->peer_auth_key)), hex_encode(dh.view()),
        test::shell_quote(std::string(info))));
  };
  // Only normalizes text: openssl prints upper-case pairs separated by colons, and this brings
  // them to the plain lower-case form of hex_encode. Nothing is decoded.
  const auto unhex = [](std::string s) {
    std::erase(s, ':');
    std::erase(s, '\n');
    for (auto& ch : s) ch = static_cast<char>(std::tolower(ch));
    return s;
  };
  const auto proof = openssl_kdf(kProofKeyLabel, 32);
  ASSERT_EQ(proof.exit_code, 0);
  EXPECT_EQ(unhex(proof.out),
            hex_encode(proof_key_derive(crypto::key_view(creds->peer_auth_key), crypto::key_view(dh)).view()));
  const auto keys =
      session_keys_derive(crypto::key_view(creds->peer_auth_key), crypto::key_view(dh), "n1", "n2", "a", "b");
  // One 64-byte output is split in two: the first 32 bytes are the initiator's sending key and the
  // last 32 the responder's. The info text lists the label, both nonces and then both ids, in the
  // order of the arguments above.
  const auto session = openssl_kdf(std::string(kSessionKeyLabel) + "|n1|n2|a|b", 64);
  ASSERT_EQ(session.exit_code, 0);
  EXPECT_EQ(unhex(session.out),
            hex_encode(keys.initiator_to_responder.view()) + hex_encode(keys.responder_to_initiator.view()));
}

}  // namespace
}  // namespace kst::lan
