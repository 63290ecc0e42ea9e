#pragma once
// A software stand-in for the hardware key platform, for tests. Each operation can be made to
// fail through a predicate; the decryption can also "succeed" with other bytes, and the key can
// claim to be exportable.

#include <functional>
#include <memory>

#include "platform/hardware_key.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {

// Which calls fail (empty: never).
struct MemoryHardwareKeyFaults {
  std::function<bool()> open_provider;
  std::function<bool()> open_key;
  std::function<bool(ByteView plaintext)> encrypt;
  std::function<bool(ByteView ciphertext)> decrypt;
  bool exportable = false;
  bool decrypt_garbles = false;  // decryption "succeeds" with other bytes
};

// A predicate for any operation that is always true.
struct AlwaysFails {
  template <class... A>
  bool operator()(const A&...) const {
    return true;
  }
};

// Ciphertexts are random 256-byte strings remembered with their plaintext, so only this platform
// (and only until `forget_key`) can open them.
class MemoryHardwareKeyPlatform final : public HardwareKeyPlatform {
 public:
  Result<std::unique_ptr<HardwareKeyProvider>> open_provider() override;

  void set_faults(MemoryHardwareKeyFaults faults);
  // The key vanished: earlier ciphertexts no longer open.
  void forget_key();
  int provider_opens() const;
  // Called on each provider open, before anything else (tests use it to stop a process there).
  void set_on_provider_open(std::function<void()> hook);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_ = make_shared_state();
  static std::shared_ptr<Shared> make_shared_state();
};

}  // namespace kst::platform
