/*
 * Exercises a password-based key agreement in which each side starts with a password and both
 * identities, sends one message, and is used up by finish, which takes the other side's message
 * and returns a key. One test draws fresh randomness; the others fix the seed, so a side can be
 * rebuilt exactly and its bytes compared with Python's spake2. Refused messages must come back as
 * malformed keys, while a password mismatch shows only as differing keys.
 */
#include "core/crypto/spake2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/base/encoding.hpp"
#include "core/crypto/crypto_error.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

using test::unhex;

// Repeatable randomness: byte i is first + 7 * i, cut to eight bits, so Seed(200) runs 200, 207
// and on to 249, then wraps to 0 at index 8.
struct Seed {
  std::array<std::uint8_t, kSpake2SeedSize> bytes{};
  explicit Seed(std::uint8_t first) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
  }
  Spake2Seed view() const { return Spake2Seed(bytes); }
};

const Bytes kIdA = to_bytes("kestralon-approver");
const Bytes kIdB = to_bytes("kestralon-joiner");

// Equal arguments give an equal side, so a test may call this again after finish has consumed one.
// EXPECT is used because ASSERT cannot return from a function with a result.
Spake2 seeded(Spake2Side side, std::string_view pw, const Seed& seed) {
  auto r = Spake2::start_seeded(side, as_bytes(pw), kIdA, kIdB, seed.view());
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

TEST(Spake2, BothSidesAgreeOnlyWithTheSamePassword) {
  auto a = Spake2::start(Spake2Side::kA, as_bytes("12345678"), kIdA, kIdB);
  auto b = Spake2::start(Spake2Side::kB, as_bytes("12345678"), kIdA, kIdB);
  auto wrong = Spake2::start(Spake2Side::kB, as_bytes("12345679"), kIdA, kIdB);
  ASSERT_TRUE(a.ok() && b.ok() && wrong.ok());
  EXPECT_EQ(a->message()[0], 0x41);
  EXPECT_EQ(b->message()[0], 0x42);
  const Spake2Message ma = a->message(), mb = b->message(), mw = wrong->message();
  auto a2 = Spake2::start(Spake2Side::kA, as_bytes("12345678"), kIdA, kIdB);
  ASSERT_TRUE(a2.ok());
  EXPECT_NE(a2->message(), ma) << "each run draws a fresh scalar";

  auto ka = std::move(*a).finish(mb);
  auto kb = std::move(*b).finish(ma);
  ASSERT_TRUE(ka.ok() && kb.ok());
  EXPECT_EQ(*ka, *kb);
  auto ka2 = std::move(*a2).finish(mw);
  auto kw = std::move(*wrong).finish(a2->message());
  // Differing passwords are no error here: both finishes succeed, and only comparing the keys
  // shows the mismatch.
  ASSERT_TRUE(ka2.ok() && kw.ok());
  EXPECT_FALSE(*ka2 == *kw);
}

TEST(Spake2, RefusesMessagesThatAreNotTheOtherSidesPoint) {
  const Seed sa(1), sb(2);
  const Spake2Message mb = seeded(Spake2Side::kB, "pw", sb).message();
  const Spake2Message ma = seeded(Spake2Side::kA, "pw", sa).message();
  Bytes identity(33, 0);
  // Byte 0 is the side tag; the point follows, low byte first, so y = 1 goes in byte 1.
  identity[0] = 0x42;
  identity[1] = 0x01;  // the neutral element
  Bytes off_curve(mb.begin(), mb.end());
  off_curve[1] ^= 0x01;  // flips y: almost surely not a point of the prime-order group
  struct Case {
    const char* what;
    Bytes inbound;
  } cases[] = {
      {"own side byte", Bytes(ma.begin(), ma.end())},
      {"short", Bytes(mb.begin(), mb.end() - 1)},
      {"long",
       [&] {
         Bytes b(mb.begin(), mb.end());
         b.push_back(0);
         return b;
       }()},
      {"empty", {}},
      {"neutral element", identity},
      {"reflected point",
       [&] {
         Bytes b(ma.begin(), ma.end());
         // With B's tag the first byte looks right, so the refusal has to come from the point
         // being A's own.
         b[0] = 0x42;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    // Reusing seed sa makes this side's own message equal ma, which the own-side and reflected
    // cases depend on.
    auto r = seeded(Spake2Side::kA, "pw", sa).finish(c.inbound);
    ASSERT_FALSE(r.ok()) << c.what;
    const auto* e = crypto_error_of(r.error());
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->failure, CryptoFailure::MalformedKey) << c.what;
  }
  // A changed coordinate either fails to decode or gives a different key.
  auto changed = seeded(Spake2Side::kA, "pw", sa).finish(off_curve);
  auto good = seeded(Spake2Side::kA, "pw", sa).finish(mb);
  ASSERT_TRUE(good.ok());
  if (changed.ok()) {
    EXPECT_FALSE(*changed == *good);
  }
}

// The reference implementation, run with the same randomness through its entropy hook, must send
// the same bytes and reach the same keys in both roles; its side finishes with our messages.
TEST(Spake2, MatchesTheReferenceImplementationByteForByte) {
  if (test::run_command("/usr/bin/python3 -c 'import spake2' 2>/dev/null").exit_code != 0) {
    GTEST_SKIP() << "python3-spake2 not installed";
  }
  test::TempDir dir;
  // Drops the x from each argument, hands each role its seed cut to the n bytes the library asks
  // for, and prints both messages, then both keys.
  test::write_file(dir / "peer.py", R"(import sys
from spake2 import SPAKE2_A, SPAKE2_B
pw_a, pw_b, id_a, id_b, seed_a, seed_b, ours_a, ours_b = (bytes.fromhex(x[1:]) for x in sys.argv[1:9])
a = SPAKE2_A(pw_a, idA=id_a, idB=id_b, entropy_f=lambda n: seed_a[:n])
b = SPAKE2_B(pw_b, idA=id_a, idB=id_b, entropy_f=lambda n: seed_b[:n])
ma, mb = a.start(), b.start()
print(ma.hex(), mb.hex(), a.finish(ours_b).hex(), b.finish(ours_a).hex())
)");
  struct Case {
    std::string pw_a, pw_b;
    std::uint8_t seed_a, seed_b;
  } cases[] = {
      {"12345678", "12345678", 3, 200},
      {"00000000", "00000000", 0xff, 0},
      {"", "", 9, 10},
      {"12345678", "12345670", 3, 200},
  };
  for (const auto& c : cases) {
    const Seed sa(c.seed_a), sb(c.seed_b);
    Spake2 a = seeded(Spake2Side::kA, c.pw_a, sa);
    Spake2 b = seeded(Spake2Side::kB, c.pw_b, sb);
    const Spake2Message ma = a.message(), mb = b.message();
    // Each value goes as hex behind an "x", so an empty password is still an argument.
    std::string command = "/usr/bin/python3 " + (dir / "peer.py").string();
    // The order must match the tuple peer.py unpacks.
    for (ByteView v : {as_bytes(c.pw_a), as_bytes(c.pw_b), ByteView(kIdA), ByteView(kIdB), ByteView(sa.bytes),
                       ByteView(sb.bytes), ByteView(ma), ByteView(mb)}) {
      command += " x" + hex_encode(v);
    }
    const auto r = test::run_command(command);
    ASSERT_EQ(r.exit_code, 0) << c.pw_a;
    std::istringstream words(r.out);
    std::string their_ma, their_mb, their_ka, their_kb;
    words >> their_ma >> their_mb >> their_ka >> their_kb;
    EXPECT_EQ(their_ma, hex_encode(ma)) << c.pw_a;
    EXPECT_EQ(their_mb, hex_encode(mb)) << c.pw_b;

    auto ka = std::move(a).finish(unhex(their_mb));
    auto kb = std::move(b).finish(unhex(their_ma));
    ASSERT_TRUE(ka.ok() && kb.ok());
    // Each key is compared with the same role on the other implementation, which had the same
    // password, seed and inbound message, so these hold even when the two passwords differ.
    EXPECT_EQ(their_ka, hex_encode(ka->view())) << "their A with our B, " << c.pw_a;
    EXPECT_EQ(their_kb, hex_encode(kb->view())) << "our A with their B, " << c.pw_a;
    EXPECT_EQ(c.pw_a == c.pw_b, *ka == *kb) << c.pw_a << " / " << c.pw_b;
  }
}

}  // namespace
}  // namespace kst::crypto
