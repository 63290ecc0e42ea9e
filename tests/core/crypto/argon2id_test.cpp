/*
 * Covers Argon2id at two levels: argon2id_raw computes with whatever costs it is given here, while
 * argon2id_derive_key first holds the costs to a floor and a ceiling. A published vector tests the
 * first, a table of costs and the argon2 tool the second.
 */
#include "core/crypto/argon2id.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/base/encoding.hpp"
#include "core/crypto/crypto_error.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

// RFC 9106, section 5.3.
TEST(Argon2id, StandardVector) {
  Bytes out(32);
  // The costs are 32 KiB, 3 passes and 4 lanes, far below the floor of argon2id_derive_key, so
  // this vector can be run through the raw function but not the other.
  ASSERT_TRUE(argon2id_raw(Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), {32, 3, 4}, out).ok());
  EXPECT_EQ(out, test::unhex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

TEST(Argon2id, FloorComesFirstAndArgonsOwnRulesFollow) {
  const Bytes salt(16, 0x22), pass = to_bytes("correct horse");
  struct Case {
    Argon2Params params;
    std::string message;  // empty: derives a key
  };
  const std::string weak = "kdf parameters below allowed minimum (possible downgrade attack)";
  // The message tells which check refused. Argon2 wants 8 KiB for each lane, so 4096 lanes need
  // 32768 KiB; 19456 passes the floor and then fails that rule.
  const Case cases[] = {
      {{19455, 3, 1}, weak},
      {{19456, 1, 1}, weak},
      {{19456, 2, 0}, weak},
      {{0, 0, 0}, weak},
      {{19456, 2, 4096}, "key derivation failed: Memory cost is too small"},
      {{kArgon2MaxMemoryKib + 1, 2, 1}, "key derivation failed: kdf parameters above allowed maximum"},
      {{19456, kArgon2MaxPasses + 1, 1}, "key derivation failed: kdf parameters above allowed maximum"},
      {{19456 * 4, 2, kArgon2MaxLanes + 1}, "key derivation failed: kdf parameters above allowed maximum"},
      // Would ask for 4 TiB if it got as far as Argon2.
      {{std::numeric_limits<std::uint32_t>::max(), 2, 4},
       "key derivation failed: kdf parameters above allowed maximum"},
      {{19456, 2, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params.m_cost << "/" << c.params.t_cost << "/" << c.params.parallelism);
    auto key = argon2id_derive_key(pass, salt, c.params);
    if (c.message.empty()) {
      EXPECT_TRUE(key.ok());
      continue;
    }
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message(), c.message);
  }
  // These costs were accepted above, so the 7-byte salt is what fails; Argon2 requires at least 8.
  auto short_salt = argon2id_derive_key(pass, Bytes(7, 1), {19456, 2, 1});
  ASSERT_FALSE(short_salt.ok());
  EXPECT_EQ(crypto_error_of(short_salt.error())->failure, CryptoFailure::Kdf);
}

// The reference command-line tool with the same passphrase, salt and costs.
TEST(Argon2id, AgreesWithTheReferenceTool) {
  const auto tool = test::find_program("argon2");
  if (!tool) GTEST_SKIP() << "argon2 not installed";
  const std::string pass = "pass phrase with spaces ", salt = "sixteen byte slt";
  test::TempDir dir;
  // The passphrase ends in a space, so trimming on either side would give a different key.
  test::write_file(dir / "pass", pass);
  const auto r = test::run_command(tool->string() + " " + test::shell_quote(salt) +
                                   " -id -t 2 -k 19456 -p 4 -l 32 -r < " + (dir / "pass").string());
  ASSERT_EQ(r.exit_code, 0);
  // The tool's -k, -t and -p become the three costs in that order. With -r it prints bare hex and
  // a newline.
  auto key = argon2id_derive_key(as_bytes(pass), as_bytes(salt), {19456, 2, 4});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(hex_encode(key->view()) + "\n", r.out);
}

}  // namespace
}  // namespace kst::crypto
