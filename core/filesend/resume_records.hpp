#pragma once
// What each side of an interrupted transfer keeps so that it can go on from its last checkpoint.
// Byte strings are JSON arrays of numbers. A SenderResume holds the content key in clear: wipe it
// with resume_record_wipe when done.

#include <array>
#include <cstdint>
#include <string>

#include "core/json/codec_fwd.hpp"

namespace kst::filesend {

inline constexpr std::uint32_t kResumeRecordVersion = 1;

struct SenderResume {
  std::uint32_t v = kResumeRecordVersion;
  std::string transfer_id;
  std::string file_path;
  std::string to_email;
  std::array<std::uint8_t, 32> content_key{};
  std::array<std::uint8_t, 12> nonce_prefix{};
  std::array<std::uint8_t, 32> plaintext_hash{};  // of the file when the send began
  std::uint64_t next_seq = 0;
  std::uint64_t started_at_ms = 0;

  friend bool operator==(const SenderResume&, const SenderResume&) = default;
};

json::RecordSpec kst_record(const SenderResume*);

struct ReceiverResume {
  std::uint32_t v = kResumeRecordVersion;
  std::string transfer_id;
  std::string sealed_manifest_b64;  // the content key stays sealed in it
  std::string from_email;
  std::uint64_t next_seq = 0;
  std::string temp_path;  // the partially written file
  std::uint64_t bytes_done = 0;
  std::uint64_t started_at_ms = 0;

  friend bool operator==(const ReceiverResume&, const ReceiverResume&) = default;
};

json::RecordSpec kst_record(const ReceiverResume*);

}  // namespace kst::filesend
