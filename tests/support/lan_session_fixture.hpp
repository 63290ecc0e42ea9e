#pragma once
// Two ends of a LAN connection in one process (a socketpair), credentials of two devices of one
// vault, randomness that repeats, and a frame writer that speaks the wire by hand.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/log.hpp"
#include "core/lan/handshake.hpp"
#include "core/mesh/membership_journal.hpp"
#include "platform/tcp.hpp"

namespace kst::test {

struct StreamPair {
  std::unique_ptr<platform::TcpStream> a;
  std::unique_ptr<platform::TcpStream> b;
};
StreamPair stream_pair();

// The same 32-byte vault key for every device of a test, and another for a stranger.
crypto::Key32 test_vault_key(std::uint8_t seed = 1);
// Credentials from a vault key; with a device key (X25519 from `device_seed`) unless it is 0.
std::shared_ptr<lan::HandshakeCredentials> test_credentials(std::uint8_t device_seed, std::uint8_t vault_seed = 1);

// A trusted device as the settings record it: its id with the key of test_credentials(device_seed).
mesh::JournalSeed test_trusted(std::string id, std::uint8_t device_seed);

// Randomness that fills every request with `seed`, `seed`+1, ... (one step per call).
lan::RandomFill counting_random(std::uint8_t seed);

// A whole frame as bytes: the 4-byte big-endian length, then `payload`.
Bytes frame_bytes(std::string_view payload);
// Only the 4-byte length.
Bytes length_bytes(std::uint32_t n);

// Log lines on standard output, one a line, flushed: how the test nodes report to their tests.
class StdoutLogSink final : public LogSink {
 public:
  void write(const LogRecord& r) override;
};

// A VersionPins in memory.
class MemoryVersionPins final : public lan::VersionPins {
 public:
  bool pinned(std::string_view peer) const override;
  void pin(std::string_view peer) override;

 private:
  mutable std::mutex m_;
  std::vector<std::string> pinned_;
};

}  // namespace kst::test
