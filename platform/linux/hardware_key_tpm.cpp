// The device key in a TPM 2.0, through tpm2-tss ESYS. The storage root key is re-created from a
// fixed template on every open (the same template on the same TPM gives the same key), and the
// device key is a child of it whose wrapped blob lives in a file: the TPM alone can load it. The
// TPM has few object slots and may have no resource manager, so every handle is flushed on every
// path.

#include <fcntl.h>
#include <fmt/format.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/encoding.hpp"
#include "core/base/os_random.hpp"
#include "core/format/file_read.hpp"
#include "platform/hardware_key.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;

constexpr TPMA_OBJECT kNotExportable = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN;

Error tss_error(std::string_view what, TSS2_RC rc, PlatformFault fault = PlatformFault::kRefused) {
  return platform_error(fault, fmt::format("{}: {}", what, Tss2_RC_Decode(rc)));
}

struct Context {
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  ESYS_CONTEXT* esys = nullptr;
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    if (esys) Esys_Finalize(&esys);
    if (tcti) Tss2_TctiLdr_Finalize(&tcti);
  }
};

// A transient object that is flushed when released.
class Transient {
 public:
  Transient(std::shared_ptr<Context> ctx, ESYS_TR h) : ctx_(std::move(ctx)), h_(h) {}
  Transient(const Transient&) = delete;
  Transient& operator=(const Transient&) = delete;
  ~Transient() {
    if (h_ != ESYS_TR_NONE) Esys_FlushContext(ctx_->esys, h_);
  }
  ESYS_TR get() const { return h_; }

 private:
  std::shared_ptr<Context> ctx_;
  ESYS_TR h_;
};

TPMT_RSA_DECRYPT oaep_sha256() {
  TPMT_RSA_DECRYPT s{};
  s.scheme = TPM2_ALG_OAEP;
  s.details.oaep.hashAlg = TPM2_ALG_SHA256;
  return s;
}

// Owner-hierarchy storage key: RSA-2048, restricted decrypt, AES-128-CFB, SHA-256.
TPM2B_PUBLIC storage_root_template() {
  TPM2B_PUBLIC t{};
  auto& a = t.publicArea;
  a.type = TPM2_ALG_RSA;
  a.nameAlg = TPM2_ALG_SHA256;
  a.objectAttributes = TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                       TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH;
  a.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_AES;
  a.parameters.rsaDetail.symmetric.keyBits.aes = 128;
  a.parameters.rsaDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  a.parameters.rsaDetail.scheme.scheme = TPM2_ALG_NULL;
  a.parameters.rsaDetail.keyBits = 2048;
  a.parameters.rsaDetail.exponent = 0;
  return t;
}

// The device key: RSA-2048, decrypt only, never leaves this TPM.
TPM2B_PUBLIC device_key_template() {
  TPM2B_PUBLIC t{};
  auto& a = t.publicArea;
  a.type = TPM2_ALG_RSA;
  a.nameAlg = TPM2_ALG_SHA256;
  a.objectAttributes = kNotExportable | TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_DECRYPT;
  a.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_NULL;
  a.parameters.rsaDetail.scheme.scheme = TPM2_ALG_NULL;
  a.parameters.rsaDetail.keyBits = 2048;
  a.parameters.rsaDetail.exponent = 0;
  return t;
}

// Blob file: the marshalled TPM2B_PUBLIC followed by the marshalled TPM2B_PRIVATE.
Result<Bytes> marshal_blob(const TPM2B_PUBLIC& pub, const TPM2B_PRIVATE& priv) {
  Bytes buf(sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE));
  size_t off = 0;
  TSS2_RC rc = Tss2_MU_TPM2B_PUBLIC_Marshal(&pub, buf.data(), buf.size(), &off);
  if (rc == TSS2_RC_SUCCESS) rc = Tss2_MU_TPM2B_PRIVATE_Marshal(&priv, buf.data(), buf.size(), &off);
  if (rc != TSS2_RC_SUCCESS) return tss_error("cannot encode the device key", rc);
  buf.resize(off);
  return buf;
}

Status unmarshal_blob(ByteView blob, TPM2B_PUBLIC& pub, TPM2B_PRIVATE& priv) {
  size_t off = 0;
  TSS2_RC rc = Tss2_MU_TPM2B_PUBLIC_Unmarshal(blob.data(), blob.size(), &off, &pub);
  if (rc == TSS2_RC_SUCCESS) rc = Tss2_MU_TPM2B_PRIVATE_Unmarshal(blob.data(), blob.size(), &off, &priv);
  if (rc != TSS2_RC_SUCCESS || off != blob.size())
    return platform_error(PlatformFault::kInvalid, "the saved device key file is damaged");
  return ok_status();
}

// A marshalled public and private part: well under a few KiB.
constexpr std::size_t kTpmKeyBlobMax = 64 * 1024;

Result<Bytes> read_key_blob(const fs::path& p) {
  auto read = format::file_read_bounded(p, kTpmKeyBlobMax);
  if (!read || !*read) {
    const std::string why = read ? "it is missing" : read.error().message();
    return platform_error(PlatformFault::kRefused, fmt::format("cannot read {}: {}", p.string(), why));
  }
  return std::move(**read);
}

// Publishes `blob` at `path` unless a file is there already (another creator won): writes a
// temporary file and hard-links it into place, which fails with EEXIST instead of replacing.
// Returns true when ours was published.
Result<bool> publish_once(const fs::path& path, ByteView blob) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return platform_error(PlatformFault::kRefused,
                          fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  KST_TRY(Bytes nonce, os_random_bytes(8));
  const fs::path tmp = path.string() + ".tmp-" + hex_encode(nonce);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return platform_error(PlatformFault::kRefused,
                          fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
  bool written = ::write(fd, blob.data(), blob.size()) == static_cast<ssize_t>(blob.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return platform_error(PlatformFault::kRefused, fmt::format("cannot write {}", tmp.string()));
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return true;
  if (link_errno == EEXIST) return false;
  return platform_error(PlatformFault::kRefused,
                        fmt::format("cannot save {}: {}", path.string(), std::strerror(link_errno)));
}

class TpmKey final : public HardwareDeviceKey {
 public:
  TpmKey(std::shared_ptr<Context> ctx, std::unique_ptr<Transient> primary, std::unique_ptr<Transient> key)
      : ctx_(std::move(ctx)), primary_(std::move(primary)), key_(std::move(key)) {}
  ~TpmKey() override {
    key_.reset();
    primary_.reset();
  }

  bool private_part_exportable() override {
    TPM2B_PUBLIC* pub = nullptr;
    TSS2_RC rc =
        Esys_ReadPublic(ctx_->esys, key_->get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &pub, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS || !pub) return true;  // unknown counts as unsafe
    const bool bound = (pub->publicArea.objectAttributes & kNotExportable) == kNotExportable;
    Esys_Free(pub);
    return !bound;
  }

  Result<Bytes> encrypt(ByteView plaintext) override {
    TPM2B_PUBLIC_KEY_RSA msg{};
    if (plaintext.empty() || plaintext.size() > kHardwareKeyMaxPlaintext)
      return platform_error(PlatformFault::kInvalid, "plaintext size out of range");
    msg.size = static_cast<UINT16>(plaintext.size());
    std::memcpy(msg.buffer, plaintext.data(), plaintext.size());
    const TPMT_RSA_DECRYPT scheme = oaep_sha256();
    const TPM2B_DATA label{};
    TPM2B_PUBLIC_KEY_RSA* out = nullptr;
    TSS2_RC rc = Esys_RSA_Encrypt(ctx_->esys, key_->get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &msg, &scheme,
                                  &label, &out);
    secure_wipe(msg.buffer, sizeof msg.buffer);
    if (rc != TSS2_RC_SUCCESS) return tss_error("TPM encryption failed", rc);
    Bytes c(out->buffer, out->buffer + out->size);
    Esys_Free(out);
    return c;
  }

  Result<SecretBytes> decrypt(ByteView ciphertext) override {
    TPM2B_PUBLIC_KEY_RSA in{};
    if (ciphertext.empty() || ciphertext.size() > sizeof in.buffer)
      return platform_error(PlatformFault::kInvalid, "ciphertext size out of range");
    in.size = static_cast<UINT16>(ciphertext.size());
    std::memcpy(in.buffer, ciphertext.data(), ciphertext.size());
    const TPMT_RSA_DECRYPT scheme = oaep_sha256();
    const TPM2B_DATA label{};
    TPM2B_PUBLIC_KEY_RSA* out = nullptr;
    TSS2_RC rc = Esys_RSA_Decrypt(ctx_->esys, key_->get(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &in, &scheme,
                                  &label, &out);
    if (rc != TSS2_RC_SUCCESS) return tss_error("TPM decryption failed", rc);
    SecretBytes plain(ByteView(out->buffer, out->size));
    secure_wipe(out->buffer, sizeof out->buffer);
    Esys_Free(out);
    return plain;
  }

 private:
  std::shared_ptr<Context> ctx_;
  std::unique_ptr<Transient> primary_;
  std::unique_ptr<Transient> key_;
};

class TpmProvider final : public HardwareKeyProvider {
 public:
  TpmProvider(std::shared_ptr<Context> ctx, fs::path key_file) : ctx_(std::move(ctx)), key_file_(std::move(key_file)) {}

  Result<std::unique_ptr<HardwareDeviceKey>> open_or_create_device_key() override {
    KST_TRY(auto primary, create_storage_root());
    std::error_code ec;
    if (!fs::exists(key_file_, ec)) {
      KST_TRY(Bytes blob, create_blob(primary->get()));
      KST_TRY(bool ours, publish_once(key_file_, blob));
      if (ours) return load(std::move(primary), blob);
      // Someone else created the key meanwhile: theirs is the key.
    }
    // A saved key that does not load (a cleared TPM, a damaged file) is reported, never replaced:
    // secrets wrapped with it may still open once the cause is mended.
    KST_TRY(Bytes saved, read_key_blob(key_file_));
    return load(std::move(primary), saved);
  }

 private:
  Result<std::unique_ptr<Transient>> create_storage_root() {
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_PUBLIC tmpl = storage_root_template();
    const TPM2B_DATA outside{};
    const TPML_PCR_SELECTION pcrs{};
    ESYS_TR h = ESYS_TR_NONE;
    TSS2_RC rc = Esys_CreatePrimary(ctx_->esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                    &sensitive, &tmpl, &outside, &pcrs, &h, nullptr, nullptr, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS) return tss_error("cannot create the storage root key", rc);
    return std::make_unique<Transient>(ctx_, h);
  }

  Result<Bytes> create_blob(ESYS_TR parent) {
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_PUBLIC tmpl = device_key_template();
    const TPM2B_DATA outside{};
    const TPML_PCR_SELECTION pcrs{};
    TPM2B_PRIVATE* priv = nullptr;
    TPM2B_PUBLIC* pub = nullptr;
    TSS2_RC rc = Esys_Create(ctx_->esys, parent, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &tmpl,
                             &outside, &pcrs, &priv, &pub, nullptr, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS) return tss_error("cannot create the device key", rc);
    auto blob = marshal_blob(*pub, *priv);
    Esys_Free(priv);
    Esys_Free(pub);
    return blob;
  }

  Result<std::unique_ptr<HardwareDeviceKey>> load(std::unique_ptr<Transient> primary, ByteView blob) {
    TPM2B_PUBLIC pub{};
    TPM2B_PRIVATE priv{};
    KST_TRY_STATUS(unmarshal_blob(blob, pub, priv));
    ESYS_TR h = ESYS_TR_NONE;
    TSS2_RC rc = Esys_Load(ctx_->esys, primary->get(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &priv, &pub, &h);
    if (rc != TSS2_RC_SUCCESS) return tss_error("the saved device key does not load in this TPM", rc);
    auto key = std::make_unique<Transient>(ctx_, h);
    return std::unique_ptr<HardwareDeviceKey>(std::make_unique<TpmKey>(ctx_, std::move(primary), std::move(key)));
  }

  std::shared_ptr<Context> ctx_;
  fs::path key_file_;
};

// A computer without a TPM is the usual case, not a fault: the TCTI loader would write three
// error lines to stderr at every start finding that out, so a device node that is not there (or
// not ours to open) is told here, as one error value, before the loader is asked.
std::optional<Error> device_absent(std::string_view tcti) {
  constexpr std::string_view kDevice = "device:";
  if (!tcti.starts_with(kDevice) || tcti.size() == kDevice.size()) return std::nullopt;
  const std::string path(tcti.substr(kDevice.size()));
  if (::access(path.c_str(), R_OK | W_OK) == 0) return std::nullopt;
  const int err = errno;
  return platform_error(PlatformFault::kUnavailable,
                        err == ENOENT ? fmt::format("no TPM on this computer: {} is absent", path)
                                      : fmt::format("cannot open the TPM at {}: {}", path, std::strerror(err)));
}

class TpmPlatform final : public HardwareKeyPlatform {
 public:
  explicit TpmPlatform(TpmOptions o) : o_(std::move(o)) {}

  Result<std::unique_ptr<HardwareKeyProvider>> open_provider() override {
    if (auto absent = device_absent(o_.tcti)) return std::move(*absent);
    auto ctx = std::make_shared<Context>();
    TSS2_RC rc = Tss2_TctiLdr_Initialize(o_.tcti.c_str(), &ctx->tcti);
    if (rc != TSS2_RC_SUCCESS) return tss_error("cannot open the TPM", rc, PlatformFault::kUnavailable);
    rc = Esys_Initialize(&ctx->esys, ctx->tcti, nullptr);
    if (rc != TSS2_RC_SUCCESS) return tss_error("cannot talk to the TPM", rc, PlatformFault::kUnavailable);
    // Usually started by the firmware already, and a resource manager may refuse the command:
    // its answer does not matter, whether the TPM answers the next one does.
    (void)Esys_Startup(ctx->esys, TPM2_SU_CLEAR);
    TPMS_CAPABILITY_DATA* caps = nullptr;
    rc = Esys_GetCapability(ctx->esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                            TPM2_PT_FAMILY_INDICATOR, 1, nullptr, &caps);
    if (rc != TSS2_RC_SUCCESS) return tss_error("the TPM does not answer", rc, PlatformFault::kUnavailable);
    Esys_Free(caps);
    return std::unique_ptr<HardwareKeyProvider>(
        std::make_unique<TpmProvider>(std::move(ctx), o_.key_dir / (std::string(kHardwareKeyName) + ".tpmkey")));
  }

 private:
  TpmOptions o_;
};

}  // namespace

std::unique_ptr<HardwareKeyPlatform> make_tpm_hardware_key_platform(TpmOptions options) {
  return std::make_unique<TpmPlatform>(std::move(options));
}

}  // namespace kst::platform
