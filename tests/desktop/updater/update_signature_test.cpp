#include "desktop/updater/update_signature.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "desktop/updater/update_failure.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::updater {
namespace {

// Keys and signatures made by the minisign program itself.
struct MinisignFixture : ::testing::Test {
  test::TempDir tmp;
  std::string data = "the package bytes\n";

  void SetUp() override {
    ASSERT_TRUE(test::find_program("minisign")) << "minisign is not installed (scripts/packages.txt)";
    test::write_file(tmp / "pkg", data);
    ASSERT_EQ(make_key("k"), 0);
  }
  int make_key(const std::string& name) const {
    return test::run_command("minisign -G -W -p " + q(name + ".pub") + " -s " + q(name + ".key") + " >/dev/null")
        .exit_code;
  }
  std::string q(const std::string& name) const { return test::shell_quote((tmp / name).string()); }
  // The signature file's text; `legacy` signs the file itself instead of its digest.
  std::string sign(const std::string& key, bool legacy, const std::string& comment = "release 9.9.9") const {
    auto r = test::run_command("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + q(key + ".key") + " -m " +
                               q("pkg") + " -t " + test::shell_quote(comment) + " >/dev/null");
    EXPECT_EQ(r.exit_code, 0);
    return test::read_file(tmp / "pkg.minisig");
  }
  MinisignPublicKey key(const std::string& name = "k") const {
    auto k = minisign_public_key_parse(base64_encode(as_bytes(test::read_file(tmp / (name + ".pub")))));
    EXPECT_TRUE(k) << k.error().to_string();
    return k ? *k : MinisignPublicKey{};
  }
  Status verify(const std::string& signature, const std::string& bytes) const {
    return minisign_verify(key(), signature, as_bytes(bytes));
  }
};

UpdaterFailureKind failure_of(const Status& st) { return updater_failure_of(st.error()).kind; }

TEST_F(MinisignFixture, BothAlgorithmsVerifyAsTextAndAsBase64) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign("k", legacy);
    EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");
    EXPECT_TRUE(verify(sig, data)) << legacy;
    EXPECT_TRUE(verify(base64_encode(as_bytes(sig)), data)) << legacy;
    // minisign agrees that this is its own format.
    EXPECT_EQ(test::run_command("minisign -Vq -p " + q("k.pub") + " -m " + q("pkg")).exit_code, 0);
  }
}

TEST_F(MinisignFixture, TheThreeSpellingsOfThePublicKeyAgree) {
  const std::string file = test::read_file(tmp / "k.pub");
  const std::string line = file.substr(file.find('\n') + 1, 56);
  auto a = minisign_public_key_parse(line), b = minisign_public_key_parse(file),
       c = minisign_public_key_parse(base64_encode(as_bytes(file)));
  ASSERT_TRUE(a && b && c);
  // The comment line's key id has no leading zeros, so the file's length varies from key to key.
  EXPECT_EQ(base64_encode(as_bytes(file)).size(), 4 * ((file.size() + 2) / 3));
  EXPECT_EQ(a->key, c->key);
  EXPECT_EQ(b->key_id, c->key_id);
  EXPECT_FALSE(minisign_public_key_parse(""));
  EXPECT_FALSE(minisign_public_key_parse("RWQ" + std::string(49, 'A') + "===="));
  EXPECT_FALSE(minisign_public_key_parse("untrusted comment: x\nnot a key\n"));
}

TEST_F(MinisignFixture, WhatDoesNotVerify) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign("k", legacy);
    // Another package.
    EXPECT_EQ(failure_of(verify(sig, data + "x")), UpdaterFailureKind::kSignatureInvalid);
    // A trusted comment changed after signing.
    std::string forged = sig;
    forged.replace(forged.find("release 9.9.9"), 13, "release 9.9.8");
    EXPECT_EQ(failure_of(verify(forged, data)), UpdaterFailureKind::kSignatureInvalid);
  }
  // Signed by another key.
  ASSERT_EQ(make_key("other"), 0);
  EXPECT_EQ(failure_of(verify(sign("other", false), data)), UpdaterFailureKind::kSignatureInvalid);
  // Not base64, base64 of bytes that are not text, and text that is no signature.
  EXPECT_EQ(failure_of(verify("not base64!", data)), UpdaterFailureKind::kSignatureBase64);
  EXPECT_EQ(failure_of(verify(base64_encode(Bytes{0xff, 0xfe, 0x00}), data)), UpdaterFailureKind::kSignatureUtf8);
  EXPECT_EQ(failure_of(verify(base64_encode(as_bytes(std::string("hello"))), data)),
            UpdaterFailureKind::kSignatureInvalid);
}

}  // namespace
}  // namespace kst::desktop::updater
