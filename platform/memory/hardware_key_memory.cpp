#include "platform/memory/hardware_key_memory.hpp"

#include <map>
#include <string>

#include "core/base/os_random.hpp"

namespace kst::platform {

struct MemoryHardwareKeyPlatform::Shared {
  std::mutex m;
  MemoryHardwareKeyFaults faults;
  // Keyed by the ciphertext as text: GCC 12 at -O3 misreads a byte-vector key comparison as an
  // unbounded memcmp (a false -Wstringop-overread).
  std::map<std::string, Bytes> sealed;  // ciphertext -> plaintext
  int provider_opens = 0;
  std::function<void()> on_provider_open;
};

namespace {

using HwShared = MemoryHardwareKeyPlatform::Shared;
constexpr std::size_t kMemoryHwCiphertextSize = 256;

std::string sealed_key_of(ByteView ciphertext) { return std::string(as_text(ciphertext)); }

class MemoryKey final : public HardwareDeviceKey {
 public:
  explicit MemoryKey(std::shared_ptr<HwShared> s) : s_(std::move(s)) {}

  bool private_part_exportable() override {
    std::lock_guard l(s_->m);
    return s_->faults.exportable;
  }

  Result<Bytes> encrypt(ByteView plaintext) override {
    std::lock_guard l(s_->m);
    if (plaintext.empty() || plaintext.size() > kHardwareKeyMaxPlaintext)
      return platform_error(PlatformFault::kInvalid, "plaintext size out of range");
    if (s_->faults.encrypt && s_->faults.encrypt(plaintext))
      return platform_error(PlatformFault::kRefused, "encryption failed");
    KST_TRY(Bytes c, os_random_bytes(kMemoryHwCiphertextSize));
    s_->sealed[sealed_key_of(c)] = Bytes(plaintext.begin(), plaintext.end());
    return c;
  }

  Result<SecretBytes> decrypt(ByteView ciphertext) override {
    std::lock_guard l(s_->m);
    if (s_->faults.decrypt && s_->faults.decrypt(ciphertext))
      return platform_error(PlatformFault::kRefused, "decryption failed");
    auto it = s_->sealed.find(sealed_key_of(ciphertext));
    if (it == s_->sealed.end()) return platform_error(PlatformFault::kRefused, "decryption failed");
    SecretBytes out(it->second);
    if (s_->faults.decrypt_garbles) out[0] ^= 0x55;
    return out;
  }

 private:
  std::shared_ptr<HwShared> s_;
};

class MemoryProvider final : public HardwareKeyProvider {
 public:
  explicit MemoryProvider(std::shared_ptr<HwShared> s) : s_(std::move(s)) {}
  Result<std::unique_ptr<HardwareDeviceKey>> open_or_create_device_key() override {
    std::lock_guard l(s_->m);
    if (s_->faults.open_key && s_->faults.open_key())
      return platform_error(PlatformFault::kRefused, "key creation failed");
    return std::unique_ptr<HardwareDeviceKey>(std::make_unique<MemoryKey>(s_));
  }

 private:
  std::shared_ptr<HwShared> s_;
};

}  // namespace

std::shared_ptr<HwShared> MemoryHardwareKeyPlatform::make_shared_state() { return std::make_shared<HwShared>(); }

Result<std::unique_ptr<HardwareKeyProvider>> MemoryHardwareKeyPlatform::open_provider() {
  std::function<void()> hook;
  {
    std::lock_guard l(shared_->m);
    ++shared_->provider_opens;
    hook = shared_->on_provider_open;
  }
  if (hook) hook();
  std::lock_guard l(shared_->m);
  if (shared_->faults.open_provider && shared_->faults.open_provider())
    return platform_error(PlatformFault::kUnavailable, "no provider");
  return std::unique_ptr<HardwareKeyProvider>(std::make_unique<MemoryProvider>(shared_));
}

void MemoryHardwareKeyPlatform::set_faults(MemoryHardwareKeyFaults faults) {
  std::lock_guard l(shared_->m);
  shared_->faults = faults;
}

void MemoryHardwareKeyPlatform::forget_key() {
  std::lock_guard l(shared_->m);
  shared_->sealed.clear();
}

int MemoryHardwareKeyPlatform::provider_opens() const {
  std::lock_guard l(shared_->m);
  return shared_->provider_opens;
}

void MemoryHardwareKeyPlatform::set_on_provider_open(std::function<void()> hook) {
  std::lock_guard l(shared_->m);
  shared_->on_provider_open = std::move(hook);
}

}  // namespace kst::platform
