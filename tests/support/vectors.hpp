#pragma once
// Published test vectors, read from the Debian packages that install them. A test whose package
// is absent skips with a message naming the missing file.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace kst::test {

// python3-cryptography-vectors: RFC 5869, RFC 4231, RFC 7748, Ed25519, NIST GCM.
inline const std::filesystem::path kPythonVectors = "/usr/lib/python3/dist-packages/cryptography_vectors";
// golang-github-cloudflare-circl-dev: HPKE (RFC 9180) vectors.
inline const std::filesystem::path kHpkeVectors =
    "/usr/share/gocode/src/github.com/cloudflare/circl/hpke/testdata/vectors_v08_779d028.json";
// golang-lukechampine-blake3-dev: a copy of the official BLAKE3 vectors.
inline const std::filesystem::path kBlake3Vectors =
    "/usr/share/gocode/src/lukechampine.com/blake3/testdata/vectors.json";

// One record of a "Name = value" vector file. Section headers ("[IVlen = 96]") apply to the
// records after them and are merged into each record.
struct VectorRecord {
  std::map<std::string, std::string> fields;
  bool has(const std::string& name) const { return fields.count(name) != 0; }
  const std::string& text(const std::string& name) const;
  Bytes hex(const std::string& name) const;
};

// A record starts at a "COUNT"/"Count" field or where a field name repeats; "#" starts a comment
// line.
std::vector<VectorRecord> read_vector_records(const std::filesystem::path& file);

// Decodes hex, failing the running test on bad input.
Bytes unhex(std::string_view hex);

}  // namespace kst::test

// Skips the running test when a vectors file is not installed.
#define KST_NEED_VECTORS(path)                                                                         \
  do {                                                                                                 \
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "published vectors not installed: " << (path); \
  } while (false)
