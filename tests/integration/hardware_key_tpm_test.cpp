// The hardware key against a software TPM 2.0 (swtpm), checked with the tpm2 tools and openssl.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "desktop/keyguard/hardware_key.hpp"
#include "platform/hardware_key.hpp"
#include "tests/support/swtpm_fixture.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;
using desktop::keyguard::HardwareKey;
using desktop::keyguard::keyguard_blob_frame;
using desktop::keyguard::kHwBound;
using desktop::keyguard::kHwKeyCreationFailed;
using desktop::keyguard::kHwNoProvider;
using desktop::keyguard::kHwNotAvailable;
using desktop::keyguard::kHwProbeDisabled;
using desktop::keyguard::kHwRefused;
using desktop::keyguard::kHwTooLarge;
using desktop::keyguard::probe_hardware_key;

using namespace std::chrono_literals;
using kst::test::read_file;
using kst::test::run_program;

// Gives each test a software TPM of its own, with the key and marker folders beneath that TPM's
// folder, so a saved key or crash marker from one test cannot sway another.
class HardwareKeyTpm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    tpm_ = kst::test::SwtpmFixture::start(&why);
    // A skip in SetUp keeps the test body from running, so the bodies and helpers may use tpm_
    // without a null check.
    if (!tpm_) GTEST_SKIP() << "no software TPM on this machine: " << why;
  }

  // Each call makes a new platform over the same TPM and key folder, so a second HardwareKey in a
  // test meets the key the first one saved.
  std::shared_ptr<HardwareKeyPlatform> platform() const {
    return make_tpm_hardware_key_platform({tpm_->tcti(), key_dir()});
  }
  fs::path key_dir() const { return tpm_->folder() / "keys"; }
  fs::path marker_dir() const { return tpm_->folder() / "app"; }
  fs::path key_file() const { return key_dir() / (std::string(kHardwareKeyName) + ".tpmkey"); }

  // Runs a tpm2 tool against this TPM.
  kst::test::RunResult tool(std::vector<std::string> argv) const {
    auto env = kst::test::environment_with({{"TPM2TOOLS_TCTI", tpm_->tcti()}, {"TSS2_LOG", "all+none"}});
    return run_program(argv, env, 30s);
  }

  std::unique_ptr<kst::test::SwtpmFixture> tpm_;
};

// Counts the probe markers in slots 1 to 3. A folder that does not exist yet counts as 0.
int marker_count(const fs::path& dir) {
  int n = 0;
  for (int i = 1; i <= 3; ++i) n += fs::exists(dir / ("keyguard-probe." + std::to_string(i)));
  return n;
}

TEST_F(HardwareKeyTpm, ProbeIsBoundAndSealedValuesOpenAfterARestart) {
  Bytes secret(kHardwareKeyMaxPlaintext, 0);
  // Byte i is i * 7 + 1 modulo 256 (1, 8, 15, ... 253, then 4). No value repeats within 256 bytes,
  // so lost or reordered bytes would show in the comparison.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
  Bytes frame;
  {
    // The inner scope destroys this HardwareKey before the next one is built; only the frame and
    // the files on disk carry over.
    HardwareKey hw(platform(), marker_dir());
    EXPECT_TRUE(hw.hardware_key_state().available);
    EXPECT_EQ(hw.hardware_key_state().reason, kHwBound);
    EXPECT_EQ(marker_count(marker_dir()), 0);
    auto sealed = hw.seal_with_hardware_key(secret);
    ASSERT_TRUE(sealed.ok()) << sealed.error().to_string();
    frame = *sealed;
    ASSERT_EQ(frame.size(), 258u);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(frame[1], 0x02);
    // OAEP with SHA-256 under a 2048-bit key holds 256 - 2 * 32 - 2 = 190 bytes, so 191 is the
    // first length that must be refused.
    EXPECT_EQ(hw.seal_with_hardware_key(Bytes(191, 1)).error().message(), kHwTooLarge);
  }
  // A new process: the key is loaded again from its saved blob.
  HardwareKey again(platform(), marker_dir());
  auto opened = again.unseal_with_hardware_key(frame);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_EQ(Bytes(opened->view().begin(), opened->view().end()), secret);

  Bytes damaged = frame;
  // Offset 100 is well inside the ciphertext. One flipped bit must give an error, not altered
  // plaintext.
  damaged[100] ^= 1;
  EXPECT_EQ(again.unseal_with_hardware_key(damaged).error().message(), kHwRefused);
}

TEST_F(HardwareKeyTpm, ToolsSeeANonExportableDecryptKeyAndOpensslCanEncryptToIt) {
  HardwareKey hw(platform(), marker_dir());
  ASSERT_TRUE(hw.hardware_key_state().available);

  // Split the saved blob into the two TPM2B files the tools load (each starts with its size).
  const std::string blob = read_file(key_file());
  ASSERT_GT(blob.size(), 4u);
  // The size prefix is big-endian and does not count its own two bytes: a prefix of 0x01 0x18
  // means 280, so the public part takes 282 bytes and the private part is the rest. The casts stop
  // a char of 0x80 or more from being sign-extended.
  const auto pub_size = 2 + ((static_cast<unsigned char>(blob[0]) << 8) | static_cast<unsigned char>(blob[1]));
  const fs::path t = tpm_->folder();
  kst::test::write_file(t / "key.pub", blob.substr(0, pub_size));
  kst::test::write_file(t / "key.priv", blob.substr(pub_size));

  // The TPM derives a primary from its owner seed and the template, so these algorithms must match
  // those of the parent the key was made under, or the load below fails.
  auto primary = tool({"tpm2_createprimary", "-C", "o", "-g", "sha256", "-G", "rsa2048:null:aes128cfb", "-c",
                       (t / "primary.ctx").string()});
  ASSERT_EQ(primary.exit_code, 0) << primary.err;
  // swtpm has no resource manager: each tool leaves its objects loaded, so flush between them.
  ASSERT_EQ(tool({"tpm2_flushcontext", "-t"}).exit_code, 0);
  auto load = tool({"tpm2_load", "-C", (t / "primary.ctx").string(), "-u", (t / "key.pub").string(), "-r",
                    (t / "key.priv").string(), "-c", (t / "key.ctx").string()});
  ASSERT_EQ(load.exit_code, 0) << load.err;
  ASSERT_EQ(tool({"tpm2_flushcontext", "-t"}).exit_code, 0);
  auto pub = tool({"tpm2_readpublic", "-c", (t / "key.ctx").string(), "-f", "pem", "-o", (t / "key.pem").string()});
  ASSERT_EQ(pub.exit_code, 0) << pub.err;
  for (const char* attr : {"fixedtpm", "fixedparent", "sensitivedataorigin", "userwithauth", "decrypt"})
    EXPECT_NE(pub.out.find(attr), std::string::npos) << attr << " in\n" << pub.out;
  // The search covers the tool's whole output, so "sign" anywhere in it fails the test, not only
  // in the attribute list.
  EXPECT_EQ(pub.out.find("sign"), std::string::npos) << pub.out;
  EXPECT_NE(pub.out.find("bits: 2048"), std::string::npos) << pub.out;
  ASSERT_EQ(tool({"tpm2_flushcontext", "-t"}).exit_code, 0);

  // RSA-OAEP with SHA-256 and an empty label, made by an independent implementation.
  kst::test::write_file(t / "plain", "kestralon-from-openssl");
  auto enc = run_program({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", (t / "key.pem").string(), "-in",
                          (t / "plain").string(), "-out", (t / "cipher").string(), "-pkeyopt", "rsa_padding_mode:oaep",
                          "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256"},
                         kst::test::environment_with({}), 30s);
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  const std::string cipher = read_file(t / "cipher");
  ASSERT_EQ(cipher.size(), 256u);
  // openssl yields the bare 256-byte ciphertext, while unsealing takes a framed blob, so the frame
  // is added here.
  auto opened = hw.unseal_with_hardware_key(keyguard_blob_frame(1, as_bytes(cipher)));
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_EQ(as_text(opened->view()), "kestralon-from-openssl");
}

// Stands in for a TPM stack that takes the whole process down during the probe.
class CrashingPlatform final : public HardwareKeyPlatform {
 public:
  // _exit runs no destructors or exit handlers, so the probe gets no chance to remove its marker.
  // Code 3 tells this end from a probe that returned.
  Result<std::unique_ptr<HardwareKeyProvider>> open_provider() override { _exit(3); }
};

// A probe in a child process that dies inside it; returns the child's exit code.
int crash_a_probe(const fs::path& marker_dir) {
  pid_t pid = fork();
  if (pid == 0) {
    CrashingPlatform crashing;
    (void)probe_hardware_key(crashing, marker_dir);
    // Reached when the probe returns without opening the provider. _exit also keeps the child from
    // carrying on with the parent's remaining tests.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which the callers' check for 3 rejects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Passes calls on to a real platform and counts them, so a test can tell a probe that reached for
// the TPM from one that gave its verdict without it.
class CountingPlatform final : public HardwareKeyPlatform {
 public:
  explicit CountingPlatform(std::shared_ptr<HardwareKeyPlatform> inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<HardwareKeyProvider>> open_provider() override {
    ++opens;
    return inner_->open_provider();
  }
  std::atomic<int> opens{0};

 private:
  std::shared_ptr<HardwareKeyPlatform> inner_;
};

TEST_F(HardwareKeyTpm, ProbeThatCrashedThreeRunsInARowIsNotRunAgain) {
  for (int run = 1; run <= 3; ++run) {
    ASSERT_EQ(crash_a_probe(marker_dir()), 3);
    EXPECT_EQ(marker_count(marker_dir()), run);
  }
  // Probes twice, since the refusal must leave all three markers in place; clearing them would let
  // the second probe run.
  for (int later = 0; later < 2; ++later) {
    CountingPlatform counting(platform());
    auto verdict = probe_hardware_key(counting, marker_dir());
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.reason, kHwProbeDisabled);
    EXPECT_EQ(counting.opens, 0);
    EXPECT_EQ(marker_count(marker_dir()), 3);
  }
}

// One crash leaves marker 1. The next probe still runs, and finishing it removes the crashed run's
// marker as well as its own.
TEST_F(HardwareKeyTpm, ProbeThatCrashedOnceTakesTheNextSlotAndClearsBoth) {
  ASSERT_EQ(crash_a_probe(marker_dir()), 3);
  ASSERT_TRUE(fs::exists(marker_dir() / "keyguard-probe.1"));
  CountingPlatform counting(platform());
  auto verdict = probe_hardware_key(counting, marker_dir());
  EXPECT_TRUE(verdict.available) << verdict.reason;
  EXPECT_EQ(counting.opens, 1);
  EXPECT_EQ(marker_count(marker_dir()), 0);
}

TEST_F(HardwareKeyTpm, ASavedKeyFromAnotherTpmIsReportedAndKept) {
  {
    HardwareKey hw(platform(), marker_dir());
    ASSERT_TRUE(hw.hardware_key_state().available);
  }
  const std::string saved = read_file(key_file());
  // The same key file in front of a freshly manufactured TPM (a cleared one behaves alike).
  std::string why;
  auto other = kst::test::SwtpmFixture::start(&why);
  ASSERT_TRUE(other) << why;
  // Pairs the second TPM with the first one's key folder. The saved key is wrapped for a parent
  // that the second TPM cannot derive, so it does not load there.
  HardwareKey hw(make_tpm_hardware_key_platform({other->tcti(), key_dir()}), marker_dir());
  EXPECT_FALSE(hw.hardware_key_state().available);
  EXPECT_EQ(hw.hardware_key_state().reason, kHwKeyCreationFailed);
  // The file must stay byte for byte the same: the first TPM can still load it, and replacing it
  // would lose everything sealed under that key.
  EXPECT_EQ(read_file(key_file()), saved);
}

// A plain TEST without the fixture, so it also runs on machines where no software TPM can be
// started.
TEST(HardwareKeyNoTpm, AMissingDeviceMeansNoProviderAndLeavesNoMarker) {
  kst::test::TempDir t;
  ::setenv("TSS2_LOG", "all+none", 0);
  HardwareKey hw(make_tpm_hardware_key_platform({"device:" + (t / "no-tpmrm0").string(), t / "keys"}), t / "app");
  EXPECT_FALSE(hw.hardware_key_state().available);
  EXPECT_EQ(hw.hardware_key_state().reason, kHwNoProvider);
  // Finding no provider is a finished probe, not a crash. A marker left here would count towards
  // the three that disable probing.
  EXPECT_EQ(marker_count(t / "app"), 0);
  EXPECT_EQ(hw.seal_with_hardware_key(Bytes{1, 2, 3}).error().message(), kHwNotAvailable);
}

}  // namespace
}  // namespace kst::platform
