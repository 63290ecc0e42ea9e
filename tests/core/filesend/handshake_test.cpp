/*
 * Proves both sides of the LAN handshake, first against each other and then against a Go program
 * using an independent Noise library. The initiator must already know the responder's public key;
 * the responder starts with only its own secret and learns the initiator's key from message 1.
 * Tests that need a live exchange run one side on a thread or in a child process, because each
 * side blocks on the other's message. Tests of a single step replay recorded bytes through a
 * BufferByteStream instead, which needs no second party.
 */
#include "core/filesend/handshake.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/encoding.hpp"
#include "core/crypto/x25519.hpp"
#include "core/error/core_error_of.hpp"
#include "core/lan/frame.hpp"
#include "core/testing/buffer_byte_stream.hpp"
#include "platform/tcp.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/go_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

CoreErrorCode code_of(const Error& e) { return core_error_of(e).code; }

struct Device {
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
  crypto::KeyView secret() const { return crypto::key_view(keys.secret); }
};

using StreamPair = std::pair<std::unique_ptr<platform::TcpStream>, std::unique_ptr<platform::TcpStream>>;

// The time-outs turn a handshake that stalls into a failed result after ten seconds instead of a
// test run that hangs. EXPECT is used because ASSERT cannot return from a function that has a
// value to give back.
StreamPair connected_pair() {
  auto pair = platform::linux_stream_pair();
  EXPECT_TRUE(pair.ok());
  for (auto* s : {pair->first.get(), pair->second.get()})
    (void)s->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
  return std::move(*pair);
}

TEST(NoiseProof, ProvesBothKeysAndHandsTheResponderTheInitiatorsKey) {
  const Device a, b;
  StreamPair pair = connected_pair();
  // Holds a zero key only until the thread stores the real result.
  Result<crypto::Bytes32> learned = crypto::Bytes32{};
  std::thread responder([&] { learned = lan_noise_responder(*pair.second, b.secret()); });
  const Status proved = lan_noise_initiator(*pair.first, a.secret(), b.keys.public_key);
  // The join comes before the assertions for two reasons: learned is written by the thread, and an
  // ASSERT that returned early would destroy a thread still joinable, which ends the whole
  // program.
  responder.join();
  ASSERT_TRUE(proved.ok()) << proved.error().message();
  ASSERT_TRUE(learned.ok()) << learned.error().message();
  EXPECT_EQ(*learned, a.keys.public_key);
}

// Each side may carry a payload inside its message; one that sends none (an older device) still
// completes the proof with one that does, which then reads an empty payload.
TEST(NoiseProof, PayloadsRideBothWaysAndAreEmptyFromADeviceThatSendsNone) {
  const Device a, b;
  const Bytes mine{2}, theirs{7, 7};
  for (const bool responder_sends : {true, false}) {
    SCOPED_TRACE(responder_sends ? "both send" : "responder sends none");
    StreamPair pair = connected_pair();
    // Both start out non-empty, so an empty payload has to be stored by the handshake; a buffer
    // left untouched would still hold the 9 and fail the comparison.
    Bytes at_responder{9}, at_initiator{9};
    Result<crypto::Bytes32> learned = crypto::Bytes32{};
    std::thread responder([&] {
      learned = responder_sends ? lan_noise_responder(*pair.second, b.secret(), nullptr, {}, theirs, &at_responder)
                                : lan_noise_responder(*pair.second, b.secret());
    });
    const Status proved = lan_noise_initiator(*pair.first, a.secret(), b.keys.public_key, {}, mine, &at_initiator);
    responder.join();
    ASSERT_TRUE(proved.ok() && learned.ok());
    EXPECT_EQ(at_initiator, responder_sends ? theirs : Bytes{});
    // In the other case the responder was called without a place for the payload, so at_responder
    // still holds its starting 9 and says nothing.
    if (responder_sends) {
      EXPECT_EQ(at_responder, mine);
    }
  }
}

// Message 1 is 96 bytes and message 2 is 48, each in one frame.
TEST(NoiseProof, MessagesAreNinetySixAndFortyEightBytes) {
  // With 32-byte keys and 16-byte tags, message 1 is an ephemeral key, the sealed static key and
  // the tag of an empty payload: 32 + 48 + 16 = 96. Message 2 is an ephemeral key and the tag of
  // an empty payload: 32 + 16 = 48. A payload would add its own length to either.
  const Device a, b;
  // With nothing to read, the initiator writes message 1 and then fails, so its result is ignored
  // and the recorded frame is what counts.
  BufferByteStream none;
  (void)lan_noise_initiator(none, a.secret(), b.keys.public_key);
  ASSERT_GE(none.written.size(), 4u);
  EXPECT_EQ(none.written.size(), 4u + 96u);  // one frame with message 1, then the read ended
  BufferByteStream first(none.written);
  auto learned = lan_noise_responder(first, b.secret());
  ASSERT_TRUE(learned.ok());
  EXPECT_EQ(first.written.size(), 4u + 48u);
}

TEST(NoiseProof, RefusesStrangersBeforeReadingMuch) {
  const Device b;
  struct Case {
    const char* what;
    Bytes frame;
    CoreErrorCode code;
  };
  // Frames start with a four-byte big-endian length. The last one is a length alone, 0x04000001 =
  // 67,108,865, and has no body at all.
  Bytes random600(4 + 600, 0x5C), cut(4 + 95, 0x11), huge{0x04, 0x00, 0x00, 0x01};
  // 0x0258 is 600, which the general frame limit allows but the handshake's own, much smaller
  // limit does not; hence a different code from the 64 MiB case.
  random600[0] = 0, random600[1] = 0, random600[2] = 0x02, random600[3] = 0x58;
  // The frame itself is complete, so it is read whole and it is the message inside, one byte short
  // of 96, that fails.
  cut[0] = 0, cut[1] = 0, cut[2] = 0, cut[3] = 95;
  const Case cases[] = {
      {"600 bytes: refused by length, the body unread", random600, CoreErrorCode::kTooLarge},
      {"a cut message 1", cut, CoreErrorCode::kAuthFailed},
      {"64 MiB + 1 announced", huge, CoreErrorCode::kLanProtocol},
  };
  for (const Case& c : cases) {
    BufferByteStream s(c.frame);
    auto r = lan_noise_responder(s, b.secret());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(code_of(r.error()), c.code) << c.what << ": " << r.error().message();
    // A refused caller gets no bytes back, not even an error.
    EXPECT_TRUE(s.written.empty()) << c.what;
    // Only the length prefix was consumed, so the size check runs before the body is read.
    if (c.code == CoreErrorCode::kTooLarge) {
      EXPECT_EQ(s.consumed(), 4u) << c.what;
    }
  }
}

TEST(NoiseProof, WrongPeerKeyFailsAtTheResponderAndChangedAnswersAtTheInitiator) {
  const Device a, b, stranger;
  {
    // Records a message 1 sealed to the stranger's key, then plays it to b, whose secret cannot
    // open it.
    BufferByteStream out;
    (void)lan_noise_initiator(out, a.secret(), stranger.keys.public_key);
    BufferByteStream in(out.written);
    auto r = lan_noise_responder(in, b.secret());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(code_of(r.error()), CoreErrorCode::kAuthFailed);
    EXPECT_TRUE(in.written.empty());
  }
  // The genuine answer with one byte changed, or one byte longer, does not verify.
  for (const bool lengthen : {false, true}) {
    StreamPair pair = connected_pair();
    platform::TcpStream& right = *pair.second;
    // Sits between the two sides: it passes the initiator's genuine message 1 to a real responder
    // over buffers, then alters the answer on its way back. Since message 1 is untouched, a
    // failure can only come from the changed answer.
    std::thread relay([&] {
      auto m1 = lan::read_frame(right, 512);
      if (!m1.ok()) return;
      // The length fits in the last prefix byte because message 1 is 96 bytes; a message above 255
      // would need the other bytes too.
      Bytes framed{0, 0, 0, static_cast<std::uint8_t>(m1->size())};
      framed.insert(framed.end(), m1->begin(), m1->end());
      BufferByteStream to_b(framed);
      (void)lan_noise_responder(to_b, b.secret());
      // Drops the four-byte prefix, since write_frame puts a new one in front, with the right
      // length even when the message has grown.
      Bytes m2(to_b.written.begin() + 4, to_b.written.end());
      // The appended zero makes 49 bytes. Byte 40 lies after the 32-byte ephemeral key, inside the
      // tag at bytes 32 to 47, so flipping a bit there breaks the check itself.
      if (lengthen)
        m2.push_back(0);
      else
        m2[40] ^= 1;
      (void)lan::write_frame(right, m2);
    });
    const Status r = lan_noise_initiator(*pair.first, a.secret(), b.keys.public_key);
    relay.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(code_of(r.error()), CoreErrorCode::kAuthFailed) << lengthen;
  }
}

// The Go peer runs one side of the handshake over a loopback TCP connection it dials.
constexpr char kGoNoisePeer[] = R"(package main

import (
	"encoding/binary"
	"encoding/hex"
	"fmt"
	"io"
	"net"
	"os"

	"github.com/flynn/noise"
	"golang.org/x/crypto/curve25519"
)

func frame(c net.Conn, b []byte) {
	var l [4]byte
	binary.BigEndian.PutUint32(l[:], uint32(len(b)))
	c.Write(append(l[:], b...))
}

func unframe(c net.Conn) []byte {
	var l [4]byte
	if _, err := io.ReadFull(c, l[:]); err != nil {
		fail(err)
	}
	b := make([]byte, binary.BigEndian.Uint32(l[:]))
	if _, err := io.ReadFull(c, b); err != nil {
		fail(err)
	}
	return b
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, err)
	os.Exit(1)
}

func main() {
	role, addr := os.Args[1], os.Args[2]
	priv, _ := hex.DecodeString(os.Args[3])
	pub, _ := curve25519.X25519(priv, curve25519.Basepoint)
	cfg := noise.Config{
		CipherSuite:   noise.NewCipherSuite(noise.DH25519, noise.CipherAESGCM, noise.HashSHA256),
		Pattern:       noise.HandshakeIK,
		Initiator:     role == "initiator",
		Prologue:      []byte("kestralon/filesend/lan/v1"),
		StaticKeypair: noise.DHKey{Private: priv, Public: pub},
	}
	if cfg.Initiator {
		cfg.PeerStatic, _ = hex.DecodeString(os.Args[4])
	}
	hs, err := noise.NewHandshakeState(cfg)
	if err != nil {
		fail(err)
	}
	c, err := net.Dial("tcp", addr)
	if err != nil {
		fail(err)
	}
	defer c.Close()
	if cfg.Initiator {
		m1, _, _, _ := hs.WriteMessage(nil, nil)
		frame(c, m1)
		if _, _, _, err := hs.ReadMessage(nil, unframe(c)); err != nil {
			fail(err)
		}
		fmt.Println("proved")
		return
	}
	if _, _, _, err := hs.ReadMessage(nil, unframe(c)); err != nil {
		fail(err)
	}
	m2, _, _, _ := hs.WriteMessage(nil, nil)
	frame(c, m2)
	fmt.Println(hex.EncodeToString(hs.PeerStatic()))
}
)";

// Builds the Go peer once for the suite and keeps the program, its directory and the reason for a
// failed build in statics. Where it could not be built, the tests are skipped with that reason
// rather than failed.
class NoiseAgainstGo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    std::string why;
    peer_ = go_built(why);
    why_ = why;
  }
  static void TearDownTestSuite() {
    // Deleted here, and not left to static destruction, so the directory's clean-up runs while the
    // test program is still whole.
    delete dir_;
    dir_ = nullptr;
  }
  static std::optional<std::filesystem::path> go_built(std::string& why) {
    return test::go_peer_build(dir_->path(), "noise_peer", kGoNoisePeer, why);
  }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << why_;
  }

  // Starts the Go side with `args` against a listener of ours and hands over the accepted stream.
  struct Run {
    std::unique_ptr<platform::TcpStream> stream;
    test::ChildProcess child;
    std::filesystem::path out;
  };
  // The listener is opened first, on a port the system picks, because the child dials as soon as
  // it starts. The keys follow role and address in hex: the child's own secret, then, for an
  // initiator, the public key it expects. When no connection arrives, stream stays null, so
  // callers check it before use.
  Run start(const std::string& role, const std::vector<std::string>& keys) {
    auto listener = platform::linux_tcp_network().listen_dual_stack(0);
    EXPECT_TRUE(listener.ok());
    Run run;
    // A new number for each run keeps one run's output from being read as another's.
    run.out = dir_->path() / ("out-" + std::to_string(++runs_));
    std::vector<std::string> argv = {peer_->string(), role, "127.0.0.1:" + std::to_string((*listener)->port())};
    argv.insert(argv.end(), keys.begin(), keys.end());
    auto child = test::ChildProcess::start({argv, test::environment_with({}), run.out, {}, std::nullopt});
    EXPECT_TRUE(child.has_value());
    run.child = std::move(*child);
    auto accepted = (*listener)->accept(std::chrono::seconds(20));
    EXPECT_TRUE(accepted.ok());
    if (accepted.ok()) {
      run.stream = std::move(*accepted);
      (void)run.stream->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    }
    return run;
  }

  static test::TempDir* dir_;
  static std::optional<std::filesystem::path> peer_;
  static std::string why_;
  int runs_ = 0;
};
test::TempDir* NoiseAgainstGo::dir_ = nullptr;
std::optional<std::filesystem::path> NoiseAgainstGo::peer_;
std::string NoiseAgainstGo::why_;

// The Go side fixes the pattern, ciphers, hash and prologue. All of them enter the handshake's
// keys or hash, so a change to one on our side alone makes the successful runs here fail.
TEST_F(NoiseAgainstGo, CompletesBothWaysAndRefusesAWrongStaticKey) {
  const Device ours, theirs, stranger;
  {  // Go initiates: we learn its key.
    Run run = start("initiator", {hex_encode(theirs.keys.secret.view()), hex_encode(ours.keys.public_key)});
    ASSERT_TRUE(run.stream);
    auto learned = lan_noise_responder(*run.stream, ours.secret());
    ASSERT_TRUE(learned.ok()) << learned.error().message();
    EXPECT_EQ(*learned, theirs.keys.public_key);
    // Waiting for the exit first ensures that the output file is complete when it is read.
    EXPECT_EQ(run.child.wait_for(std::chrono::seconds(20)), 0);
    EXPECT_EQ(test::read_file(run.out), "proved\n");
  }
  {  // We initiate: Go learns our key.
    Run run = start("responder", {hex_encode(theirs.keys.secret.view())});
    ASSERT_TRUE(run.stream);
    const Status proved = lan_noise_initiator(*run.stream, ours.secret(), theirs.keys.public_key);
    ASSERT_TRUE(proved.ok()) << proved.error().message();
    EXPECT_EQ(run.child.wait_for(std::chrono::seconds(20)), 0);
    EXPECT_EQ(test::read_file(run.out), hex_encode(ours.keys.public_key) + "\n");
  }
  {  // Go expects a stranger's key where ours answers: our responder refuses message 1.
    Run run = start("initiator", {hex_encode(theirs.keys.secret.view()), hex_encode(stranger.keys.public_key)});
    ASSERT_TRUE(run.stream);
    auto learned = lan_noise_responder(*run.stream, ours.secret());
    ASSERT_FALSE(learned.ok());
    EXPECT_EQ(code_of(learned.error()), CoreErrorCode::kAuthFailed);
    run.stream.reset();  // the initiator's read then ends
    EXPECT_EQ(run.child.wait_for(std::chrono::seconds(20)), 1);
  }
  {  // We expect a stranger's key: Go refuses message 1 and closes, our read ends.
    Run run = start("responder", {hex_encode(theirs.keys.secret.view())});
    ASSERT_TRUE(run.stream);
    const Status proved = lan_noise_initiator(*run.stream, ours.secret(), stranger.keys.public_key);
    ASSERT_FALSE(proved.ok());
    // The code is kIo and not kAuthFailed because no answer came to verify: to the initiator, a
    // peer that refuses its message looks like a dropped link.
    EXPECT_EQ(code_of(proved.error()), CoreErrorCode::kIo) << proved.error().message();
    EXPECT_EQ(run.child.wait_for(std::chrono::seconds(20)), 1);
  }
}

}  // namespace
}  // namespace kst::filesend
