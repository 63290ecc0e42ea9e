#pragma once
// The receiver's answer to a chunked local-network offer that resumes an earlier transfer.

#include <cstdint>

#include "core/json/codec.hpp"

namespace kst::filesend {

struct ResumeAck {
  std::uint64_t have = 0;  // chunks of the transfer the receiver already holds
  friend bool operator==(const ResumeAck&, const ResumeAck&) = default;
};
inline json::RecordSpec kst_record(const ResumeAck*) {
  return json::record("ResumeAck", json::field("have", &ResumeAck::have));
}

}  // namespace kst::filesend
