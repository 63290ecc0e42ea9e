/*
 * Compares BLAKE3 with the official vectors and with the b3sum tool, in plain and key-derivation
 * mode. The same inputs go through the one-shot functions, through the incremental Blake3 object
 * and, from disk, through blake3_file. All inputs come from vector_input, so a length is enough to
 * describe one.
 */
#include "core/crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/base/encoding.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

// The official vectors' inputs: the bytes 0, 1, ..., 250 repeated.
Bytes vector_input(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

constexpr std::string_view kVectorsContext = "BLAKE3 2019-12-27 16:29:52 test vectors context";

// BLAKE3 output can have any length, and finish fills the whole span it is given, so n picks how
// many bytes are compared.
std::string extended_hex(const Blake3& h, std::size_t n) {
  Bytes out(n);
  h.finish(out);
  return hex_encode(out);
}

// Feeds the input in uneven pieces, so chunk and block boundaries fall inside updates.
Blake3 fed_in_pieces(Blake3 h, ByteView input) {
  std::size_t at = 0, piece = 1;
  while (at < input.size()) {
    const std::size_t n = std::min(piece, input.size() - at);
    h.update(input.subspan(at, n));
    at += n;
    piece = piece * 3 + 1;
  }
  return h;
}

// The plain and key-derivation modes, the two the program uses.
TEST(Blake3, OfficialVectorsInBothModes) {
  KST_NEED_VECTORS(test::kBlake3Vectors);
  std::ifstream in(test::kBlake3Vectors);
  const auto doc = nlohmann::json::parse(in);
  const std::string context =
      doc.contains("context_string") ? doc["context_string"].get<std::string>() : std::string(kVectorsContext);
  std::size_t longer_than_a_chunk = 0;
  for (const auto& c : doc["cases"]) {
    const std::size_t len = c["input_len"];
    SCOPED_TRACE(len);
    const Bytes input = vector_input(len);
    const std::string hash = c["hash"], derived = c["derive_key"];
    // The vectors hold extended output in hex, two digits a byte. Its first 64 digits are the
    // ordinary 32-byte digest, which the one-shot functions are compared with.
    const std::size_t out_len = hash.size() / 2;

    EXPECT_EQ(hex_encode(blake3(input)), hash.substr(0, 64));
    EXPECT_EQ(hex_encode(blake3_derive_key(context, input)), derived.substr(0, 64));

    EXPECT_EQ(extended_hex(fed_in_pieces(Blake3(), input), out_len), hash);
    EXPECT_EQ(extended_hex(fed_in_pieces(Blake3::derive_key(context), input), out_len), derived);
    // Adds 1 for each input over one chunk, where BLAKE3 starts to combine chunks in a tree. The
    // check after the loop makes sure such inputs were present.
    longer_than_a_chunk += len > 1024;
  }
  EXPECT_GT(longer_than_a_chunk, 10u);
}

TEST(Blake3, FileDigestAndUnreadableFile) {
  test::TempDir dir;
  const Bytes content = vector_input(3 * 65536 + 17);
  test::write_file(dir / "f", std::string(as_text(content)));
  auto digest = blake3_file(dir / "f");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, blake3(content));

  auto missing = blake3_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  // The error carries the system's error code, so a caller can tell a missing file from other read
  // failures.
  ASSERT_NE(missing.error().kind<std::error_code>(), nullptr);
  EXPECT_EQ(*missing.error().kind<std::error_code>(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(blake3_file(dir.path()).ok());  // a folder cannot be read as a file
}

// The same files through the peer tool, in both modes.
TEST(Blake3, AgreesWithB3sum) {
  const auto tool = test::find_program("b3sum");
  if (!tool) GTEST_SKIP() << "b3sum not installed";
  test::TempDir dir;
  const std::string context = "kestralon 2026-10-13 mesh membership digest v1";
  // The sizes sit on both sides of the 1024-byte chunk edge, with the empty input and 4 MiB plus
  // one byte at the ends.
  for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 65536u, 4u * 1024 * 1024 + 1}) {
    SCOPED_TRACE(size);
    const auto file = dir / ("in-" + std::to_string(size));
    const Bytes content = vector_input(size);
    test::write_file(file, std::string(as_text(content)));
    const std::string quoted = test::shell_quote(file.string());
    // With --no-names the tool prints the digest and a newline alone, which is why "\n" is added
    // to our hex below.
    const auto plain = test::run_command(tool->string() + " --no-names " + quoted);
    const auto derived =
        test::run_command(tool->string() + " --no-names --derive-key " + test::shell_quote(context) + " " + quoted);
    ASSERT_EQ(plain.exit_code, 0);
    ASSERT_EQ(derived.exit_code, 0);
    auto ours = blake3_file(file);
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(hex_encode(*ours) + "\n", plain.out);
    EXPECT_EQ(hex_encode(blake3_derive_key(context, content)) + "\n", derived.out);
  }
}

}  // namespace
}  // namespace kst::crypto
