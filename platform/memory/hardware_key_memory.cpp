/*
 * Imitates a hardware key by handing out random bytes as the ciphertext and looking the plaintext
 * up by them later. The platform opens a provider, the provider opens a key, and all of them share
 * one locked state. Faults set later therefore reach open handles, and what one key handle
 * encrypted another can decrypt.
 */
#include <map>
#include <string>

#include "core/base/os_random.hpp"
#include "platform/hardware_key.hpp"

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

using KeyShared = MemoryHardwareKeyPlatform::Shared;
constexpr std::size_t kCiphertextSize = 256;

std::string sealed_key_of(ByteView ciphertext) { return std::string(as_text(ciphertext)); }

class MemoryKey final : public HardwareDeviceKey {
 public:
  explicit MemoryKey(std::shared_ptr<KeyShared> s) : s_(std::move(s)) {}

  bool private_part_exportable() override {
    std::lock_guard l(s_->m);
    return s_->faults.exportable;
  }

  Result<Bytes> encrypt(ByteView plaintext) override {
    std::lock_guard l(s_->m);
    // Empty and oversized input fails with the same error as the fault. Refusing empty input also
    // means that each stored plaintext has a first byte for decrypt to garble.
    if (s_->faults.encrypt_fails || plaintext.empty() || plaintext.size() > kHardwareKeyMaxPlaintext)
      return Error("encryption failed");
    // The bytes do not depend on the plaintext, so encrypting the same text twice gives two
    // ciphertexts, each with its own map entry.
    KST_TRY(Bytes c, os_random_bytes(kCiphertextSize));
    s_->sealed[sealed_key_of(c)] = Bytes(plaintext.begin(), plaintext.end());
    return c;
  }

  Result<SecretBytes> decrypt(ByteView ciphertext) override {
    std::lock_guard l(s_->m);
    if (s_->faults.decrypt_fails) return Error("decryption failed");
    auto it = s_->sealed.find(sealed_key_of(ciphertext));
    // A changed ciphertext, or one from before forget_key, is simply not in the map and gives the
    // same error as the fault.
    if (it == s_->sealed.end()) return Error("decryption failed");
    SecretBytes out(it->second);
    // XOR with a nonzero value is sure to change the byte: 0x41 becomes 0x14. The length stays the
    // same and the call still succeeds.
    if (s_->faults.decrypt_garbles) out[0] ^= 0x55;
    return out;
  }

 private:
  std::shared_ptr<KeyShared> s_;
};

class MemoryProvider final : public HardwareKeyProvider {
 public:
  explicit MemoryProvider(std::shared_ptr<KeyShared> s) : s_(std::move(s)) {}
  Result<std::unique_ptr<HardwareDeviceKey>> open_or_create_device_key() override {
    std::lock_guard l(s_->m);
    if (s_->faults.key_fails) return Error("key creation failed");
    // Each call makes a new handle over the same state, so no key material is created or stored
    // here.
    return std::unique_ptr<HardwareDeviceKey>(std::make_unique<MemoryKey>(s_));
  }

 private:
  std::shared_ptr<KeyShared> s_;
};

}  // namespace

std::shared_ptr<KeyShared> MemoryHardwareKeyPlatform::make_shared_state() { return std::make_shared<KeyShared>(); }

Result<std::unique_ptr<HardwareKeyProvider>> MemoryHardwareKeyPlatform::open_provider() {
  std::function<void()> hook;
  {
    std::lock_guard l(shared_->m);
    ++shared_->provider_opens;
    // Copied under the lock and called after its release, because the hook may call set_faults or
    // set_on_provider_open, which take the same mutex.
    hook = shared_->on_provider_open;
  }
  if (hook) hook();
  std::lock_guard l(shared_->m);
  // Read after the hook has run, so a fault the hook sets already applies to this open. The open
  // was counted above even if it fails here.
  if (shared_->faults.provider_fails) return Error("no provider");
  return std::unique_ptr<HardwareKeyProvider>(std::make_unique<MemoryProvider>(shared_));
}

void MemoryHardwareKeyPlatform::set_faults(MemoryHardwareKeyFaults faults) {
  std::lock_guard l(shared_->m);
  shared_->faults = faults;
}

void MemoryHardwareKeyPlatform::forget_key() {
  std::lock_guard l(shared_->m);
  // Open key handles keep working and can encrypt again; only the earlier ciphertexts are lost.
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
